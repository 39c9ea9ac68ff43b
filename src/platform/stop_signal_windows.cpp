#include <signal.h>
#include <stdlib.h>

#include <atomic>

#include "platform/stop_signal.h"

namespace brisel {

// The C runtime delivers SIGINT (Ctrl-C) and SIGTERM; there is no SIGHUP or SIGXFSZ. The
// runtime resets a handler to the default before calling it, so a second signal ends the
// process as it would without a handler; the handler still ends it at once with 128 + the
// number if the second one arrives before the reset is noticed.

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    ::_exit(128 + signal);
  }
}

}  // namespace

void InstallStopHandlers() {
  ::signal(SIGINT, OnStopSignal);
  ::signal(SIGTERM, OnStopSignal);
}

void WithStopSignalsBlocked(const std::function<void()>& start) { start(); }

int StopSignal() { return stopSignal.load(std::memory_order_relaxed); }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal";
  }
}

}  // namespace brisel
