// A loan from one comma-separated record: the header's columns and the fields of a row.
#include "batch/loan_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
  std::size_t shown = std::min(text.size(), kShown);
  // Whole characters only: a cut UTF-8 sequence would be one more bad byte in the message.
  while (shown < text.size() && shown > 0 && (text[shown] & 0xC0) == 0x80) --shown;
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7F ? '?' : text[i];
  }
  if (text.size() > shown) out += "...";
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

// `number` times 100, as text: the point moved two places right, or the exponent raised by
// two, so that reading it rounds once, to the double the percentage written out reads as.
std::string times_hundred(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    int exponent = 0;
    const char* const end = number.data() + number.size();
    const auto [at, ec] = std::from_chars(number.data() + e + 1, end, exponent);
    if (ec != std::errc() || at != end || exponent > 100000 || exponent < -100000)
      return std::string(number);  // read, and refused, as it is
    return std::string(number.substr(0, e)) + "e" + std::to_string(exponent + 2);
  }
  std::string out;
  std::size_t i = 0;
  if (i < number.size() && (number[i] == '-' || number[i] == '+')) out += number[i++];
  std::string digits;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) digits += number[i];
  std::string decimals;
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) decimals += number[i];
  }
  if (i != number.size() || (digits.empty() && decimals.empty())) return std::string(number);
  decimals.resize(std::max<std::size_t>(decimals.size(), 2), '0');
  digits += decimals.substr(0, 2);
  decimals.erase(0, 2);
  // Leading zeros would count against the short reader's digits.
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  out += digits.substr(first);
  if (!decimals.empty()) out += "." + decimals;
  return out;
}

bool looks_like_a_spreadsheet_number(std::string_view text) {
  return text.find_first_of("$,%") != std::string_view::npos;
}

// `form` null: only plain numbers ("1234.56", "1.5e5"). A `fraction` is read as a percentage
// of it (0.065 as 6.5), unless it is written with "%".
bool parse_amount(std::string_view text, const NumberForm* form, bool fraction, double& value,
                  std::string& reason) {
  text = trim(text);
  if (text.empty()) {
    value = 0.0;
    return true;
  }
  const auto not_a_number = [&] {
    reason = "not a number: " + quoted(text);
    if (form == nullptr && looks_like_a_spreadsheet_number(text))
      reason +=
          " (amounts like \"$1,234.56\" and rates like \"6.5%\" read with "
          "--spreadsheet-numbers)";
    return false;
  };
  std::string plain;
  std::string_view number = text;
  if (form != nullptr) {
    if (!spreadsheet_number(text, *form, plain)) return not_a_number();
    number = plain;
  }
  std::string shifted;
  if (fraction && text.find('%') == std::string_view::npos) {
    shifted = times_hundred(number);
    number = shifted;
  }
  if (short_decimal(number, value)) return true;
  const char* const end_of_number = number.data() + number.size();
  const auto [end, ec] =
      std::from_chars(number.data(), end_of_number, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    reason = "number out of range: " + quoted(text);
    return false;
  }
  if (ec != std::errc() || end != end_of_number || !std::isfinite(value)) return not_a_number();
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
  // A whole number written as a decimal, "12.0", as a spreadsheet or a data frame saves a
  // column with blanks in it.
  const auto zero_decimals = [&](const char* p) {
    const char* const last = text.data() + text.size();
    if (p == last || *p != '.' || p + 1 == last) return false;
    for (++p; p != last; ++p)
      if (*p != '0') return false;
    return true;
  };
  if (ec == std::errc() && (end == text.data() + text.size() || zero_decimals(end))) {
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

// The first bad byte of `text` when it is not UTF-8, as a reason naming it; empty when it is.
std::string not_utf8(std::string_view text, bool from_cp1252) {
  std::size_t characters = 0;
  for (std::string_view rest = text; !rest.empty(); ++characters) {
    const std::size_t n = utf8_sequence(rest);
    if (n == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(rest.front()));
      const std::string at = "character " + std::to_string(characters + 1) + " (byte " + byte + ")";
      if (from_cp1252) return at + " is no Windows-1252 character";
      return "not UTF-8 at " + at +
             "; save the book as UTF-8, or read a Windows-1252 one with --encoding cp1252";
    }
    rest.remove_prefix(n);
  }
  return "";
}

bool plain_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The length of the first `limit` characters of UTF-8 `text`, or of all of it.
std::size_t utf8_prefix(std::string_view text, std::size_t limit, std::size_t& characters) {
  std::size_t at = 0;
  for (characters = 0; at < text.size() && characters < limit; ++characters)
    at += std::max<std::size_t>(1, utf8_sequence(text.substr(at)));
  return std::min(at, text.size());
}

// A name of letters code page 437 has is stored in it, one byte a character. Any other UTF-8
// name is kept whole in `utf8`, and the record holds as many of its first characters as fit
// in its bytes, for the printed report. At most kClientNameChars characters either way.
bool parse_name(std::string_view text, const ColumnMap& map, LoanOutcome& outcome,
                std::string& reason) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The name goes to the printer as it is: a control character would drive it.
    if (c < 0x20 || c == 0x7F) {
      reason = "holds a control character: " + quoted(text);
      return false;
    }
  }
  constexpr auto kLimit = static_cast<std::size_t>(kClientNameChars);
  char(&name)[kClientNameChars + 1] = outcome.loan.client_name;
  // ASCII is code page 437 byte for byte, as most names are.
  const bool ascii = plain_ascii(text);
  std::string converted;
  outcome.name_in_cp437 = ascii || utf8_to_cp437(text, converted);
  std::string_view stored = outcome.name_in_cp437 && !ascii ? std::string_view(converted) : text;
  std::size_t characters = stored.size();
  std::size_t length = outcome.name_in_cp437 ? std::min(stored.size(), kLimit)
                                             : utf8_prefix(stored, kLimit, characters);
  if (length < stored.size()) {
    if (!map.truncate_names) {
      reason = "longer than " + std::to_string(kClientNameChars) +
               " characters (--truncate-names cuts it): " + quoted(text);
      return false;
    }
    stored = stored.substr(0, length);
  }
  if (!outcome.name_in_cp437) {
    outcome.utf8_name.assign(stored);
    // The record's bytes: whole characters only.
    length = 0;
    while (length < stored.size()) {
      const std::size_t n = std::max<std::size_t>(1, utf8_sequence(stored.substr(length)));
      if (length + n > kLimit) break;
      length += n;
    }
  }
  std::memcpy(name, stored.data(), length);
  name[length] = '\0';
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

