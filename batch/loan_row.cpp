// A loan from one comma-separated record: the header's columns and the fields of a row.
#include "batch/loan_row.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "batch/names.h"
#include "batch/spreadsheet_number.h"

namespace qv::batch {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Two header names alike but for the case of their ASCII letters.
bool alike(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const NumberForm* number_form(const ColumnMap& map, FieldKind kind) {
  static constexpr NumberForm kAmount = NumberForm::Amount, kRate = NumberForm::Rate;
  if (!map.spreadsheet_numbers) return nullptr;
  return kind == FieldKind::Rate ? &kRate : &kAmount;
}

// The field text as a reader sees it in a message: cut, and control characters shown as '?'.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 24;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7F ? '?' : text[i];
  }
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

// A number written as most are, "-1234.56": at most 15 digits, no exponent. Its value is the
// whole number of its digits divided by a power of ten, both exact doubles, so that the one
// rounding of the division gives the nearest double to the decimal, as from_chars does.
bool short_decimal(std::string_view text, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t whole = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (; p != end; ++p) {
    if (*p >= '0' && *p <= '9') {
      whole = whole * 10 + static_cast<unsigned>(*p - '0');
      ++digits;
      decimals += point ? 1 : 0;
    } else if (*p == '.' && !point && digits > 0) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15 || (point && decimals == 0)) return false;
  const double magnitude = static_cast<double>(whole) / kPowers[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

// `form` null: only plain numbers ("1234.56", "1.5e5").
bool parse_amount(std::string_view text, const NumberForm* form, double& value,
                  std::string& reason) {
  text = trim(text);
  if (text.empty()) {
    value = 0.0;
    return true;
  }
  std::string plain;
  std::string_view number = text;
  if (form != nullptr) {
    if (!spreadsheet_number(text, *form, plain)) {
      reason = "not a number: " + quoted(text);
      return false;
    }
    number = plain;
  }
  if (short_decimal(number, value)) return true;
  const char* const end_of_number = number.data() + number.size();
  const auto [end, ec] =
      std::from_chars(number.data(), end_of_number, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    reason = "number out of range: " + quoted(text);
    return false;
  }
  if (ec != std::errc() || end != end_of_number || !std::isfinite(value)) {
    reason = "not a number: " + quoted(text);
    return false;
  }
  return true;
}

bool parse_count(std::string_view text, int16_t& value, std::string& reason) {
  text = trim(text);
  if (text.empty()) {
    value = 0;
    return true;
  }
  long long wide = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (wide < std::numeric_limits<int16_t>::min() || wide > std::numeric_limits<int16_t>::max()) {
      reason = "out of range -32768 to 32767: " + quoted(text);
      return false;
    }
    value = static_cast<int16_t>(wide);
    return true;
  }
  if (ec == std::errc::result_out_of_range) {
    reason = "out of range -32768 to 32767: " + quoted(text);
  } else {
    reason = "not a whole number: " + quoted(text);
  }
  return false;
}

bool parse_plan(std::string_view text, int16_t& value, std::string& reason) {
  text = trim(text);
  if (text.empty()) {
    value = 'B';
    return true;
  }
  if (text.size() == 1) {
    const char c = text[0];
    if (c == 'B' || c == 'b') value = 'B';
    if (c == 'S' || c == 's') value = 'S';
    if (c == 'B' || c == 'b' || c == 'S' || c == 's') return true;
  }
  reason = "unknown plan (B or S): " + quoted(text);
  return false;
}

// A name of letters code page 437 has is stored in it, one byte a character; any other is kept
// as its bytes, as the batch always kept names.
bool parse_name(std::string_view text, char (&name)[kClientNameChars + 1], bool& in_cp437,
                std::string& reason) {
  bool ascii = true;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The name goes to the printer as it is: a control character would drive it.
    if (c < 0x20 || c == 0x7F) {
      reason = "holds a control character: " + quoted(text);
      return false;
    }
    ascii = ascii && c < 0x80;
  }
  // ASCII is code page 437 byte for byte, as most names are.
  std::string converted;
  in_cp437 = ascii || utf8_to_cp437(text, converted);
  const std::string_view stored = in_cp437 && !ascii ? std::string_view(converted) : text;
  if (stored.size() > static_cast<std::size_t>(kClientNameChars)) {
    reason = "longer than " + std::to_string(kClientNameChars) +
             (in_cp437 ? " characters: " : " bytes: ") + quoted(text);
    return false;
  }
  std::memcpy(name, stored.data(), stored.size());
  name[stored.size()] = '\0';
  return true;
}

}  // namespace

