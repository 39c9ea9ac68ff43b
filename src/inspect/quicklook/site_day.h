// One day of a quicklook site, read from its daily file: its entries judged by the quality
// rule, the day's overview, and the spectra that stand for the day (the first and last zenith
// measurements, the brightest and the darkest sky spectra).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inspect/common/entry_selection.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_modes.h"
#include "inspect/quicklook/site_pages.h"

namespace brisel {

// An entry that stands for the day: its place in a FileQuality's vectors and what it stands
// for ("first zenith", "brightest", or several of them, comma-separated).
struct Representative {
  std::size_t at;
  std::string roles;
};

// The entries of `quality` that stand for its day, each once, in the order first zenith, last
// zenith, brightest, darkest: the zenith measurements with the earliest and the latest start
// (under `offset`, those with a valid time), and of the spectra and zenith measurements (of
// every entry when there is none) the ones of the largest and smallest finite mean. Never fails.
[[nodiscard]] std::vector<Representative> RepresentativeEntries(const FileQuality& quality,
                                                                const UtcOffset& offset);

// A day as its page shows it.
struct SiteDayReading {
  DayPageFacts facts;       // all but station, date, previous, next, made and version
  std::string overviewSvg;  // the day's overview
  std::string spectraSvg;   // the representative spectra
  std::string site;         // the site text most of its entries' records give
};

// Reads the daily file `path` of the day `date` ("YYYY-MM-DD") under its shared lock into
// `day`: its counted complete entries judged with `judge` as one day, those `reading` selects
// shown. Returns 0; 1 after a line on standard error for a file that is not a daily file, or
// one that is damaged or has a tail (its counted complete entries taken); 2 after a line for a
// file or an entry that cannot be read. Where the file could not be read, day.facts.read is
// false and day.facts.state says why.
[[nodiscard]] int ReadSiteDay(const std::string& path, const std::string& date,
                              const EntryReading& reading, QualityJudge& judge,
                              SiteDayReading& day);

}  // namespace brisel
