/*
 * Takes the parsed options through to a netCDF file and an exit status. Metadata, station
 * position, file search and quality limits come first, since gathering the plan needs them; the
 * plan then supplies the pixel count, the sites and the positions for the later steps. Writing
 * starts only after every check has passed. Status 2 marks a failed step and 1 an export with no
 * entries or with mixed sites; otherwise the status of the gathering is returned.
 */
#include "inspect/export/export_modes.h"

#include <optional>
#include <string>
#include <vector>

#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_target.h"
#include "inspect/common/output_text.h"
#include "inspect/export/export_entries.h"
#include "inspect/export/export_metadata.h"
#include "inspect/export/netcdf_export.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_limits.h"
#include "inspect/quality/quality_modes.h"

namespace brisel {

namespace {

// Whether the entries of `plan` come from more than one site (MixedSitesText). Unless
// `allowed`, says so on standard error and returns 1; returns 0 otherwise.
[[nodiscard]] int TellSites(const ExportPlan& plan, bool allowed) {
  const std::string sites = MixedSitesText(plan);
  // An empty text means there is nothing mixed to tell; with `allowed` even a mixed plan passes
  // without a message.
  if (sites.empty() || allowed) {
    return 0;
  }
  Tell("the entries come from more than one site: " + sites +
       "; nothing written (--mixed-sites exports them together)");
  return 1;
}

// How the records' positions and the station's met, told on standard error once each: the
// entries whose records hold no position, and those whose records place them far from the
// station.
void TellPositions(const ExportPlan& plan, const InspectOptions& options,
                   const StationPlacement& station) {
  // Without solar angles the messages must not mention them, so the wording is chosen once for
  // both cases below.
  const bool solar = options.reading.sza != LongitudeSense::kNone;
  const std::string uses =
      solar ? "their solar angles and the geospatial bounds use " : "the geospatial bounds use ";
  if (plan.unplaced > 0) {
    const std::string count =
        CountOf(plan.unplaced, "entry's record holds", "entries' records hold");
    // Known() guards the dereferences of the station's position; without one, the entries stay in
    // the export but lose what depends on a place.
    if (station.Known()) {
      Tell(options.metadata, count + " no position (0\u00b0, 0\u00b0): " + uses + "the station's " +
                                 PositionText({*station.latitude, *station.longitudeEast}));
    } else {
      Tell(count + " no position (0\u00b0, 0\u00b0): " +
           (solar ? "they have no solar angles and " : "they ") +
           "are left out of the geospatial bounds (--metadata with latitude and longitude gives "
           "the station's)");
    }
  }
  // Here nothing tests the station or `firstApart`: a count above zero must come with both set, as
  // they are dereferenced.
  if (plan.apart > 0) {
    Tell(options.metadata,
         CountOf(plan.apart, "entry's record places it", "entries' records place them") +
             " farther than 0.01\u00b0 from the station's " +
             PositionText({*station.latitude, *station.longitudeEast}) + " (the first, " +
             plan.firstApartPlace + ", at " + PositionText(*plan.firstApart) + "): " + uses +
             (station.always ? "the station's, as --position station asks"
                             : "the records' (--position station: the station's)"));
  }
}

// The daily files the command line names, the output left out of the walks. Returns 0, or 2
// when a path could not be examined (said on standard error).
[[nodiscard]] int FindExportedFiles(const InspectOptions& options, const OutputTarget& target,
                                    std::vector<std::string>& files) {
  bool unreadable = false;
  for (const std::string& path : options.paths) {
    // The call stands on the right of |=, which does not short-circuit, so later paths are still
    // searched after one fails and a single run can report them all.
    unreadable |= FindDailyFiles(path, files, LeftOutOfWalks(target)) != 0;
  }
  return unreadable ? 2 : 0;
}

}  // namespace

int RunNetcdfExport(const InspectOptions& options, const char* version) {
  if (!NetcdfAvailable()) {
    Tell(options.output,
         "this Brisel_Inspect was built without netCDF, so it cannot write netCDF files");
    return 2;
  }
  StationMetadata metadata;
  EntryReading reading;
  // The order matters: the station's position must be loaded before the reading is resolved
  // against it. The second call runs even without a metadata file, so that a request for the
  // station's position can still be refused.
  if ((!options.metadata.empty() && LoadMetadata(options.metadata, metadata) != 0) ||
      ReadingWithStation(options.reading, metadata, reading) != 0) {
    return 2;
  }
  // Made before the search, which needs the target to leave the output out of its walks.
  const OutputTarget target = TargetOf(options.output, OutputKind::kNetcdf);
  std::vector<std::string> files;
  QualityLimits limits;
  // Without a limits file the default-constructed limits stay in force.
  if (FindExportedFiles(options, target, files) != 0 ||
      (!options.qualityLimits.empty() && LoadQualityLimits(options.qualityLimits, limits) != 0)) {
    return 2;
  }
  QualityJudge judge(limits, QualityReadingOf(reading));
  ExportPlan plan;
  const int gathered = GatherExport(files, reading, true, judge, plan);
  // Only 2 stops here; another nonzero status is kept for the final return.
  if (gathered == 2 || CheckOutputTarget(target, files) != 0) {
    return 2;
  }
  std::optional<WavelengthCalibration> wavelengths;
  // emplace() runs only when the option is given, so an unset optional tells the writer to define
  // no wavelength variable. This waits for the gathering because the calibration must match the
  // plan's pixel count.
  if (!options.wavelengths.empty() &&
      LoadWavelengths(options.wavelengths, plan.pixelCount, wavelengths.emplace()) != 0) {
    return 2;
  }
  if (plan.rows.empty()) {
    Tell(options.output,
         std::string("no entry to export") +
             (files.empty() ? ": no daily file found" : " in the daily files given") +
             "; nothing written");
    return 1;
  }
  if (TellSites(plan, options.mixedSites) != 0) {
    return 1;
  }
  TellPositions(plan, options, reading.placement);
  const ExportInput input{options,     reading, plan,         metadata,
                          wavelengths, version, NowIsoText(), QualityLimitsText(limits)};
  // The writer is handed the temporary path, while its messages name the output the user asked
  // for. Its failure status of 1 does not become the exit status, which is 2 here.
  if (WriteOutputWith(target, [&](const std::string& temporary) {
        return WriteNetcdf(temporary, input);
      }) != 0) {
    return 2;
  }
  return gathered;
}

}  // namespace brisel
