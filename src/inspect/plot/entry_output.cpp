// --spectrum, --plot and --overview: entries of one daily file, printed or drawn.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_target.h"
#include "inspect/common/output_text.h"
#include "inspect/common/spectrum_statistics.h"
#include "inspect/inspect_modes.h"
#include "inspect/listing/daily_listing.h"
#include "inspect/plot/day_overview.h"
#include "inspect/plot/spectrum_plot.h"

namespace brisel {

namespace {

// The one daily file of --spectrum, --plot or --overview, open and judged; `partly` set when
// only some of its entries are taken (it said so on standard error). Returns 0, or 2 after a
// message.
int OpenNamedFile(const InspectOptions& options, OpenedInput& input, bool& partly) {
  const std::string& path = options.paths[0];
  if (OpenInput(path, options.reading.force, input) != 0) {
    return 2;
  }
  if (!input.notDaily.empty()) {
    Tell(path, NotDailyText(input.notDaily));
    return 2;
  }
  partly = ReportPartlyTaken(path, input.reader.state);
  return 0;
}

// Reads entry `index` of the open file, with a message when it is not one of those taken.
int ReadNamedEntry(const OpenedInput& input, std::int64_t index, DailyEntry& entry) {
  const std::int64_t taken = CountedCompleteEntries(input.reader.state);
  const bool consistent = input.reader.state.condition == DailyCondition::kConsistent;
  if (index >= taken) {
    Tell(input.path, "no entry " + std::to_string(index) + ", the file holds " +
                         CountOf(taken, consistent ? "complete entry" : "counted complete entry",
                                 consistent ? "complete entries" : "counted complete entries"));
    return 2;
  }
  errno = 0;
  if (ReadDailyEntry(input.reader, index, entry) != 0) {
    Tell(input.path,
         "cannot read entry " + std::to_string(index) + ": " +
             ReasonText(errno, "the file ended before it, or its memory cannot be had"));
    return 2;
  }
  return 0;
}

// The one daily file of a picture, open, and its picture's output, checked: nothing is read of
// the entries before the output is known to be one that may be written. Returns 0, or 2.
int OpenForPicture(const InspectOptions& options, OpenedInput& input, bool& partly,
                   OutputTarget& target) {
  if (OpenNamedFile(options, input, partly) != 0) {
    return 2;
  }
  target = TargetOf(options.output, OutputKind::kSvg);
  return CheckOutputTarget(target, options.paths);
}

}  // namespace

int RunSpectrum(const InspectOptions& options) {
  OpenedInput input;
  bool partly = false;
  DailyEntry entry;
  if (OpenNamedFile(options, input, partly) != 0 ||
      ReadNamedEntry(input, options.entries[0], entry) != 0) {
    return 2;
  }
  const std::string csv = SpectrumCsv(entry.spectrum);
  std::fwrite(csv.data(), 1, csv.size(), stdout);
  return partly ? 1 : 0;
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
