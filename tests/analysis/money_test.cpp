// Cent rounding against the text round trip, and the digits of money and fixed-point text.
#include "analysis/money.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {
namespace {

std::string amount(double value, int16_t decimals = 2) {
  char out[400];
  format_amount(value, out, decimals);
  return out;
}

std::string fixed(double value, int decimals) {
  char out[400];
  format_fixed(value, decimals, out);
  return out;
}

TEST(FormatAmount, TwoDecimals) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.00"},
      {5, "5.00"},
      {1234.5, "1,234.50"},
      {1234567.891, "1,234,567.89"},
      {100000, "100,000.00"},
      {-1234.567, "-1,234.57"},
      {999.996, "1,000.00"},
      {1.125, "1.12"},
      {1.375, "1.38"},
      {0.5, "0.50"},
      {0.05, "0.05"},
      {0.996, "0.99"},
      {0.9996, "1.00"},
      {0.0996, "0.10"},
      {0.009, "0.00"},
      {-0.004, "-0.00"},
      {-0.0, "-0.00"},
      // The double lies just below (above) the half cent; its 18 digits end in an exact tie.
      {1032539522.755, "1,032,539,522.76"},
      {1028205210.245, "1,028,205,210.24"},
      {-999.999, "-1,000.00"},
      {0.125, "0.12"},  // the third digit is produced, not used to round
      {0.0196, "0.02"},
      {12.345, "12.35"},
      {123.0, "123.00"},
      {1000, "1,000.00"},
      {999999.99, "999,999.99"},
      {-1000000, "-1,000,000.00"},
      // Digits after the 18th significant one are written as 0.
      {1234567890123456768.0, "1,234,567,890,123,456,770.00"},
      {9999999999999997952.0, "9,999,999,999,999,997,950.00"},
      {-9999999999999997952.0, "-9,999,999,999,999,997,950.00"},
      {123456789012345.67, "123,456,789,012,345.67"},
      {5e-324, "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(amount(c.value), c.text) << c.value;
}

// The cut seen below a dollar holds here too: 0.7 with no decimals shows 0, and 0.0996 with three
// shows 0.099. It is no complete rule, as rounding 0.00096 to four places first would give 0.001,
// yet 0.000 is expected.
TEST(FormatAmount, OtherDecimalCounts) {
  struct Case {
    double value;
    int16_t decimals;
    const char* text;
  };
  const Case cases[] = {
      {1234.5, 0, "1,234"},  // a tie goes to the even digit
      {1235.5, 0, "1,236"},  {0.7, 0, "0"},         {-0.7, 0, "-0"},
      {999.5, 0, "1,000"},   {6, 3, "6.000"},       {0.0005, 3, "0.000"},
      {0.00096, 3, "0.000"}, {0.00996, 3, "0.010"}, {0.0996, 3, "0.099"},
      {1.0625, 3, "1.062"},  {1.0635, 3, "1.063"},  {2.5, 1, "2.5"},
      {0.05, 1, "0.0"},      {0.15, 1, "0.1"},      {123456.7, 1, "123,456.7"},
  };
  for (const Case& c : cases) EXPECT_EQ(amount(c.value, c.decimals), c.text) << c.value;
}

TEST(FormatAmount, OutsideTheDomainFitsTheCallersBuffer) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {inf, -inf, std::nan(""), 1e19, -1e19, 1e300}) {
    const std::string text = amount(v);
    // The longest in-range text, that of -9999999999999997952, has 29 characters, so the bracketed
    // text takes no more room than an ordinary amount.
    EXPECT_LT(text.size(), 30u) << v;
    EXPECT_EQ(text.front(), '(') << v;
    EXPECT_EQ(fixed(v, 2), text);
  }
  EXPECT_NE(amount(std::nan("")), amount(inf));
}

