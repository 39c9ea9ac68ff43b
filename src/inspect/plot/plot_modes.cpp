#include "inspect/plot/plot_modes.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/entry_time.h"
#include "inspect/common/input_files.h"
#include "inspect/common/output_target.h"
#include "inspect/common/spectrum_statistics.h"
#include "inspect/plot/day_overview.h"
#include "inspect/plot/spectrum_plot.h"

namespace brisel {

namespace {

// The one daily file of a picture, open, and its picture's output, checked: nothing is read of
// the entries before the output is known to be one that may be written. Returns 0, or 2.
[[nodiscard]] int OpenForPicture(const InspectOptions& options, OpenedInput& input, bool& partly,
                                 OutputTarget& target) {
  if (OpenNamedFile(options.paths[0], options.reading.force, input, partly) != 0) {
    return 2;
  }
  target = TargetOf(options.output, OutputKind::kSvg);
  return CheckOutputTarget(target, options.paths);
}

}  // namespace

int RunPlot(const InspectOptions& options) {
  OpenedInput input;
  bool partly = false;
  OutputTarget target;
  if (OpenForPicture(options, input, partly, target) != 0) {
    return 2;
  }
  std::vector<PlottedEntry> plotted;
  for (const std::int64_t index : options.entries) {
    DailyEntry entry;
    if (ReadNamedEntry(input, index, entry) != 0) {
      return 2;
    }
    plotted.push_back(PlottedEntry{index, entry.record, std::move(entry.spectrum)});
  }
  if (WriteOutput(target, EntriesPlotSvg(input.path, plotted)) != 0) {
    return 2;
  }
  return partly ? 1 : 0;
}

int RunOverview(const InspectOptions& options) {
  const EntryReading& reading = options.reading;
  OpenedInput input;
  bool partly = false;
  OutputTarget target;
  if (OpenForPicture(options, input, partly, target) != 0) {
    return 2;
  }
  std::vector<OverviewEntry> entries;
  DailyEntry entry;
  const std::int64_t taken = CountedCompleteEntries(input.reader.state);
  for (std::int64_t index = 0; index < taken; ++index) {
    if (ReadNamedEntry(input, index, entry) != 0) {
      return 2;
    }
    const std::optional<EntryTimes> times = TimesOf(entry.record, reading.utcOffset);
    if (!Selects(reading.selection, entry.record, times)) {
      continue;
    }
    OverviewEntry& shown = entries.emplace_back();
    shown.record = entry.record;
    shown.mean = StatisticsOf(entry.spectrum).mean;
    if (reading.sza != LongitudeSense::kNone && times) {
      const double zenith = SolarAnglesAt(entry.record, *times, reading.sza).zenith;
      if (std::isfinite(zenith)) {
        shown.solarZenith = zenith;
      }
    }
  }
  // With the sense of the longitudes known, the hours are those of the local solar day, as the
  // daily files are filed.
  OverviewOptions drawing;
  drawing.longitudeSense = reading.sza;
  drawing.clock =
      reading.sza != LongitudeSense::kNone ? OverviewClock::kLocalSolar : OverviewClock::kUtc;
  drawing.utcOffsetSeconds = reading.utcOffset.seconds;
  if (WriteOutput(target, DayOverviewSvg(input.path, entries, drawing)) != 0) {
    return 2;
  }
  return partly ? 1 : 0;
}

}  // namespace brisel
