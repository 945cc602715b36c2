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
#include "batch/names.h"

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
  // A name code page 437 lacks: whole UTF-8 of at most 40 characters, the record holding as
  // many of its first ones as fit.
  if (!o.name_in_cp437) {
    std::size_t characters = 0;
    for (std::string_view rest = o.utf8_name; !rest.empty(); ++characters) {
      const std::size_t n = utf8_sequence(rest);
      check(n != 0);
      rest.remove_prefix(n);
    }
    check(characters <= static_cast<std::size_t>(qv::kClientNameChars));
    check(std::string_view(o.utf8_name).substr(0, std::strlen(l.client_name)) == l.client_name);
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

// Reading whole lines at once gives the records that reading byte by byte gives, with a
// row width to stop a quoted field at or without; each record's bytes as kept are the input's
// bytes where it began.
void check_same_records(std::string_view text, std::size_t width) {
  CsvReader fast(text), slow(text);
  slow.set_whole_lines(false);
  fast.set_keep_raw(true);
  slow.set_keep_raw(true);
  CsvRecord a, b;
  for (bool header = true;; header = false) {
    const bool got = fast.next(a);
    check(got == slow.next(b));
    if (!got) return;
    check(a.fields == b.fields && a.line == b.line && a.error == b.error &&
          a.error_field == b.error_field && a.error_line == b.error_line &&
          fast.bytes_consumed() == slow.bytes_consumed() && a.raw == b.raw);
    check(a.raw.size() <= CsvReader::kMaxRawBytes);
    check(text.substr(fast.record_start(), a.raw.size()) == a.raw);
    if (header) {
      fast.set_record_width(width);
      slow.set_record_width(width);
    }
  }
}

// Windows-1252 read as UTF-8: only the five bytes the code page leaves out are not UTF-8,
// and each of them stays as it was.
void check_cp1252(std::string_view bytes, std::string& out) {
  out.clear();
  append_cp1252_as_utf8(out, bytes);
  std::size_t undefined = 0;
  for (const char c : bytes) undefined += std::strchr("\x81\x8D\x8F\x90\x9D", c) && c ? 1 : 0;
  std::size_t bad = 0;
  for (std::string_view rest = out; !rest.empty();) {
    const std::size_t n = utf8_sequence(rest);
    if (n == 0) ++bad;
    rest.remove_prefix(n == 0 ? 1 : n);
  }
  check(bad == undefined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte picks how amounts, rates, names and the input's bytes are read.
  ColumnMap map;
  bool cp1252 = false;
  if (size > 0) {
    map.spreadsheet_numbers = (data[0] & 1) != 0;
    map.rate_fraction = (data[0] & 2) != 0;
    map.truncate_names = (data[0] & 4) != 0;
    cp1252 = (data[0] & 8) != 0;
    ++data;
    --size;
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (cp1252) {
    check_cp1252(input, decoded);
    input = decoded;
    map.from_cp1252 = true;
  }
  check_same_records(input, 1 + size % 11);
  CsvReader reader{input};
  CsvRecord record;
  long line = 0;
  bool header = true;
  while (reader.next(record)) {
    check(record.line > line);
    line = record.line;
    check(record.error_line == 0 || record.error_line > record.line);
    check(record.fields.size() <= CsvReader::kMaxFields);
    for (const std::string& field : record.fields) check(field.size() <= CsvReader::kMaxFieldBytes);
    if (header) {
      std::string why;
      if (!record.error.empty() || !map_header(record.fields, map, why)) return 0;
      reader.set_record_width(record.fields.size());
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
  check(reader.bytes_consumed() <= input.size());
  return 0;
}