bool map_header(const std::vector<std::string>& header, ColumnMap& map, std::string& error,
                bool strict) {
  map.index.fill(-1);
  map.columns = static_cast<int>(header.size());
  map.carried.clear();
  map.carried_names.clear();
  std::string unknown, repeated;
  const auto add = [](std::string& list, std::string_view name) {
    if (!list.empty()) list += ", ";
    list += quoted(name);
  };
  for (std::size_t column = 0; column < header.size(); ++column) {
    const std::string_view name = trim(header[column]);
    int found = -1;
    for (int f = 0; f < kLoanFields; ++f)
      if (same_name(name, input_column(f).name)) found = f;
    if (found < 0) {
      bool result_column = false;
      for (const LoanColumn& c : kLoanColumns)
        result_column = result_column || same_name(name, c.name);
      if (strict) {
        add(unknown, name);
      } else if (!result_column) {
        // Two carried columns of one name would be one key of a JSON row.
        bool seen = false;
        for (const std::string& other : map.carried_names) seen = seen || alike(trim(other), name);
        if (seen) {
          add(repeated, name);
        } else {
          map.carried.push_back(static_cast<int>(column));
          map.carried_names.push_back(header[column]);
        }
      }
    } else if (map.index[found] >= 0) {
      add(repeated, name);
    } else {
      map.index[found] = static_cast<int>(column);
    }
  }
  if (unknown.empty() && repeated.empty()) return true;
  error.clear();
  if (!unknown.empty())
    error = "unknown column" + std::string(unknown.find(',') == unknown.npos ? "" : "s") + " " +
            unknown;
  if (!repeated.empty()) {
    if (!error.empty()) error += "; ";
    error += "repeated column" + std::string(repeated.find(',') == repeated.npos ? "" : "s") + " " +
             repeated;
  }
  return false;
}

bool parse_loan_row(const CsvRecord& record, const ColumnMap& map, LoanOutcome& outcome,
                    RowError& error) {
  LoanInput& loan = outcome.loan;
  loan = make_blank_loan();
  outcome.name_in_cp437 = true;
  if (!record.error.empty()) {
    error = RowError{record.error_field, "", record.error};
    for (int f = 0; f < kLoanFields; ++f)
      if (map.index[static_cast<std::size_t>(f)] == record.error_field - 1)
        error.name = std::string(input_column(f).name);
    return false;
  }
  if (static_cast<int>(record.fields.size()) != map.columns) {
    error = RowError{0, "",
                     std::to_string(record.fields.size()) +
                         (record.fields.size() == 1 ? " field" : " fields") +
                         " where the header has " + std::to_string(map.columns)};
    return false;
  }
  for (int f = 0; f < kLoanFields; ++f) {
    const int column = map.index[f];
    if (column < 0) continue;
    const std::string& text = record.fields[static_cast<std::size_t>(column)];
    std::string reason;
    const LoanColumn& field = input_column(f);
    bool ok = true;
    switch (field.kind) {
      case FieldKind::Text:
        ok = parse_name(text, loan.*field.text, outcome.name_in_cp437, reason);
        break;
      case FieldKind::Amount:
      case FieldKind::Rate:
        ok = parse_amount(text, number_form(map, field.kind), loan.*field.loan_figure, reason);
        if (ok && !field.negative_ok && loan.*field.loan_figure < 0)
          reason = "cannot be negative: " + quoted(trim(text)), ok = false;
        break;
      case FieldKind::Count:
        ok = parse_count(text, loan.*field.loan_count, reason);
        if (ok && !field.negative_ok && loan.*field.loan_count < 0)
          reason = "cannot be negative: " + quoted(trim(text)), ok = false;
        break;
      case FieldKind::Plan:
        ok = parse_plan(text, loan.*field.loan_count, reason);
        break;
      case FieldKind::Line:
      case FieldKind::Month:
      case FieldKind::Tenths:
        break;  // never input fields
    }
    if (!ok) {
      error = RowError{column + 1, std::string(field.name), reason};
      return false;
    }
  }
  return true;
}

}  // namespace qv::batch
