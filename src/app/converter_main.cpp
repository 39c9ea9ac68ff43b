// Brisel_Converter: converts MFC binary or STD measurement files into daily files.
// Exit status: 2 when the usage screen is printed for unusable arguments or configuration, 1
// when the run printed a message, could not examine a path or could not write its standard
// output, 0 otherwise (--help, -h and --version included); 128 + the signal number when
// SIGINT, SIGTERM or SIGHUP stopped the run
// (it stops between two files, never inside an append). Standard error gets the system's
// reasons for failures, a line on a stop, and a summary line at the end of every walk.
// "--watch" (or "--watch=SECONDS", the quiet period) among the arguments watches the input
// directory instead: it converts the backlog, then each file as it settles, until a stop
// signal, whose 128 + number is then the status (a clean stop for the unit); 1 when it cannot
// watch or go on, 2 as above and for an input that is no directory.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/usage.h"
#include "config/config.h"
#include "platform/service_notify.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "walk/thread_count.h"
#include "walk/walk.h"
#include "walk/watch.h"

using brisel::InstallStopHandlers;
using brisel::PrintOperatorNote;
using brisel::PrintSystemReason;
using brisel::StandardOutputError;
using brisel::StopSignalName;
using brisel::SummaryText;
using brisel::WalkSummary;

namespace {

// Standard output is the run's log: when a write of it failed (a full disk under it, say), the
// log is incomplete and a successful status would not be true. Returns `status`, or 1 instead
// of 0 after such a failure, which standard error tells.
int WithOutputChecked(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) {
    return status;
  }
  const int reason = !flushed && error != 0 ? error : StandardOutputError();
  if (reason != 0) {
    PrintSystemReason("standard output", reason);
  } else {
    PrintOperatorNote("standard output: a write failed; the log printed there is incomplete");
  }
  return status == 0 ? 1 : status;
}

// "--watch" or "--watch=SECONDS" anywhere among the arguments (until "--"), taken out of them.
struct WatchOption {
  bool given = false;
  bool quietGiven = false;
  std::int32_t quietMs = 0;
};

// The arguments without the watch option, the program's name first. Returns 1 when the option
// holds no usable quiet period (said), else 0.
int TakeWatchOption(int argc, char** argv, std::vector<char*>& arguments, WatchOption& option) {
  arguments.assign(argv, argv + argc);
  for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
    if (std::strcmp(*it, "--") == 0) {
      arguments.erase(it);
      break;
    }
    if (std::strncmp(*it, "--watch", 7) != 0 || ((*it)[7] != '\0' && (*it)[7] != '=')) {
      continue;
    }
    option.given = true;
    if ((*it)[7] == '=') {
      if (!ParseWatchSeconds(*it + 8, 0, CONFIG_WATCH_QUIET_MAX_MS, option.quietMs)) {
        PrintOperatorNote(std::string(*it) +
                          ": the quiet period is a number of seconds from 0 to 3600");
        return 1;
      }
      option.quietGiven = true;
    }
    it = arguments.erase(it) - 1;
  }
  return 0;
}

// The watch of the input directory until a stop signal. A service manager that waits for it is
// told when the watch is ready and, for its watchdog, that it is alive.
int Watch(ConverterConfig& config, const std::string& input, const std::string& output,
          const WatchOption& option) {
  if (config.skipConverted == 0) {
    // The record of converted inputs is what a watch goes by, so that a file met twice, or
    // again after a restart, is appended once.
    config.skipConverted = 1;
    PrintOperatorNote(
        "--watch converts with \"skip converted=yes\", which the configuration does not set");
  }
  brisel::WatchSettings settings;
  settings.quietMs = option.quietGiven ? option.quietMs : config.watchQuietMs;
  settings.pollMs = config.watchPollMs;
  settings.threads = brisel::ConverterThreadCount();
  brisel::WatchNotices notices;
  const bool managed = brisel::ServiceManagerListens();
  if (managed) {
    if (!brisel::ServiceNotifyBuiltIn()) {
      PrintOperatorNote(
          "built without libsystemd: the service manager is not told that the watch is ready "
          "or alive");
    }
    notices.ready = brisel::NotifyServiceReady;
    notices.alive = brisel::NotifyServiceAlive;
    notices.aliveMs = brisel::ServiceWatchdogIntervalMs();
    notices.status = brisel::NotifyServiceStatus;
  }
  WalkSummary summary;
  const int watched = brisel::WatchPath(config, input, output, settings, notices, summary);
  if (managed) {
    brisel::NotifyServiceStopping();
  }
  if (summary.stopSignal != 0) {
    PrintOperatorNote(std::string("the watch was stopped by ") +
                      StopSignalName(summary.stopSignal) +
                      "; no daily file holds a partial entry; what was not converted yet is "
                      "converted when the watch starts again");
  }
  if (watched != 2) {
    PrintOperatorNote("the whole watch: " + SummaryText(summary));
  }
  if (summary.stopSignal != 0) {
    return 128 + summary.stopSignal;
  }
  return watched == 0 ? 1 : watched;
}

int Run(int argc, char** argv, const WatchOption& watch) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage();
    PrintHelpNotes();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Brisel_Converter %s\n", BRISEL_VERSION);
    return 0;
  }
  if (argc <= 3) {
    PrintUsage();
    return 2;
  }
  if (argc > 4) {
    PrintUsage();
    PrintOperatorNote(std::to_string(argc - 1) +
                      " arguments given, 3 expected (configuration file, input path, output "
                      "path); a shell pattern gives one argument per file: give the directory "
                      "instead");
    return 2;
  }
  InstallStopHandlers();
  ConverterConfig config;
  if (LoadConfig(argv[1], config) != 0) {
    PrintUsage();
    return 2;
  }
  if (watch.given) {
    return Watch(config, argv[2], argv[3], watch);
  }
  WalkSummary summary;
  const int walked = ProcessPath(config, argv[2], argv[3], summary);
  if (summary.stopSignal != 0) {
    // With skip converted on, the same command is the resume: saying to add the key would
    // send the operator looking for what is there already.
    PrintOperatorNote(std::string("interrupted by ") + StopSignalName(summary.stopSignal) +
                      " after " + std::to_string(summary.filesRead) +
                      (summary.filesRead == 1 ? " file" : " files") +
                      "; no daily file holds a partial entry; " +
                      (config.skipConverted != 0
                           ? "the next run of this command resumes it (\"skip converted=yes\" "
                             "is set), appending nothing twice"
                           : "to resume without duplicates run again with \"skip "
                             "converted=yes\" in the configuration"));
  }
  PrintOperatorNote(SummaryText(summary));
  if (summary.stopSignal != 0) {
    return 128 + summary.stopSignal;
  }
  return walked == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments;
  WatchOption watch;
  if (TakeWatchOption(argc, argv, arguments, watch) != 0) {
    PrintUsage();
    return WithOutputChecked(2);
  }
  if (watch.given) {
    return WithOutputChecked(Run(static_cast<int>(arguments.size()), arguments.data(), watch));
  }
  return WithOutputChecked(Run(argc, argv, watch));
}
