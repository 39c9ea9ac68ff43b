#include "platform/platform_common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "platform/stop_signal.h"

namespace brisel {

namespace {

constexpr std::int64_t kCopyChunk = 1 << 20;

// The pause between two tries of a lock another process holds: short at first, then longer,
// never so long that a stop waits for it.
constexpr long kLockFirstPauseMs = 1;
constexpr long kLockLongestPauseMs = 20;

}  // namespace

int CopyBytes(const UpdateFile& source, std::int64_t length, const UpdateFile& target) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kCopyChunk)));
  for (std::int64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min(length - done, kCopyChunk));
    const std::int64_t read = ReadAt(source, buffer.data(), size, done);
    if (read >= 0 && read < static_cast<std::int64_t>(size)) {
      errno = EIO;  // the source ended early: no errno of the system's tells it
    }
    if (read != static_cast<std::int64_t>(size) ||
        WriteAt(target, buffer.data(), size, done) != 0) {
      return 1;
    }
    done += static_cast<std::int64_t>(size);
  }
  return 0;
}

UpdateOpen OpenForUpdate(const std::string& path, UpdateFile& file) {
  UpdateFile opened;
  const UpdateOpen result = OpenWithoutLock(path, opened);
  if (result != UpdateOpen::kOpened) {
    return result;
  }
  if (WaitForLock(opened, true) != 0) {
    return UpdateOpen::kFailed;
  }
  file = std::move(opened);
  return UpdateOpen::kOpened;
}

int WaitForLock(const UpdateFile& file, bool exclusive, double timeoutSeconds) {
  // No deadline for an infinite (or NaN) timeout.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeoutSeconds < std::numeric_limits<double>::infinity()) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
  }
  long pause = kLockFirstPauseMs;
  for (;;) {
    // The stop is looked at before every try, so one that came before the wait began counts.
    if (StopSignal() != 0) {
      errno = EINTR;
      return 1;
    }
    switch (TryLock(file, exclusive)) {
      case LockTry::kLocked:
        return 0;
      case LockTry::kFailed:
        return 1;
      case LockTry::kBusy:
        break;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      errno = ETIMEDOUT;
      return 1;
    }
    PauseBeforeLockTry(pause);  // cut short by a signal: the loop looks at the stop at once
    pause = std::min(pause * 2, kLockLongestPauseMs);
  }
}

int WaitForLock(const UpdateFile& file, bool exclusive) {
  return WaitForLock(file, exclusive, std::numeric_limits<double>::infinity());
}

}  // namespace brisel
