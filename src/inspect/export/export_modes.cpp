#include "inspect/export/export_modes.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_target.h"
#include "inspect/export/export_entries.h"
#include "inspect/export/export_metadata.h"
#include "inspect/export/netcdf_export.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_limits.h"

namespace brisel {

namespace {

std::string NowIso() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

int RunNetcdfExport(const InspectOptions& options, const char* version) {
  if (!NetcdfAvailable()) {
    Tell(options.output,
         "this Brisel_Inspect was built without netCDF, so it cannot write netCDF files");
    return 2;
  }
  StationMetadata metadata;
  if (!options.metadata.empty() && LoadMetadata(options.metadata, metadata) != 0) {
    return 2;
  }
  const OutputTarget target = TargetOf(options.output, OutputKind::kNetcdf);
  std::vector<std::string> files;
  bool unreadable = false;
  for (const std::string& path : options.paths) {
    unreadable |= FindDailyFiles(path, files, LeftOutOfWalks(target)) != 0;
  }
  if (unreadable) {
    return 2;
  }
  QualityLimits limits;
  if (!options.qualityLimits.empty() && LoadQualityLimits(options.qualityLimits, limits) != 0) {
    return 2;
  }
  QualityJudge judge(limits, QualityReading{options.reading.utcOffset, options.reading.sza});
  ExportPlan plan;
  const int gathered = GatherExport(files, options.reading, true, judge, plan);
  if (gathered == 2 || CheckOutputTarget(target, files) != 0) {
    return 2;
  }
  std::optional<WavelengthCalibration> wavelengths;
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
  const ExportInput input{
      options, plan, metadata, wavelengths, version, NowIso(), QualityLimitsText(limits)};
  if (WriteOutputWith(target, [&](const std::string& temporary) {
        return WriteNetcdf(temporary, input);
      }) != 0) {
    return 2;
  }
  return gathered;
}

}  // namespace brisel
