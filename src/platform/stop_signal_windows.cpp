#include <signal.h>
#include <stdlib.h>

#include "platform/stop_signal.h"

namespace brisel {

// The C runtime delivers SIGINT (Ctrl-C) and SIGTERM; there is no SIGHUP or SIGXFSZ. The
// runtime resets a handler to the default before calling it, so a second signal ends the
// process as it would without a handler; the handler still ends it at once with 128 + the
// number if the second one arrives before the reset is noticed.

namespace {

volatile sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    ::_exit(128 + signal);
  }
  stopSignal = signal;
}

}  // namespace

void InstallStopHandlers() {
  ::signal(SIGINT, OnStopSignal);
  ::signal(SIGTERM, OnStopSignal);
}

void SetWaitsInterruptible(bool) {}

void BlockStopSignalsInThisThread() {}

int StopSignal() { return stopSignal; }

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
