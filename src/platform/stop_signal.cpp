#include "platform/stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace brisel {

namespace {

volatile sig_atomic_t stopSignal = 0;
bool installed = false;

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    ::_exit(128 + signal);
  }
  stopSignal = signal;
}

void SetHandlers(bool restart) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void SetWaitsInterruptible(bool interruptible) {
  if (installed) {
    SetHandlers(!interruptible);
  }
}

void InstallStopHandlers() {
  SetHandlers(true);
  installed = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void BlockStopSignalsInThisThread() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals, signal);
  }
  // Fails only for an invalid argument; none is possible here.
  [[maybe_unused]] const int blocked = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int StopSignal() { return stopSignal; }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace brisel
