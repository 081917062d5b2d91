// Saturating float-to-integer conversions: truncation, both range edges, infinities and NaN.
#include "cypher/eval/float_to_int.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaryn::cypher {
namespace {

// Compares two saturating conversions from double with hand-picked results: a fraction is cut
// toward zero, NaN becomes 0, and a value past either end of the range stops at the nearest limit.
// The 64-bit test walks a table, while the 128-bit test first computes its limits.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();

// 0x1p63 is one above the maximum and must be clamped, while -0x1p63 is exactly the minimum. The
// literal 9007199254740993.0 is 2^53 + 1, which already rounds to 9007199254740992 as a double.
TEST(FloatToInt, SixtyFourBits) {
  const struct {
    double in;
    std::int64_t want;
  } cases[] = {
      {-3.9, -3},
      {3.9, 3},
      {-0.0, 0},
      {kNaN, 0},
      {0x1p63, kMax64},
      {kInf, kMax64},
      {-0x1p63, kMin64},
      {-kInf, kMin64},
      {-0x1p64, kMin64},
      {0x1p62, 1LL << 62},
      {9007199254740993.0, 9007199254740992},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_f64_to_i64(c.in), c.want) << c.in;
}

TEST(FloatToInt, OneHundredTwentyEightBits) {
  const __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  // Negating max first keeps each step in range, as 2^127 itself does not fit.
  const __int128 min = -max - 1;
  EXPECT_EQ(saturating_f64_to_i128(kNaN), 0);
  EXPECT_EQ(saturating_f64_to_i128(0x1p127), max);
  EXPECT_EQ(saturating_f64_to_i128(kInf), max);
  EXPECT_EQ(saturating_f64_to_i128(-0x1p127), min);
  EXPECT_EQ(saturating_f64_to_i128(-kInf), min);
  EXPECT_EQ(saturating_f64_to_i128(0x1p100), static_cast<__int128>(1) << 100);
  EXPECT_EQ(saturating_f64_to_i128(-2.5), -2);
}

}  // namespace
}  // namespace tessaryn::cypher
