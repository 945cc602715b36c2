// Decimal text of a number from its exact digits, never from the locale: the digits behind
// money text and the fixed-decimal text of decimal fields.
#pragma once

namespace qv {

// Optional "-", the integer digits (grouped by "," when `grouped`), then "." and `decimals`
// decimals, the exact value rounded to nearest with ties to even; "(overflow)" from 10^19 on and
// for infinities, "(not a number)" for NaN. `out` needs room for 30 characters with 2 decimals.
void format_decimal(double value, char* out, int decimals, bool grouped);

// Fixed-decimal text: format_decimal without thousands separators.
void format_fixed(double x, int decimals, char* out);

}  // namespace qv