TEST(FormatAmount, CentValuesShowTheirCents) {
  // The nearest double to k/100 must show exactly the digits of k, as long as doubles are
  // finer than a cent (up to about 10^11 dollars).
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const int magnitude = static_cast<int>(rng() % 13);
    long long limit = 1;
    for (int m = 0; m < magnitude; ++m) limit *= 10;
    // Drawing the magnitude first gives small amounts as many trials as large ones. The largest
    // limit is 10^12, so k stays below 10^13 cents, which is 10^11 dollars.
    const long long k = static_cast<long long>(rng() % static_cast<uint64_t>(limit * 10));
    const bool negative = rng() & 1;
    const double value = (negative ? -1.0 : 1.0) * static_cast<double>(k) / 100.0;
    char expected[40];
    // The expected text comes from integers alone, so no floating-point rounding enters it: k =
    // 1234507 gives 12345.07. With k = 0 and a negative sign the value is -0.0, and the text is
    // -0.00.
    std::snprintf(expected, sizeof expected, "%s%lld.%02lld", negative ? "-" : "", k / 100,
                  k % 100);
    ASSERT_EQ(fixed(value, 2), expected) << k;
    std::string grouped = amount(value);
    std::erase(grouped, ',');
    ASSERT_EQ(grouped, expected) << k;
  }
}

// The comparison of the returned value with the array compares addresses, not characters: the
// function must hand back the caller's own buffer.
TEST(FormatDollars, DollarSignThenMoneyText) {
  char a[40], b[40];
  EXPECT_STREQ(format_dollars(-12.5, a), "$-12.50");
  EXPECT_STREQ(format_dollars(0, a), "$0.00");
  // Each caller keeps its own text although the formatter reuses one buffer.
  EXPECT_EQ(format_dollars(12345678.9, a), a);
  format_dollars(1.5, b);
  EXPECT_STREQ(a, "$12,345,678.90");
  EXPECT_STREQ(b, "$1.50");
}

TEST(FormatFixed, NoSeparators) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {2.65, 2, "2.65"},
      {6, 3, "6.000"},
      {0.5, 2, "0.50"},
      {0, 2, "0.00"},
      {1234567.5, 2, "1234567.50"},
      {-0.004, 2, "-0.00"},
      {999.996, 2, "1000.00"},
      {7.25, 3, "7.250"},
      {1234.5, 0, "1234"},
      {99999999.99, 2, "99999999.99"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value;
}

