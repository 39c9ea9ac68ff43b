// The watch: converts the files of an input directory as they arrive and settle, until a stop
// signal, after a first scan that converts what earlier runs left (the backlog). File events
// are hints; the record of converted inputs is the truth: every scan checks each file against
// it, and a file seen twice is appended once (skip converted). Where events cannot serve (a
// file system without them, the limit of watches reached) the watch polls; where they were lost
// (a queue overflow) it scans again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config.h"
#include "walk/walk.h"

namespace brisel {

struct WatchSettings {
  std::int64_t quietMs = CONFIG_WATCH_QUIET_MS;  // a file changed without a close is converted
                                                 // once its size and time held this long
  std::int64_t pollMs = CONFIG_WATCH_POLL_MS;    // polling, and looking for a lost input root
  std::int64_t summaryMs = 3600 * 1000;          // a summary on standard error at least this often
  std::int64_t rescanMs = 86400 * 1000;          // a scan against the record at least this often
  int threads = 1;                               // of the conversions
};

// What the watch tells a service manager: `ready` once, when the first scan is done and the
// files are watched, with a line of what is watched; `alive` at least every `aliveMs` while the
// watch works (never when 0), so that a watch that stalls is noticed; `status` with a line of
// what it is doing.
struct WatchNotices {
  std::function<void(const std::string& status)> ready;
  std::function<void()> alive;
  std::int64_t aliveMs = 0;
  std::function<void(const std::string& status)> status;
};

// Watches the input directory `inputRoot` and converts into `outputPath` with `config` (skip
// converted on) until a stop signal (SIGINT, SIGTERM, SIGHUP): the entry under way is finished,
// the record written, and the signal goes into `summary.stopSignal`. Each file converted prints
// on standard output what a walk prints for it; standard error says what the watch does
// (watching, polling and why, rescans and why, an input root that went and came back), a
// summary at least every `settings.summaryMs`, and a summary of the whole watch at its end.
// Returns 0 when stopped by a signal; 1 when the watch cannot start or go on (the record of
// converted inputs cannot be kept: said); 2 when the input is no directory (said).
[[nodiscard]] int WatchPath(const ConverterConfig& config, const std::string& inputRoot,
                            const std::string& outputPath, const WatchSettings& settings,
                            const WatchNotices& notices, WalkSummary& summary);

// For tests: summaries come every `ms` milliseconds from now on, whatever the settings say.
void SetWatchSummaryIntervalForTesting(std::int64_t ms);
// For tests and the soak: the session is renewed (with its scan against the record) every `ms`
// milliseconds instead of every day.
void SetWatchRenewIntervalForTesting(std::int64_t ms);

}  // namespace brisel
