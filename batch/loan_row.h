// A loan from one comma-separated record: the header's columns and the fields of a row.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/records.h"
#include "batch/csv.h"

namespace qv::batch {

// The loan fields a row may give, by their record names, in record order.
enum class LoanField {
  client_name,
  original_loan_amount,
  principal_remaining,
  payments_made,
  original_term,
  annual_rate,
  pi_payment,
  impounds,
  additional_principal,
  plan,
};
inline constexpr int kLoanFields = 10;
const char* loan_field_name(LoanField field);

// Which field of a row holds each loan field; -1 for a column the header does not have.
struct ColumnMap {
  ColumnMap() { index.fill(-1); }
  std::array<int, kLoanFields> index;
  int columns = 0;
};

// Maps the header row. False with a reason naming the unknown or repeated columns. Names are
// matched without regard to case or surrounding spaces.
bool map_header(const std::vector<std::string>& header, ColumnMap& map, std::string& error);

struct RowError {
  int column = 0;    // 1-based field of the row; 0 when no single field is at fault
  std::string name;  // that column's name, when known
  std::string reason;
};

// The loan a row describes: every field it lacks, or leaves empty, as on the blank loan.
// False with the first fault found.
bool parse_loan_row(const CsvRecord& record, const ColumnMap& map, LoanInput& loan,
                    RowError& error);

}  // namespace qv::batch
