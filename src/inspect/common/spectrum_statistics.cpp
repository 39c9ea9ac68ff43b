#include "inspect/common/spectrum_statistics.h"

#include <cmath>
#include <limits>

namespace brisel {

SpectrumStatistics StatisticsOf(std::span<const float> spectrum) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  SpectrumStatistics statistics{kNaN, kNaN, kNaN, 0};
  double sum = 0.0;
  for (const float value : spectrum) {
    if (std::isnan(value)) {
      continue;
    }
    if (statistics.count == 0 || value < statistics.minimum) {
      statistics.minimum = value;
    }
    if (statistics.count == 0 || value > statistics.maximum) {
      statistics.maximum = value;
    }
    sum += static_cast<double>(value);
    ++statistics.count;
  }
  if (statistics.count > 0) {
    statistics.mean = static_cast<float>(sum / static_cast<double>(statistics.count));
  }
  return statistics;
}

}  // namespace brisel
