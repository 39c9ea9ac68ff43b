#include "platform/gathered_write.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/platform_common.h"

int WriteGatheredAt(const UpdateFile& file, std::span<const WritePart> parts, std::int64_t offset) {
  if (TakeInjectedWriteFailure()) {
    return 1;
  }
  std::vector<iovec> pending;
  pending.reserve(parts.size());
  for (const WritePart& part : parts) {
    if (part.size > 0) {
      pending.push_back(iovec{const_cast<void*>(part.data), part.size});
    }
  }
  std::size_t first = 0;  // the first part not yet written whole
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written =
        ::pwritev(file.Descriptor(), pending.data() + first, count, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if (written == 0) {
      return 1;
    }
    offset += written;
    // A short write: skip what went out and go on from the middle of the part it stopped in.
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      iovec& part = pending[first];
      if (left >= part.iov_len) {
        left -= part.iov_len;
        ++first;
      } else {
        part.iov_base = static_cast<char*>(part.iov_base) + left;
        part.iov_len -= left;
        left = 0;
      }
    }
  }
  return 0;
}
