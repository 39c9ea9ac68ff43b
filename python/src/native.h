// The extension brisel._native: Brisel's own C++ code seen from Python, one submodule per
// subject. zen: the time and solar module over NumPy arrays. daily: daily files read under
// their shared locks (records in one pass, spectra by entry, only from the file first read).
// export: the table of exported variables, the times and the metadata and wavelength files, as
// Brisel_Inspect --netcdf has them. quality: the quality rule of a day's entries.
#pragma once

#include <pybind11/pybind11.h>

namespace brisel::python {

// Each fills its submodule with its functions, classes and constants.
void BindZen(pybind11::module_& module);
void BindDaily(pybind11::module_& module);
void BindExport(pybind11::module_& module);
void BindQuality(pybind11::module_& module);

}  // namespace brisel::python
