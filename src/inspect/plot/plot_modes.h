// The modes that draw one daily file as an SVG picture: --plot and --overview. Each takes the
// parsed command line, writes the picture to -o, prints its messages on standard error and
// returns the exit status (see inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// --plot: entries' spectra against the pixel index.
[[nodiscard]] int RunPlot(const InspectOptions& options);

// --overview: the day at a glance.
[[nodiscard]] int RunOverview(const InspectOptions& options);

}  // namespace brisel
