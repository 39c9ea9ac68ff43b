#include "inspect/common/spectrum_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brisel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectSame(float got, float expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

TEST(SpectrumStatistics, MinimumMaximumAndMeanOfTheValuesThatCount) {
  const struct {
    const char* fault;
    std::vector<float> values;
    float minimum, maximum, mean;
    std::int64_t count;
  } cases[] = {
      {"plain values", {1, 2, 3, 6}, 1, 6, 3, 4},
      {"the first value is the largest", {9, 1, 2}, 1, 9, 4, 3},
      {"the first value is the smallest", {-5, -1, -3}, -5, -1, -3, 3},
      {"NaN values left out, first and inside", {kNaN, 2, kNaN, 4}, 2, 4, 3, 2},
      {"only NaN values", {kNaN, kNaN}, kNaN, kNaN, kNaN, 0},
      {"no values", {}, kNaN, kNaN, kNaN, 0},
      {"an infinite value counts", {1, kInf}, 1, kInf, kInf, 2},
      {"both infinities", {-kInf, kInf}, -kInf, kInf, kNaN, 2},
      // A float sum loses the ones next to 2^24; the double sum keeps them.
      {"summed in double precision", {16777216.0f, 1, 1}, 1, 16777216.0f, 5592406.0f, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const SpectrumStatistics s = StatisticsOf(c.values);
    ExpectSame(s.minimum, c.minimum);
    ExpectSame(s.maximum, c.maximum);
    ExpectSame(s.mean, c.mean);
    EXPECT_EQ(s.count, c.count);
  }
}

}  // namespace
}  // namespace brisel
