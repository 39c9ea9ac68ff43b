#include "inspect/listing/listing_modes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/listing/daily_listing.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_limits.h"
#include "inspect/quality/quality_modes.h"

namespace brisel {

namespace {

// Writes `text` to standard output; a failure shows in the final flush.
void Emit(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// What one file contributes to the listing in the chosen mode.
std::string ListedText(InspectMode mode, const InspectedFile& file, bool first) {
  switch (mode) {
    case InspectMode::kCsv:
      return CsvRows(file);
    case InspectMode::kJson:
      return (first ? "\n  " : ",\n  ") + JsonFileObject(file);
    case InspectMode::kCheck:
      return IsConsistent(file) ? std::string() : CheckLine(file);
    default:
      // Built in two steps: one expression of a literal plus a string trips a false overlap
      // warning in optimised builds.
      std::string text = first ? std::string() : std::string("\n");
      text += ListingText(file);
      return text;
  }
}

}  // namespace

int RunListing(const InspectOptions& options) {
  const InspectMode mode = options.mode;
  const EntryReading& reading = options.reading;
  QualityLimits limits;
  if (!options.qualityLimits.empty() && LoadQualityLimits(options.qualityLimits, limits) != 0) {
    return 2;
  }
  // The exports carry the quality flags; the listing and --check show structure only.
  const bool exported = mode == InspectMode::kCsv || mode == InspectMode::kJson;
  QualityJudge judge(limits, QualityReadingOf(reading));
  bool unreadable = false;
  bool inconsistent = false;
  bool noted = false;  // a file named on standard error: not a daily file, or taken in part
  if (mode == InspectMode::kCsv) {
    Emit(CsvHeaderRow(reading.sza != LongitudeSense::kNone));
  } else if (mode == InspectMode::kJson) {
    Emit("[");
  }
  bool first = true;
  for (const std::string& path : options.paths) {
    std::vector<std::string> files;
    unreadable |= FindDailyFiles(path, files) != 0;
    for (const std::string& name : files) {
      InspectedFile file;
      if (InspectDailyFile(name, reading, file, exported ? &judge : nullptr) != 0) {
        unreadable = true;
        continue;
      }
      inconsistent |= !IsConsistent(file);
      if (!file.notDaily.empty() && mode != InspectMode::kCheck) {
        // --check says it on standard output; the other listings would drop it unseen.
        Tell(name, NotDailyText(file.notDaily));
        noted = true;
      } else if (mode == InspectMode::kCsv || mode == InspectMode::kJson) {
        // The `counted` marks and the JSON state say it too, but an export is read by programs
        // that look at neither; the listing shows a person the state and every entry itself.
        noted |= ReportPartlyTaken(name, file.state, true);
      }
      Emit(ListedText(mode, file, first));
      first = false;
    }
  }
  if (mode == InspectMode::kJson) {
    Emit(first ? "]\n" : "\n]\n");
  }
  if (unreadable) {
    return 2;
  }
  return (mode == InspectMode::kCheck && inconsistent) || noted ? 1 : 0;
}

int RunSpectrum(const InspectOptions& options) {
  OpenedInput input;
  bool partly = false;
  DailyEntry entry;
  if (OpenNamedFile(options.paths[0], options.reading.force, input, partly) != 0 ||
      ReadNamedEntry(input, options.entries[0], entry) != 0) {
    return 2;
  }
  Emit(SpectrumCsv(entry.spectrum));
  return partly ? 1 : 0;
}

}  // namespace brisel
