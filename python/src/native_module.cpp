/*
 * When Python imports the extension, this makes an empty submodule per subject and passes it to
 * that subject's Bind function, which fills it in place.
 */
#include "native.h"

PYBIND11_MODULE(_native, module) {
  module.doc() =
      "Brisel's C++ code for the Python package: zen (the time and solar module), daily "
      "(daily files read under their locks), export (what Brisel_Inspect --netcdf exports), "
      "quality (the quality rule). "
      "The package's modules are the documented interface.";
  pybind11::module_ zen = module.def_submodule("zen", "The ZEN_ routines over NumPy arrays");
  brisel::python::BindZen(zen);
  pybind11::module_ daily = module.def_submodule("daily", "Daily files under their locks");
  brisel::python::BindDaily(daily);
  // The variable is called exported because export is a C++ keyword; Python still sees the
  // submodule as export.
  pybind11::module_ exported = module.def_submodule("export", "The export's table");
  brisel::python::BindExport(exported);
  pybind11::module_ quality = module.def_submodule("quality", "The quality rule of a day");
  brisel::python::BindQuality(quality);
}
