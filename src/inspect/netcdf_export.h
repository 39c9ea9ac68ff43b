// Export of the entries of daily files into one netCDF-4 file following the CF conventions
// (1.8), for the tools that read time series of spectra (xarray, MATLAB, IDL, Panoply, ncview).
#pragma once

#include <string>
#include <vector>

#include "inspect/entry_time.h"

// What goes into an export, and how it is described.
struct NetcdfRequest {
  std::string output;              // the netCDF file to write (replaced when it exists)
  std::vector<std::string> files;  // daily files, in the order their entries go in
  LongitudeSense sza;              // kNone: no solar angles, and the longitude sense unsaid
  bool force;                      // as --force: a first record that looks wrong is taken
  std::string history;             // the command line, for the history attribute
  std::string source;              // the program and its version, for the source attribute
};

// True when this build can write netCDF files.
bool NetcdfAvailable();

// Writes every complete entry of the daily files of `request` into one netCDF-4 file:
// dimensions entry and pixel; spectrum(entry, pixel) as float32, deflated and chunked by entry;
// per entry the times, the measurement type, the record's numbers and texts, the daily file and
// the index in it, and with sza the solar zenith and azimuth angle at the middle of the
// measurement. Prints one message "Brisel_Inspect: ...\n" on standard error for every failure.
// Returns 0 when written; 2 when a file cannot be read or is not a daily file, the files differ
// in their pixel count (naming the first that differs), the output cannot be written (it is
// then removed), or the build has no netCDF.
int ExportNetcdf(const NetcdfRequest& request);
