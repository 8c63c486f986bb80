#pragma once
// Float-to-integer conversion with saturation. A plain C++ cast of NaN or of a
// value outside the target range is undefined behaviour; here NaN gives 0 and
// out-of-range values saturate to the type's limits (truncation toward zero).

#include <cmath>
#include <concepts>
#include <limits>

namespace quarn::core {

template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float x) {
  if (x != x) return Int{0};  // NaN
  // Compare in long double so that the limits themselves are exact.
  const long double v = static_cast<long double>(x);
  constexpr long double lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Clamp that lets no NaN through: NaN gives `lo`.
template <std::floating_point Float>
constexpr Float clamp_finite(Float x, Float lo, Float hi) {
  if (!(x >= lo)) return lo;  // also catches NaN
  if (x > hi) return hi;
  return x;
}

}  // namespace quarn::core
