/*
 * Turns one daily file into what its quicklook page shows. ReadSiteDay opens the file and has its
 * entries judged into a FileQuality; the site text, the overview picture and the representative
 * spectra are then derived from that, so judging must come first. The vectors of a FileQuality run
 * in parallel: one position finds an entry's record, statistics and index in the file. The spectra
 * themselves are not kept there, so DrawSpectra reads the chosen entries again through the same
 * open input.
 */
#include "inspect/quicklook/site_day.h"

#include <cerrno>
#include <cmath>
#include <map>
#include <optional>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"
#include "inspect/plot/day_overview.h"
#include "inspect/plot/plot_modes.h"
#include "inspect/plot/spectrum_plot.h"
#include "record/daily_reader.h"

namespace brisel {

namespace {

[[nodiscard]] bool LooksAtSky(const SpectrumRecord& record) {
  return record.measurementType == MEAS_SPECTRUM || record.measurementType == MEAS_ZENITH;
}

// Adds `role` to the representative at `at`, or a new one.
void AddRole(std::vector<Representative>& chosen, std::optional<std::size_t> at, const char* role) {
  // No entry took the role, as when no zenith measurement has a valid time.
  if (!at) {
    return;
  }
  for (Representative& representative : chosen) {
    // An entry already chosen gains the role instead of a second place, so it is read and drawn
    // once: a day of one valid zenith entry with a finite mean gives one curve, "first zenith,
    // last zenith, brightest, darkest".
    if (representative.at == *at) {
      representative.roles += std::string(", ") + role;
      return;
    }
  }
  chosen.push_back(Representative{*at, role});
}

// The site text most of the entries give (the first of equals), "" for none.
std::string CommonSite(const FileQuality& quality) {
  std::map<std::string, std::size_t> counts;
  std::string common;
  std::size_t most = 0;
  for (const SpectrumRecord& record : quality.records) {
    const std::string site = Utf8Text(FieldText(record.site));
    // On a tie the text that reached the top count first stays: records A, B, B, A give B.
    if (!site.empty() && ++counts[site] > most) {
      most = counts[site];
      common = site;
    }
  }
  return common;
}

// The overview of the entries shown, as --overview draws a day.
std::string OverviewOf(const std::string& path, const FileQuality& quality,
                       const EntryReading& reading) {
  std::vector<OverviewEntry> entries;
  for (std::size_t i = 0; i < quality.records.size(); ++i) {
    entries.push_back(OverviewEntryOf(quality.records[i], quality.statistics[i].mean, reading));
  }
  return DayOverviewSvg(path, entries, OverviewOptionsOf(reading));
}

// The representative spectra, read from the open `input`, into `day`. Returns 0, or 2 after a
// line on standard error when one cannot be read.
[[nodiscard]] int DrawSpectra(const OpenedInput& input, const std::string& date,
                              const EntryReading& reading, SiteDayReading& day) {
  const FileQuality& quality = day.facts.quality;
  std::vector<PlotCurve> curves;
  DailyEntry entry;
  for (const Representative& chosen : RepresentativeEntries(quality, reading.utcOffset)) {
    // The position among the selected entries is not the index in the file: with indices {4, 7},
    // position 1 reads entry 7.
    const std::int64_t index = quality.indices[chosen.at];
    // Cleared so that an errno left by an earlier call is not told as the reason.
    errno = 0;
    if (ReadDailyEntry(input.reader, index, entry) != 0) {
      Tell(input.path,
           "cannot read entry " + std::to_string(index) + ": " +
               ReasonText(errno, "the file ended before it, or its memory cannot be had"));
      return 2;
    }
    const SpectrumRecord& record = quality.records[chosen.at];
    day.facts.spectra.push_back(ShownSpectrum{chosen.roles, index, record});
    curves.push_back(PlotCurve{chosen.roles + ": entry " + std::to_string(index) + ", " +
                                   MeasurementTypeText(record.measurementType) + " at " +
                                   TimeText(record.startTime),
                               std::move(entry.spectrum)});
  }
  if (!curves.empty()) {
    day.spectraSvg = SpectrumPlotSvg("Representative spectra of " + date, input.path, curves);
  }
  return 0;
}

}  // namespace

std::vector<Representative> RepresentativeEntries(const FileQuality& quality,
                                                  const UtcOffset& offset) {
  std::optional<std::size_t> first, last, brightest, darkest;
  std::optional<std::int64_t> firstStart, lastStart;
  bool sky = false;
  // A pass of its own, since the loop below must know from its first entry whether other types are
  // to be passed over.
  for (const SpectrumRecord& record : quality.records) {
    sky |= LooksAtSky(record);
  }
  for (std::size_t i = 0; i < quality.records.size(); ++i) {
    const SpectrumRecord& record = quality.records[i];
    const std::optional<EntryTimes> times = TimesOf(record, offset);
    if (record.measurementType == MEAS_ZENITH && times) {
      // Of equal starts the first zenith keeps the earlier entry and the last takes the later one:
      // starts 10, 10, 20, 20 choose positions 0 and 3.
      if (!firstStart || times->start < *firstStart) {
        first = i;
        firstStart = times->start;
      }
      if (!lastStart || times->start >= *lastStart) {
        last = i;
        lastStart = times->start;
      }
    }
    const float mean = quality.statistics[i].mean;
    // A NaN taken as the first candidate would never be replaced, since comparisons with it are
    // false.
    if ((sky && !LooksAtSky(record)) || !std::isfinite(mean)) {
      continue;
    }
    brightest = !brightest || mean > quality.statistics[*brightest].mean ? i : *brightest;
    darkest = !darkest || mean < quality.statistics[*darkest].mean ? i : *darkest;
  }
  std::vector<Representative> chosen;
  AddRole(chosen, first, "first zenith");
  AddRole(chosen, last, "last zenith");
  AddRole(chosen, brightest, "brightest");
  AddRole(chosen, darkest, "darkest");
  return chosen;
}

int ReadSiteDay(const std::string& path, const std::string& date, const EntryReading& reading,
                QualityJudge& judge, SiteDayReading& day) {
  // Nothing of an earlier reading may remain, and facts.read stays false until the last step, so
  // each early return leaves a page that gives its state instead of pictures.
  day = SiteDayReading{};
  day.facts.path = path;
  day.facts.read = false;
  OpenedInput input;
  if (OpenInput(path, reading.force, input) != 0) {
    day.facts.state = "it cannot be opened (standard error of the run says why)";
    return 2;
  }
  day.facts.length = input.reader.state.length;
  if (!input.notDaily.empty()) {
    day.facts.state = NotDailyText(input.notDaily);
    Tell(path, day.facts.state);
    return 1;
  }
  const int status = ReportPartlyTaken(path, input.reader.state) ? 1 : 0;
  FileQuality& quality = day.facts.quality;
  quality.path = path;
  if (JudgeOpenedInput(input, reading, judge, quality) != 0) {
    day.facts.state = "an entry cannot be read (standard error of the run says why)";
    return 2;
  }
  day.facts.state = StateText(input.reader.state);
  day.site = CommonSite(quality);
  day.overviewSvg = OverviewOf(path, quality, reading);
  // DrawSpectra adds to facts.spectra as it goes but sets the picture only at its end, so a
  // failure at the third entry leaves two spectra without a picture; they are dropped.
  if (DrawSpectra(input, date, reading, day) != 0) {
    day.facts.spectra.clear();
    day.facts.state = "an entry cannot be read (standard error of the run says why)";
    return 2;
  }
  day.facts.read = true;
  return status;
}

}  // namespace brisel
