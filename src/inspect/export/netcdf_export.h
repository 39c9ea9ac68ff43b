// Export of the entries of daily files into one netCDF-4 file (CF-1.8, ACDD-1.3) that xarray,
// netCDF4-python, Octave and MATLAB read as it is: a time axis sorted in UTC with its bounds,
// spectrum(time, pixel), the fields of kExportFields, text as character arrays, the station's
// coordinates and the dataset's attributes from a metadata file, a wavelength coordinate from a
// calibration, and the provenance of every input. docs/netcdf-layout.md is the layout.
#pragma once

#include <optional>
#include <string>

#include "inspect/export/export_entries.h"
#include "inspect/export/export_metadata.h"
#include "inspect/options/inspect_options.h"

namespace brisel {

// Everything the file is written from.
struct ExportInput {
  const InspectOptions& options;
  const EntryReading& reading;  // options.reading with the station's position of the metadata
  const ExportPlan& plan;
  const StationMetadata& metadata;
  const std::optional<WavelengthCalibration>& wavelengths;
  std::string version;
  std::string created;        // date_created
  std::string qualityLimits;  // QualityLimitsText of the limits the flags were judged by
};

// True when this build can write netCDF files.
[[nodiscard]] bool NetcdfAvailable();

// Writes the whole export of `in` as the netCDF file `path`, reading every entry of in.plan
// again and checking that it is the one gathered. Returns 0, or 1 after a message on standard
// error (a build without netCDF says so).
[[nodiscard]] int WriteNetcdf(const std::string& path, const ExportInput& in);

}  // namespace brisel
