/*
 * Draws entries of one daily file as an SVG picture, either the spectra of chosen entries or an
 * overview of the day. Both runs open the file and check the output first, then gather entries in
 * memory and write only once the last has been read, so a failed read ends with 2 before anything
 * is drawn. For the overview, the entries and the drawing options come from the same reading
 * options, so both use one longitude sense.
 */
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

OverviewEntry OverviewEntryOf(const SpectrumRecord& record, float mean,
                              const EntryReading& reading) {
  OverviewEntry shown{record, mean, std::nullopt};
  const std::optional<EntryTimes> times = TimesOf(record, reading.utcOffset);
  // Without a longitude sense the record keeps its own coordinates and gets no solar zenith angle.
  if (reading.sza == LongitudeSense::kNone) {
    return shown;
  }
  if (const std::optional<SitePosition> site = PositionOf(record, reading.sza, reading.placement)) {
    const double east = site->longitudeEast;
    shown.record.latitude = static_cast<float>(site->latitude);
    // The drawing reads this longitude by the same sense again, so the eastward value goes back
    // into the record's own sign: 10 degrees east is stored as -10 under kWest.
    shown.record.longitude =
        static_cast<float>(reading.sza == LongitudeSense::kWest ? -east : east);
  }
  if (times) {
    // Takes the untouched record, since `shown.record` may already hold the placed position,
    // narrowed to float.
    const double zenith = SolarAnglesAt(record, *times, reading.sza, reading.placement).zenith;
    if (std::isfinite(zenith)) {
      shown.solarZenith = zenith;
    }
  }
  return shown;
}

OverviewOptions OverviewOptionsOf(const EntryReading& reading) {
  OverviewOptions drawing;
  drawing.longitudeSense = reading.sza;
  // Clock and sense both follow `reading.sza`, so kLocalSolar is never paired with kNone.
  drawing.clock =
      reading.sza != LongitudeSense::kNone ? OverviewClock::kLocalSolar : OverviewClock::kUtc;
  drawing.utcOffsetSeconds = reading.utcOffset.seconds;
  return drawing;
}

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
    // The spectrum can be moved out because `entry` is new in each round. An index given twice is
    // read and plotted twice.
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
    if (!Selects(reading.selection, entry.record, TimesOf(entry.record, reading.utcOffset))) {
      continue;
    }
    entries.push_back(OverviewEntryOf(entry.record, StatisticsOf(entry.spectrum).mean, reading));
  }
  // With the sense of the longitudes known, the hours are those of the local solar day, as the
  // daily files are filed.
  const OverviewOptions drawing = OverviewOptionsOf(reading);
  if (WriteOutput(target, DayOverviewSvg(input.path, entries, drawing)) != 0) {
    return 2;
  }
  // 1 means the picture was written but the file's entries were only partly taken.
  return partly ? 1 : 0;
}

}  // namespace brisel
