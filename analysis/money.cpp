// Cent rounding and money text, computed from exact decimal digits, never from the locale.
#include "analysis/money.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "analysis/cents.h"
#include "screen/decimal_text.h"

namespace qv {

namespace {

// The text round trip, for magnitudes where the fast path's reasoning does not hold.
double round_cents_by_text(double x) {
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
  double back = 0.0;
  std::from_chars(text, written.ptr, back);
  return back;
}

}  // namespace

double cents::round_rare(double x) {
  const double scaled = x * 100.0;
  if (!(std::fabs(scaled) < kFastLimit)) {
    if (!std::isfinite(x)) return x;
    return round_cents_by_text(x);
  }
  // `scaled` lies exactly on a half-integer: the sign of its rounding error decides the side,
  // and an exact tie goes to the even neighbour, as the rounded sum already did.
  const double magnitude = std::fabs(scaled);
  double whole = std::copysign((magnitude + kFastLimit) - kFastLimit, scaled);
  const double offset = scaled - whole;
  const double error = std::fma(x, 100.0, -scaled);  // x * 100 == scaled + error exactly
  if (offset > 0 && error > 0) whole += 1.0;
  if (offset < 0 && error < 0) whole -= 1.0;
  return std::copysign(whole / 100.0, x);
}

double round_cents(double x) {
  return cents::round(x);
}

void format_amount(double value, char* out, int16_t decimals) {
  format_decimal(value, out, decimals, true);
}

char* format_dollars(double value, char* out) {
  thread_local char text[80];
  format_amount(value, text, 2);
  out[0] = '$';
  std::strcpy(out + 1, text);
  return out;
}

}  // namespace qv
