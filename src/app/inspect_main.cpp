// Brisel_Inspect: lists, checks, exports, plots and repairs the daily files that
// Brisel_Converter writes. Exit status: 0 when the work was done (for --check: every file is
// consistent), 1 when it was done with something the operator must know (a file not
// consistent or not repaired, duplicates found, entries left out), 2 for a usage error, a path
// that cannot be read or an output that cannot or may not be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "inspect/inspect_modes.h"
#include "inspect/options/inspect_options.h"
#include "platform/system_reason.h"

using brisel::InspectHelpText;
using brisel::InspectOptions;
using brisel::ParseInspectOptions;
using brisel::RunInspect;
using brisel::SetReasonProgramName;
using brisel::StandardOutputError;

int main(int argc, char** argv) {
  SetReasonProgramName("Brisel_Inspect");
  InspectOptions options;
  if (ParseInspectOptions(argc, argv, options) != 0) {
    return 2;
  }
  int status = 0;
  if (options.help) {
    std::fputs(InspectHelpText().c_str(), stdout);
  } else if (options.version) {
    std::printf("Brisel_Inspect %s\n", BRISEL_VERSION);
  } else {
    status = RunInspect(options, BRISEL_VERSION);
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // A flush before a line on standard error may have failed first and lost what it held.
    const int error = errno != 0 ? errno : StandardOutputError();
    std::fprintf(stderr, "Brisel_Inspect: cannot write to standard output%s%s\n",
                 error == 0 ? "" : ": ", error == 0 ? "" : std::strerror(error));
    return 2;
  }
  return status;
}
