// The modes that look for duplicate entries and change daily files in place: --duplicates,
// --repair and --remove-duplicates. Each takes the parsed command line, prints what it found or
// did on standard output and its messages on standard error, and returns the exit status (see
// inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// --duplicates: every entry equal to an earlier one of its file, one line each.
[[nodiscard]] int RunDuplicates(const InspectOptions& options);

// --repair and --remove-duplicates, one file after the other; the status is the worst of them.
[[nodiscard]] int RunRepairs(const InspectOptions& options);

}  // namespace brisel
