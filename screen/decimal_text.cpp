// Decimal text computed from the exact decimal expansion of a double, never from the locale.
#include "screen/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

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

}  // namespace

void format_decimal(double value, char* out, int decimals, bool grouped) {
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
      if (grouped && i > 0 && (e - i) % 3 == 0) *p++ = ',';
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

void format_fixed(double x, int decimals, char* out) {
  format_decimal(x, out, decimals, false);
}

}  // namespace qv
