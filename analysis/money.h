// Money text and cent rounding, independent of the user's locale.
#pragma once

#include <cstdint>
#include <string>

#include "screen/decimal_text.h"  // format_fixed, the same text without separators

namespace qv {

// x rounded to the nearest cent exactly as formatting with "%.2lf" and reading back would.
double round_cents(double x);

// Money text: optional "-", integer digits grouped by ",", ".", `decimals` decimals.
// `out` needs room for 30 characters with 2 decimals.
void format_amount(double value, char* out, int16_t decimals);
// "$" and the money text with 2 decimals; returns `out`.
char* format_dollars(double value, char* out);
// The same as a string.
std::string dollar_text(double value);

// The amount as "%.2f" writes it in the C locale: every integer digit, "." and two decimals,
// no separators, "-" when the sign bit is set. Written from whole cents wherever the value
// allows; returns the end of the text, which is not terminated. `out` needs room for
// kPlainAmountChars characters.
inline constexpr int kPlainAmountChars = 330;
char* write_plain_amount(double value, char* out);

}  // namespace qv
