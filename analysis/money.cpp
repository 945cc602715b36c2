// Cent rounding and money text, computed from exact decimal digits, never from the locale.
#include "analysis/money.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "analysis/cents.h"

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

// Room for 18 significant digits and the digit positions beyond them, all zero.
constexpr int kSignificant = 18;
constexpr int kDigitRoom = 400;

struct Digits {
  char d[kDigitRoom];  // digit values 0-9, not characters
  int exponent;        // e: |value| = 0.D1D2... * 10^e
};

// The magnitude's first 18 significant digits, the exact decimal expansion rounded to nearest.
void significant_digits(double magnitude, Digits& out) {
  std::memset(out.d, 0, sizeof out.d);
  if (magnitude == 0.0) {
    out.exponent = 1;
    return;
  }
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                                 kSignificant - 1);
  // text is "D.DDDDDDDDDDDDDDDDDe[+-]XX"
  out.d[0] = static_cast<char>(text[0] - '0');
  for (int i = 1; i < kSignificant; ++i) out.d[i] = static_cast<char>(text[i + 1] - '0');
  int exp10 = 0;
  std::from_chars(text + kSignificant + 2 + (text[kSignificant + 2] == '+' ? 1 : 0), end.ptr,
                  exp10);
  out.exponent = exp10 + 1;
}

// Rounds to n significant digits, ties to the even digit; a carry out of the first digit
// leaves a 1 followed by zeros and one more integer digit.
void round_to(Digits& digits, int n) {
  if (n >= kSignificant) return;  // nothing beyond the 18th digit to round away
  const char next = digits.d[n];
  bool up = next > 5;
  if (next == 5) {
    bool rest_zero = true;
    for (int i = n + 1; i < kSignificant; ++i) rest_zero = rest_zero && digits.d[i] == 0;
    up = !rest_zero || (digits.d[n - 1] % 2 == 1);
  }
  std::memset(digits.d + n, 0, kSignificant - n);
  if (!up) return;
  int i = n - 1;
  while (i >= 0 && digits.d[i] == 9) digits.d[i--] = 0;
  if (i >= 0) {
    ++digits.d[i];
  } else {
    digits.d[0] = 1;
    ++digits.exponent;
  }
}

void write_marker(double value, char* out) {
  std::strcpy(out, std::isnan(value) ? "(not a number)" : "(overflow)");
}

void format_digits(double value, char* out, int decimals, bool separators) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e19) {
    write_marker(value, out);
    return;
  }
  // Far beyond any field or report column; keeps the digit positions inside `Digits`.
  constexpr int kMostDecimals = kDigitRoom - 40;
  const int d = decimals < 0 ? 0 : (decimals > kMostDecimals ? kMostDecimals : decimals);
  Digits digits;
  significant_digits(std::fabs(value), digits);
  int e = digits.exponent;
  bool zero = false;
  if (e > 0) {
    round_to(digits, e + d);
  } else if (e >= -d + 1) {
    round_to(digits, e + d + 1);  // the extra digit is produced but never shown
  } else {
    zero = true;
  }
  e = digits.exponent;

  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  if (!zero && e >= 1) {
    for (int i = 0; i < e; ++i) {
      if (separators && i > 0 && (e - i) % 3 == 0) *p++ = ',';
      *p++ = static_cast<char>('0' + digits.d[i]);
    }
  } else {
    *p++ = '0';
  }
  if (d > 0) {
    *p++ = '.';
    if (zero) {
      for (int i = 0; i < d; ++i) *p++ = '0';
    } else if (e >= 0) {
      for (int i = 0; i < d; ++i) *p++ = static_cast<char>('0' + digits.d[e + i]);
    } else {
      for (int i = 0; i < -e; ++i) *p++ = '0';
      for (int i = 0; i < d + e; ++i) *p++ = static_cast<char>('0' + digits.d[i]);
    }
  }
  *p = '\0';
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
  format_digits(value, out, decimals, true);
}

char* format_dollars(double value, char* out) {
  thread_local char text[80];
  format_amount(value, text, 2);
  out[0] = '$';
  std::strcpy(out + 1, text);
  return out;
}

void format_fixed(double x, int decimals, char* out) {
  format_digits(x, out, decimals, false);
}

}  // namespace qv
