// Export of the entries of daily files into one netCDF-4 file (CF-1.8, ACDD-1.3) that xarray,
// netCDF4-python, Octave and MATLAB read as it is: a time axis sorted in UTC with its bounds,
// spectrum(time, pixel), the fields of kExportFields, text as character arrays, the station's
// coordinates and the dataset's attributes from a metadata file, a wavelength coordinate from a
// calibration, and the provenance of every input. docs/netcdf-layout.md is the layout.
#pragma once

namespace brisel {

// True when this build can write netCDF files.
bool NetcdfAvailable();

}  // namespace brisel