TEST(FormatAmount, SameTextFromSeveralThreads) {
  const double values[] = {1234.5, -0.004, 999.996, 1234567.891, 0.0996};
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after every join.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      char out[40];
      for (int i = 0; i < 20000; ++i) {
        // The offset by t puts the threads on different values at the same step, so text leaking
        // from one thread to another would differ from what is expected.
        const double v = values[(i + t) % 5];
        format_dollars(v, out);
        if (out[0] != '$' || amount(v) != out + 1) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// ---- Cent rounding ----

double by_text(double x) {
  // The largest double needs 309 digits, a sign, the point and two decimals, which fits with room
  // to spare.
  char text[400];
  std::snprintf(text, sizeof text, "%.2lf", x);
  return std::strtod(text, nullptr);
}

// Comparing bits keeps 0.0 and -0.0 apart, which == would not: -0.004 must round to -0.0. NaNs
// count as equal whatever their bits.
bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Varied values: exact ties, doubles nearest to x.xx5 and their neighbours, amounts like the
// simulation's, every magnitude, signs and zeros, and the fast path's boundary.
class Samples {
 public:
  double next() {
    const double sign = (rng_() & 1) ? -1.0 : 1.0;
    // Taking the kinds in turn gives each an eighth of the samples, and the fixed seed makes a
    // failure repeatable.
    switch (n_++ % 8) {
      case 0:  // odd multiples of 1/8: the only exact half-cent ties
        // A half cent is an odd multiple of 1/200, and binary holds it exactly only when that
        // reduces to eighths: .125, .375, .625 or .875. The shift varies the length of the whole
        // part; from 2^50 on, doubles are too coarse to keep the eighth.
        return sign * (static_cast<double>(rng_() >> (rng_() % 64)) +
                       static_cast<double>(2 * (rng_() % 4) + 1) / 8.0);
      case 1:
        return sign * near_half_cent();
      case 2:
        // One step to either side of the nearest double: the decimal looks the same, but the exact
        // value may call for the other cent.
        return std::nextafter(sign * near_half_cent(), (rng_() & 1) ? 1e300 : -1e300);
      case 3: {  // a month's interest on a balance of whole cents
        // A yearly rate of 0 to 19.999 percent as a monthly fraction: 10 percent gives 0.008333,
        // or 833.33 on a balance of 100,000.00.
        const double rate = static_cast<double>(rng_() % 20000) / 1000.0 / 1200.0;
        return rate * (sign * static_cast<double>(rng_() % 100000000000ULL) / 100.0);
      }
      case 4:  // any magnitude from 1e-6 to 1e18
        return sign * std::pow(10.0, uniform_(rng_) * 24.0 - 6.0);
      case 5: {  // any finite bit pattern, mostly of moderate exponent
        uint64_t bits = rng_();
        // The mask keeps the sign and fraction bits and sets the exponent field to 1000 to 1079,
        // for magnitudes from 2^-23 up to 2^57. One draw in sixteen keeps its random exponent.
        if (rng_() % 16 != 0) bits = (bits & 0x800FFFFFFFFFFFFFULL) | ((1000 + rng_() % 80) << 52);
        const double v = std::bit_cast<double>(bits);
        return std::isfinite(v) ? v : 0.0;
      }
      case 6:  // below a cent, around the half cent, and both zeros
        switch (rng_() % 4) {
          case 0:
            return sign * 0.0;
          case 1:
            // Doubles near 0.005 are about 8.7e-19 apart, so these offsets reach up to three
            // neighbours on each side.
            return sign * 0.005 + static_cast<double>(static_cast<int>(rng_() % 7) - 3) * 1e-18;
          default:
            return sign * uniform_(rng_) * 0.02;
        }
      default: {  // around 2^52 / 100, 2^52 and 2^53, a few ulps apart
        // From 2^52 / 100 on, a hundred times the value is at least 2^52, where doubles have no
        // fraction left; from 2^52 on, the value itself is a whole number.
        const double bases[] = {4503599627370496.0 / 100.0, 4503599627370496.0, 9007199254740992.0,
                                45035996273704.96};
        double v = sign * bases[rng_() % 4];
        for (int steps = static_cast<int>(rng_() % 8); steps > 0; --steps)
          v = std::nextafter(v, (n_ & 1) ? 1e300 : -1e300);
        return v;
      }
    }
  }

 private:
  // The double nearest to some x.xx5, of 1 to 15 digits.
  double near_half_cent() {
    uint64_t limit = 1;
    for (int d = static_cast<int>(rng_() % 15); d > 0; --d) limit *= 10;
    // At most 10^15, so the integer converts exactly and the single division yields the nearest
    // double: 267 gives 2675 and then 2.675, which is stored slightly low.
    const uint64_t thousandths = (rng_() % limit) * 10 + 5;
    return static_cast<double>(thousandths) / 1000.0;
  }

  std::mt19937_64 rng_{20240611};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  uint64_t n_ = 0;
};

TEST(RoundCents, MatchesTheTextRoundTrip) {
  long long count = 10'000'000;
  if (const char* env = std::getenv("QV_ROUND_CENTS_SAMPLES")) count = std::atoll(env);
  Samples samples;
  long long mismatches = 0;
  for (long long i = 0; i < count; ++i) {
    const double x = samples.next();
    const double expected = by_text(x);
    const double got = round_cents(x);
    // The counter moves only on a mismatch, and only the first five are printed, in hexadecimal so
    // that the exact double can be reproduced.
    if (!same_value(got, expected) && ++mismatches <= 5)
      ADD_FAILURE() << std::hexfloat << "x=" << x << " text route " << expected << " got " << got;
  }
  EXPECT_EQ(mismatches, 0) << "of " << count;
}

// The plain amount text against the library's exact "%.2f" conversion, on the rounding samples
// and on sums of cents as the totals are.
TEST(PlainAmount, MatchesTheExactConversion) {
  long long count = 4'000'000;
  // A quarter of the setting, because each pass makes three checks.
  if (const char* env = std::getenv("QV_ROUND_CENTS_SAMPLES")) count = std::atoll(env) / 4;
  Samples samples;
  std::mt19937_64 rng(77);
  double total = 0.0;
  long long mismatches = 0;
  char expected[400];
  char got[kPlainAmountChars];
  const auto check = [&](double x) {
    const auto end =
        std::to_chars(expected, expected + sizeof expected, x, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero, so the length must come from the end pointer.
    const std::string_view want(expected, static_cast<std::size_t>(end.ptr - expected));
    const std::string_view have(got, static_cast<std::size_t>(write_plain_amount(x, got) - got));
    if (want != have && ++mismatches <= 5)
      ADD_FAILURE() << std::hexfloat << x << ": " << want << " but " << have;
  };
  for (long long i = 0; i < count; ++i) {
    check(samples.next());
    total += static_cast<double>(rng() % 10000000) / 100.0;
    // Restarting every 1,000 terms keeps the sum below 100 million while letting addition errors
    // build up as in real totals. Right after a restart the last check receives -0.0.
    if (i % 1000 == 0) total = 0.0;
    check(total);
    check(-total / 24.0);
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {0.0, -0.0, 0.125, -0.375, 1e15, -4.5e13, 1.7976931348623157e308, inf, -inf,
                         std::numeric_limits<double>::quiet_NaN(), 5e-324})
    check(x);
  EXPECT_EQ(mismatches, 0) << "of " << 3 * count;
}

TEST(PlainAmount, NamedValues) {
  const auto text = [](double x) {
    char out[kPlainAmountChars];
    return std::string(out, write_plain_amount(x, out));
  };
  EXPECT_EQ(text(0.0), "0.00");
  EXPECT_EQ(text(-0.0), "-0.00");
  EXPECT_EQ(text(-0.004), "-0.00");
  EXPECT_EQ(text(1.125), "1.12");
  EXPECT_EQ(text(1.375), "1.38");
  EXPECT_EQ(text(2.675), "2.67");      // just below 2.675
  EXPECT_EQ(text(441.435), "441.44");  // just above
  EXPECT_EQ(text(100000.0), "100000.00");
  EXPECT_EQ(text(-1234.567), "-1234.57");
  // Unlike format_amount, which answers 1e19 with a bracketed text, this writer spells out every
  // digit.
  EXPECT_EQ(text(1e20), "100000000000000000000.00");
}

TEST(RoundCents, NamedValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    double expected;
  };
  // Near 4.5e13 doubles are 1/128 apart, so the last input, written .955, is stored as .953125 and
  // goes down to .95.
  const Case cases[] = {
      {833.3333333333334, 833.33},
      {0.125, 0.12},
      {0.375, 0.38},
      {-0.125, -0.12},
      {1.005, 1.0},
      {2.675, 2.67},
      {0.005, 0.01},
      {-0.004, -0.0},
      {1e17 + 16, 1e17 + 16},
      {inf, inf},
      {-inf, -inf},
      {45035996273704.955, 45035996273704.95},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_value(round_cents(c.x), c.expected)) << c.x;
    // Checking the text route on the same inputs shows that the reference used for the random
    // samples agrees with these hand-written results.
    EXPECT_TRUE(same_value(round_cents(c.x), by_text(c.x))) << c.x;
  }
  EXPECT_TRUE(std::isnan(round_cents(std::nan(""))));
}

}  // namespace
}  // namespace qv
