/*
 * Allocates a zeroed spectrum buffer, reporting failure as an empty vector.
 */
#include "record/spectrum_buffer.h"

#include <new>
#include <stdexcept>

namespace brisel {

std::vector<float> AllocateSpectrum(std::int64_t count) {
  if (count < 1) {
    return {};
  }
  try {
    return std::vector<float>(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    // Thrown when the count exceeds max_size(), before any memory is requested.
    return {};
  }
}

}  // namespace brisel
