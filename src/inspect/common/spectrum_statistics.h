// The statistics of one spectrum that Brisel_Inspect's listings show beside each entry.
#pragma once

#include <cstdint>
#include <span>

namespace brisel {

// Minimum, maximum and mean of a spectrum.
struct SpectrumStatistics {
  float minimum;       // NaN when no value counts
  float maximum;       // NaN when no value counts
  float mean;          // summed in double precision; NaN when no value counts
  std::int64_t count;  // values that count: every value that is not NaN
};

// Statistics over the values of `spectrum` that are not NaN; infinite values count, so an
// infinite value gives an infinite mean (NaN when both signs occur). Never fails.
[[nodiscard]] SpectrumStatistics StatisticsOf(std::span<const float> spectrum);

}  // namespace brisel
