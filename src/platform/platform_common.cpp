#include "platform/platform_common.h"

#include <algorithm>
#include <vector>

namespace brisel {

namespace {

constexpr std::int64_t kCopyChunk = 1 << 20;

}  // namespace

int CopyBytes(const UpdateFile& source, std::int64_t length, const UpdateFile& target) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kCopyChunk)));
  for (std::int64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min(length - done, kCopyChunk));
    if (ReadAt(source, buffer.data(), size, done) != static_cast<std::int64_t>(size) ||
        WriteAt(target, buffer.data(), size, done) != 0) {
      return 1;
    }
    done += static_cast<std::int64_t>(size);
  }
  return 0;
}

}  // namespace brisel
