#include "platform/service_notify.h"

#include <cstdlib>

#ifdef BRISEL_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace brisel {

namespace {

// A failed notification changes nothing the process does: the manager's watchdog or start
// timeout tells the operator what it missed.
void Notify([[maybe_unused]] const std::string& message) {
#ifdef BRISEL_HAVE_LIBSYSTEMD
  [[maybe_unused]] const int told = sd_notify(0, message.c_str());
#endif
}

// A status line holds no line end: the protocol separates its fields by them.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

bool ServiceNotifyBuiltIn() {
#ifdef BRISEL_HAVE_LIBSYSTEMD
  return true;
#else
  return false;
#endif
}

bool ServiceManagerListens() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && socket[0] != '\0';
}

std::int64_t ServiceWatchdogIntervalMs() {
#ifdef BRISEL_HAVE_LIBSYSTEMD
  std::uint64_t us = 0;
  if (sd_watchdog_enabled(0, &us) > 0 && us > 0) {
    return static_cast<std::int64_t>(us / 1000);
  }
#endif
  return 0;
}

void NotifyServiceReady(const std::string& status) { Notify("READY=1\nSTATUS=" + OneLine(status)); }

void NotifyServiceAlive() { Notify("WATCHDOG=1"); }

void NotifyServiceStatus(const std::string& status) { Notify("STATUS=" + OneLine(status)); }

void NotifyServiceStopping() { Notify("STOPPING=1"); }

}  // namespace brisel
