// What a service manager (systemd) is told of a long-running process: that it is ready, that
// it is alive (its watchdog), what it is doing, that it is stopping. Through libsystemd's
// sd_notify where the build has it; elsewhere, and where no manager listens (no NOTIFY_SOCKET),
// every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

// True when the build can tell a service manager anything (built with libsystemd).
[[nodiscard]] bool ServiceNotifyBuiltIn();

// True when a service manager waits to be told (NOTIFY_SOCKET is set).
[[nodiscard]] bool ServiceManagerListens();

// The service manager's watchdog interval (WatchdogSec=) in milliseconds: the process must say
// it is alive more often than that. 0 when there is no watchdog for this process.
[[nodiscard]] std::int64_t ServiceWatchdogIntervalMs();

// READY=1 with `status` (a line of what the process does).
void NotifyServiceReady(const std::string& status);
// WATCHDOG=1.
void NotifyServiceAlive();
// STATUS=`status`.
void NotifyServiceStatus(const std::string& status);
// STOPPING=1.
void NotifyServiceStopping();

}  // namespace brisel
