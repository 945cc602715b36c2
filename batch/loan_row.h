// A loan from one comma-separated record: the header's columns and the fields of a row.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/loan_fields.h"

namespace qv::batch {

// Which field of a row holds each loan field (by its number among the input fields, as
// loan_field gives it); -1 for a column the header does not have.
struct ColumnMap {
  ColumnMap() { index.fill(-1); }
  std::array<int, kLoanFields> index;
  int columns = 0;
  // The columns the batch does not know, carried through after the result columns: their
  // numbers among the input fields and their header names, in the header's order.
  std::vector<int> carried;
  std::vector<std::string> carried_names;
  // Amounts and rates may be written as a spreadsheet shows them ("$1,234.56", "6.5%").
  bool spreadsheet_numbers = false;
  bool rate_fraction = false;   // rates written as fractions of one: 0.065 for 6.5 %
  bool truncate_names = false;  // a name past the limit is cut to it instead of refused
  // The input was Windows-1252, read as UTF-8: a byte left that is not UTF-8 is one of the
  // bytes that code page leaves undefined.
  bool from_cp1252 = false;
};

// Maps the header row. Names are matched without regard to case or surrounding spaces. The
// result columns of the batch's own output are recognised and left out, so that its output
// reads back as the same loans; any other column is carried, unless `strict`, which refuses
// it. False with a reason naming the unknown (when strict) or repeated columns.
bool map_header(const std::vector<std::string>& header, ColumnMap& map, std::string& error,
                bool strict = false);

// The columns a header lacks that every row needs, in a few words ("no annual_rate column");
// empty when it has them. Without a rate every loan would be analysed at 0 %; without a loan
// amount or a balance, or without a term or a payment, no row could be analysed.
std::string missing_columns(const ColumnMap& map);

struct RowError {
  int column = 0;    // 1-based field of the row; 0 when no single field is at fault
  std::string name;  // that column's name, when known
  std::string reason;
};

// The loan a row describes, into `outcome.loan`: every field it lacks, or leaves empty, as on
// the blank loan; a negative amount, rate or term is refused. False with the first fault found.
bool parse_loan_row(const CsvRecord& record, const ColumnMap& map, LoanOutcome& outcome,
                    RowError& error);

}  // namespace qv::batch
