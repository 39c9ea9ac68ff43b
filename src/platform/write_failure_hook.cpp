#include "platform/write_failure_hook.h"

#include <atomic>
#include <cerrno>

namespace brisel {

namespace {

// Writes happen on several threads of a conversion; the countdown is one for them all.
std::atomic<int> failWriteCountdown{0};

}  // namespace

void FailWriteForTesting(int count) { failWriteCountdown.store(count); }

bool TakeInjectedWriteFailure() {
  int left = failWriteCountdown.load();
  while (left > 0) {
    if (failWriteCountdown.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        errno = ENOSPC;
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace brisel
