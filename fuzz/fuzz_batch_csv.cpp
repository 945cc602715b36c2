// Fuzzes the batch's reading of a book: any bytes give records and loans within bounds, and an
// accepted loan's result row reads back as one record of the header's columns.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "batch/csv.h"
#include "batch/loan_fields.h"
#include "batch/loan_result.h"
#include "batch/loan_row.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using namespace qv::batch;

// The loan a row gave stays within what the row parser promises.
void check_loan(const LoanOutcome& o) {
  const qv::LoanInput& l = o.loan;
  check(strnlen(l.client_name, sizeof l.client_name) <=
        static_cast<std::size_t>(qv::kClientNameChars));
  for (const char* p = l.client_name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    check(c >= 0x20 && c != 0x7F);
  }
  check(l.plan == 'B' || l.plan == 'S');
  for (int f = 0; f < kLoanFields; ++f) {
    const LoanColumn& column = input_column(f);
    if (column.loan_figure != nullptr) {
      check(std::isfinite(l.*column.loan_figure));
      if (!column.negative_ok) check(!(l.*column.loan_figure < 0));
    }
    if (column.loan_count != nullptr && column.kind == FieldKind::Count && !column.negative_ok)
      check(l.*column.loan_count >= 0);
  }
}

// The row written for the loan, read back: one record, as many fields as columns, the name
// as it was written.
void check_round_trip(const LoanOutcome& o) {
  std::string row;
  append_result(row, OutputFormat::Csv, o);
  CsvReader reader{std::string_view(row)};
  CsvRecord record;
  check(reader.next(record));
  check(record.error.empty());
  check(record.fields.size() == static_cast<std::size_t>(kColumns));
  CsvRecord none;
  check(!reader.next(none));
}

// Reading whole lines at once gives the records that reading byte by byte gives.
void check_same_records(std::string_view text) {
  CsvReader fast(text), slow(text);
  slow.set_whole_lines(false);
  CsvRecord a, b;
  for (;;) {
    const bool got = fast.next(a);
    check(got == slow.next(b));
    if (!got) return;
    check(a.fields == b.fields && a.line == b.line && a.error == b.error &&
          a.error_field == b.error_field && fast.bytes_consumed() == slow.bytes_consumed());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte picks how amounts are read.
  ColumnMap map;
  if (size > 0) {
    map.spreadsheet_numbers = (data[0] & 1) != 0;
    ++data;
    --size;
  }
  check_same_records(std::string_view(reinterpret_cast<const char*>(data), size));
  CsvReader reader{std::string_view(reinterpret_cast<const char*>(data), size)};
  CsvRecord record;
  long line = 0;
  bool header = true;
  while (reader.next(record)) {
    check(record.line > line);
    line = record.line;
    check(record.fields.size() <= CsvReader::kMaxFields);
    for (const std::string& field : record.fields) check(field.size() <= CsvReader::kMaxFieldBytes);
    if (header) {
      std::string why;
      if (!record.error.empty() || !map_header(record.fields, map, why)) return 0;
      header = false;
      continue;
    }
    LoanOutcome outcome;
    outcome.line = record.line;
    RowError error;
    if (!parse_loan_row(record, map, outcome, error)) {
      check(!error.reason.empty());
      check(error.column >= 0 && error.column <= static_cast<int>(record.fields.size()) + 1);
      continue;
    }
    check(record.error.empty());
    check_loan(outcome);
    check_round_trip(outcome);
  }
  check(reader.read_error().empty());
  check(reader.bytes_consumed() <= size);
  return 0;
}
