#include "platform/platform_common.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/write_failure_hook.h"

namespace brisel {

namespace {

int failWriteCountdown = 0;

constexpr std::int64_t kCopyChunk = 1 << 20;

}  // namespace

bool TakeInjectedWriteFailure() {
  if (failWriteCountdown > 0 && --failWriteCountdown == 0) {
    errno = ENOSPC;
    return true;
  }
  return false;
}

void FailWriteForTesting(int count) { failWriteCountdown = count; }

int WriteAt(const UpdateFile& file, const void* data, std::size_t size, std::int64_t offset) {
  if (TakeInjectedWriteFailure()) {
    return 1;
  }
  return WriteAllAt(file, static_cast<const char*>(data), size, offset);
}

int WriteAt(const UpdateFile& file, const void* first, std::size_t firstSize, const void* second,
            std::size_t secondSize, std::int64_t offset) {
  if (TakeInjectedWriteFailure()) {
    return 1;
  }
  return WriteBothAt(file, static_cast<const char*>(first), firstSize,
                     static_cast<const char*>(second), secondSize, offset);
}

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

int CreateWithContent(const std::string& path, const void* data, std::size_t size) {
  const NewFileResult created = CreateUnderHiddenName(
      path, [&](const UpdateFile& file) { return WriteAt(file, data, size, 0); },
      kDefaultPermissions, false);
  return created == NewFileResult::kCreated ? 0 : 1;
}

}  // namespace brisel
