// Cent rounding and money text, computed from exact decimal digits, never from the locale.
#include "analysis/money.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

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

char* write_plain_amount(double value, char* out) {
  const double scaled = value * 100.0;
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < cents::kFastLimit)) {
    // Past 2^52 cents, and for what is not a number, the library's exact conversion.
    return std::to_chars(out, out + kPlainAmountChars, value, std::chars_format::fixed, 2).ptr;
  }
  // The exact decimal value of value * 100 rounded to a whole number, ties to even, as the
  // conversion rounds it: the reasoning of cents::round, on the magnitude.
  double whole = (magnitude + cents::kFastLimit) - cents::kFastLimit;
  const double offset = magnitude - whole;
  if (std::fabs(offset) == 0.5) {
    const double error = std::fma(std::fabs(value), 100.0, -magnitude);  // exact remainder
    if (offset > 0 && error > 0) whole += 1.0;
    if (offset < 0 && error < 0) whole -= 1.0;
  }
  const auto cents_total = static_cast<std::uint64_t>(whole);
  std::uint64_t units = cents_total / 100;
  const unsigned last_two = static_cast<unsigned>(cents_total % 100);
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (std::signbit(value)) *out++ = '-';
  // The whole dollars from the right, two digits at a time, in 32 bits once they fit, ending
  // at digits + 16; then sixteen bytes are moved into place, as many as the most dollars have.
  char digits[32] = {};
  char* p = digits + 16;
  const auto pair_at = [&](unsigned pair) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * pair, 2);
  };
  for (; units > 0xFFFFFFFF; units /= 100) pair_at(static_cast<unsigned>(units % 100));
  auto small = static_cast<std::uint32_t>(units);
  for (; small >= 100; small /= 100) pair_at(small % 100);
  if (small >= 10) {
    pair_at(small);
  } else {
    *--p = static_cast<char>('0' + small);
  }
  static_assert(cents::kFastLimit / 100 < 1e16);  // at most 16 digits of dollars
  std::memcpy(out, p, 16);
  out += digits + 16 - p;
  *out++ = '.';
  *out++ = kPairs[2 * last_two];
  *out++ = kPairs[2 * last_two + 1];
  return out;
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

std::string dollar_text(double value) {
  char text[40];
  return format_dollars(value, text);
}

}  // namespace qv
