// Fuzzes the reading of numbers as spreadsheets write them: what is accepted is a plain number
// without "$", "," or "%", and plain text passes through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/spreadsheet_number.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using qv::batch::NumberForm;
  if (size == 0) return 0;
  const NumberForm form = (data[0] & 1) != 0 ? NumberForm::Rate : NumberForm::Amount;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string plain;
  const bool read = qv::batch::spreadsheet_number(text, form, plain);
  std::string_view trimmed = text;
  while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.find_first_of("$,%") == std::string_view::npos) {
    check(read && plain == trimmed);
    return 0;
  }
  if (!read) return 0;
  // Only a sign, digits and one point are left; at least one digit.
  bool digit = false;
  int points = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      check(c == '-' && i == 0);
    }
  }
  check(digit && points <= 1);
  check(plain.size() <= text.size());
  return 0;
}
