// Float-to-integer conversions that never trap: the value truncated toward zero, clamped to the
// target's range (infinities included), and NaN read as 0. A plain cast is undefined behaviour
// outside the range; toInteger() and the duration arithmetic convert through these instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaryn::cypher {

inline std::int64_t saturating_f64_to_i64(double x) {
  if (std::isnan(x)) return 0;
  // -2^63 is exact as a double; 2^63 is the first value above the range.
  if (x >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (x <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

inline __int128 saturating_f64_to_i128(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 0x1p127) return static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  if (x <= -0x1p127) return -static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1) - 1;
  return static_cast<__int128>(x);
}

}  // namespace tessaryn::cypher
