// The modes of Brisel_Inspect and where each lives: one sub-room of src/inspect per product,
// named after the options that select it.
//   listing/  the listing, --csv, --json, --check, --spectrum
//   plot/     --plot, --overview
//   export/   --netcdf, with --metadata and --wavelengths
//   repair/   --repair, --remove-duplicates, --duplicates
//   quality/  --quality, and the flags every product shows
//   quicklook/ --quicklook, a station's site of pages made of the products
// Below them options/ (the command line) and common/ (reading daily files, selection, times,
// texts, messages, the output target), which every mode shares.
//
// Every mode takes the parsed command line, prints its output on standard output and its
// messages on standard error, and returns the exit status: 0 done, 1 done with something the
// operator must know (a file not consistent, entries left out, duplicates found), 2 a usage
// error, a path that cannot be read or an output that cannot or may not be written.
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// Runs the mode the options name with `version` as the program's version.
[[nodiscard]] int RunInspect(const InspectOptions& options, const char* version);

}  // namespace brisel
