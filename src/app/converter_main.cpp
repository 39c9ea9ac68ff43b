// Brisel_Converter: converts MFC binary or STD measurement files into daily files.
// Exit status: 2 when the usage screen is printed for unusable arguments or configuration, 1
// when the run printed a message, could not examine a path or could not write its standard
// output, 0 otherwise (--help, -h and --version included); 128 + the signal number when
// SIGINT, SIGTERM or SIGHUP stopped the run
// (it stops between two files, never inside an append). Standard error gets the system's
// reasons for failures, a line on a stop, and a summary line at the end of every walk.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/usage.h"
#include "config/config.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "walk/walk.h"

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

int Run(int argc, char** argv) {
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

int main(int argc, char** argv) { return WithOutputChecked(Run(argc, argv)); }
