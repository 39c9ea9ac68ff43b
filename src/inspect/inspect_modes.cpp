#include "inspect/inspect_modes.h"

namespace brisel {

int RunInspect(const InspectOptions& options, const char* version) {
  switch (options.mode) {
    case InspectMode::kSpectrum:
      return RunSpectrum(options);
    case InspectMode::kPlot:
      return RunPlot(options);
    case InspectMode::kOverview:
      return RunOverview(options);
    case InspectMode::kNetcdf:
      return RunNetcdfExport(options, version);
    case InspectMode::kDuplicates:
      return RunDuplicates(options);
    case InspectMode::kRepair:
    case InspectMode::kRemoveDuplicates:
      return RunRepairs(options);
    default:
      return RunListing(options);
  }
}

}  // namespace brisel
