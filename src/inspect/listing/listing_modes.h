// The modes that write text about daily files on standard output: the listing, --csv, --json,
// --check and --spectrum. Each takes the parsed command line, prints its messages on standard
// error and returns the exit status (see inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// The listing, --csv, --json and --check. --csv and --json, exports like the others, name a
// file that is damaged or has a tail on standard error (status 1); the listing shows the state
// and every entry itself.
[[nodiscard]] int RunListing(const InspectOptions& options);

// --spectrum: one entry's spectrum as CSV.
[[nodiscard]] int RunSpectrum(const InspectOptions& options);

}  // namespace brisel
