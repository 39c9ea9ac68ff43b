#include "platform/gathered_write.h"
#include "platform/platform_common.h"

int WriteGatheredAt(const UpdateFile& file, std::span<const WritePart> parts, std::int64_t offset) {
  if (TakeInjectedWriteFailure()) {
    return 1;
  }
  // A gathered write needs an unbuffered handle; one write per part puts the same bytes in place.
  for (const WritePart& part : parts) {
    if (WriteAllAt(file, static_cast<const char*>(part.data), part.size, offset) != 0) {
      return 1;
    }
    offset += static_cast<std::int64_t>(part.size);
  }
  return 0;
}
