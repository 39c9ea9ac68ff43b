// The modes that draw one daily file as an SVG picture: --plot and --overview. Each takes the
// parsed command line, writes the picture to -o, prints its messages on standard error and
// returns the exit status (see inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"
#include "inspect/plot/day_overview.h"

namespace brisel {

// The overview's entry of `record`, whose spectrum's mean is `mean`, as `reading` reads it:
// with --sza its solar zenith angle, and the record's position replaced by where the entry was
// measured when the station's is taken for it (PositionOf), so that the local solar time is
// that of the site too.
[[nodiscard]] OverviewEntry OverviewEntryOf(const SpectrumRecord& record, float mean,
                                            const EntryReading& reading);

// How the overview reads the entries under `reading`: with --sza on the local solar day at the
// records' longitude, as the daily files are filed, else in UTC.
[[nodiscard]] OverviewOptions OverviewOptionsOf(const EntryReading& reading);

// --plot: entries' spectra against the pixel index.
[[nodiscard]] int RunPlot(const InspectOptions& options);

// --overview: the day at a glance.
[[nodiscard]] int RunOverview(const InspectOptions& options);

}  // namespace brisel
