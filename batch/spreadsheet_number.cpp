// Numbers as a spreadsheet's CSV save writes them: "$1,234.56", " 6.5% ".
#include "batch/spreadsheet_number.h"

namespace qv::batch {

namespace {

// Strips a spreadsheet's dressing off a number in two stages: spreadsheet_number takes away outer
// blanks, a minus sign and the mark of the form asked for, then grouped_digits checks what is left
// and copies it without commas. Text holding none of "$", "," and "%" leaves after the trim,
// unchecked.
bool is_space(char c) {
  return c == ' ' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whole digits grouped by thousands commas ("1,234,567"), then an optional point and
// decimals, and nothing after; appends the digits without commas.
bool grouped_digits(std::string_view s, std::string& plain) {
  std::size_t i = 0;
  std::size_t group = 0;  // digits since the start or the last comma
  bool commas = false;
  while (i < s.size() && (is_digit(s[i]) || s[i] == ',')) {
    if (s[i] == ',') {
      // The first group may have one to three digits, later ones exactly three: "1234,567" stops
      // here with group at 4, "1,23,456" with group at 2.
      if (group == 0 || group > 3 || (commas && group != 3)) return false;
      commas = true;
      group = 0;
    } else {
      plain += s[i];
      ++group;
    }
    ++i;
  }
  // No comma follows the last group, so it is checked here: "1,23" fails.
  if (commas && group != 3) return false;
  const bool whole = i > 0;
  bool decimals = false;
  if (i < s.size() && s[i] == '.') {
    plain += '.';
    for (++i; i < s.size() && is_digit(s[i]); ++i) {
      plain += s[i];
      decimals = true;
    }
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, "." alone does not.
  return i == s.size() && (whole || decimals);
}

}  // namespace

bool spreadsheet_number(std::string_view text, NumberForm form, std::string& plain) {
  text = trim(text);
  plain.clear();
  if (text.find_first_of("$,%") == std::string_view::npos) {
    plain.assign(text);
    return true;
  }
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text = trim(text.substr(1));
  }
  if (form == NumberForm::Amount) {
    if (!text.empty() && text.front() == '$') text = trim(text.substr(1));
    // Takes the minus of "$-5". After "-$" a second minus is left in place, and grouped_digits
    // then refuses it.
    if (!negative && !text.empty() && text.front() == '-') {
      negative = true;
      text.remove_prefix(1);
    }
  } else {
    if (!text.empty() && text.back() == '%') text = trim(text.substr(0, text.size() - 1));
    // grouped_digits would accept "1,234", so a rate with commas has to be refused before it.
    if (text.find(',') != std::string_view::npos) return false;
  }
  if (negative) plain += '-';
  return grouped_digits(text, plain);
}

}  // namespace qv::batch
