// Cent rounding's fast path, inline for the simulation's inner loop.
#pragma once

#include <cmath>

namespace qv::cents {

// Below this magnitude of x * 100 every half-integer is representable and ulp(x * 100) <= 0.5,
// which the fast path relies on.
inline constexpr double kFastLimit = 4503599627370496.0;  // 2^52

// The cases the fast path hands on: magnitudes of 2^52 / 100 and more, values that are not
// finite, and products that land exactly on a half cent.
double round_rare(double x);

// x rounded to the nearest cent as the text round trip ("%.2lf", read back) would: the exact
// decimal value of x * 100 rounded to an integer, ties to even, then the double nearest to that
// many cents. The reasoning needs every product rounded on its own, so a file that includes
// this must be compiled without fused multiply-adds (-ffp-contract=off).
inline double round(double x) {
  const double scaled = x * 100.0;
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < kFastLimit)) return round_rare(x);
  // Adding 2^52 leaves no fraction bits, so the sum is the magnitude rounded to an integer,
  // ties to even, without a library call.
  const double whole = std::copysign((magnitude + kFastLimit) - kFastLimit, scaled);
  // Away from a half-integer the rounding error of `scaled` (at most half its ulp) cannot move
  // the exact product across one, so `whole` is already right.
  if (std::fabs(scaled - whole) == 0.5) return round_rare(x);
  // Reading "k.kk" back gives the double nearest k / 100, which is what the division yields.
  return std::copysign(whole / 100.0, x);
}

}  // namespace qv::cents
