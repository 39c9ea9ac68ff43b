// The one way a spectrum buffer is had: `count` 4-byte values from the heap, refused without an
// exception when the count is unusable or the memory cannot be had.
#pragma once

#include <cstdint>
#include <vector>

namespace brisel {

// `count` values, all 0; empty when `count` is below 1 or the memory cannot be had.
[[nodiscard]] std::vector<float> AllocateSpectrum(std::int64_t count);

}  // namespace brisel
