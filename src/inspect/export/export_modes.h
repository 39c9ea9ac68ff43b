// The mode that exports daily files: --netcdf, with --metadata and --wavelengths. It takes the
// parsed command line, writes the export, prints its messages on standard error and returns the
// exit status (see inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// --netcdf OUT.nc: the entries of the files given in one netCDF file, with `version` as the
// product's version.
[[nodiscard]] int RunNetcdfExport(const InspectOptions& options, const char* version);

}  // namespace brisel
