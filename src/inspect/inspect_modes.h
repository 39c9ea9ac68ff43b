// The modes of Brisel_Inspect, each in the module of what it reads or writes. Each takes the
// parsed command line, prints its output on standard output and its messages on standard
// error, and returns the exit status: 0 done, 1 done with something the operator must know
// (a file not consistent, entries left out, duplicates found), 2 a usage error, a path that
// cannot be read or an output that cannot or may not be written.
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// The listing, --csv, --json and --check (listing/daily_listing.cpp). --csv and --json,
// exports like the others, name a file that is damaged or has a tail on standard error
// (status 1); the listing shows the state and every entry itself.
int RunListing(const InspectOptions& options);

// --spectrum and --plot (plot/entry_output.cpp).
int RunSpectrum(const InspectOptions& options);
int RunPlot(const InspectOptions& options);

// --overview (plot/entry_output.cpp).
int RunOverview(const InspectOptions& options);

// --netcdf (export/netcdf_export.cpp).
int RunNetcdfExport(const InspectOptions& options, const char* version);

// --duplicates (repair/daily_duplicates.cpp).
int RunDuplicates(const InspectOptions& options);

// --repair and --remove-duplicates (repair/daily_repair.cpp).
int RunRepairs(const InspectOptions& options);

// The mode the options name.
int RunInspect(const InspectOptions& options, const char* version);

}  // namespace brisel