std::string missing_columns(const ColumnMap& map) {
  const auto has = [&](std::string_view name) {
    for (int f = 0; f < kLoanFields; ++f)
      if (input_column(f).name == name) return map.index[static_cast<std::size_t>(f)] >= 0;
    return false;
  };
  std::string missing;
  const auto need = [&](bool present, const char* what) {
    if (present) return;
    if (!missing.empty()) missing += "; ";
    missing += what;
  };
  need(has("annual_rate"), "no annual_rate column");
  need(has("original_loan_amount") || has("principal_remaining"),
       "no original_loan_amount or principal_remaining column");
  need(has("original_term") || has("pi_payment"), "no original_term or pi_payment column");
  // The payment is worked out from the loan amount.
  if (has("original_term") && !has("pi_payment"))
    need(has("original_loan_amount"), "no original_loan_amount column to work out pi_payment from");
  return missing;
}

bool parse_loan_row(const CsvRecord& record, const ColumnMap& map, LoanOutcome& outcome,
                    RowError& error) {
  LoanInput& loan = outcome.loan;
  loan = make_blank_loan();
  outcome.name_in_cp437 = true;
  outcome.utf8_name.clear();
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
  for (std::size_t column = 0; column < record.fields.size(); ++column) {
    const std::string& text = record.fields[column];
    if (plain_ascii(text)) continue;
    if (std::string why = not_utf8(text, map.from_cp1252); !why.empty()) {
      error = RowError{static_cast<int>(column) + 1, "", std::move(why)};
      for (int f = 0; f < kLoanFields; ++f)
        if (map.index[static_cast<std::size_t>(f)] == static_cast<int>(column))
          error.name = std::string(input_column(f).name);
      return false;
    }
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
        ok = parse_name(text, map, outcome, reason);
        break;
      case FieldKind::Amount:
      case FieldKind::Rate:
        ok = parse_amount(text, number_form(map, field.kind),
                          map.rate_fraction && field.kind == FieldKind::Rate,
                          loan.*field.loan_figure, reason);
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
