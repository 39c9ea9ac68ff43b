// The pages of a station's quicklook site as HTML: the index with a calendar of the days, each
// coloured by the share of its entries that carry a quality flag, and a page a day. The pages
// are static: no script, no resource from outside the site's directory, one style sheet inside
// each page; every text from a file or a record is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/quality/quality_modes.h"
#include "inspect/quicklook/site_manifest.h"

namespace brisel {

// The classes of the calendar's colours by the share of flagged entries: "q0" none flagged,
// "q1" up to 5 %, "q2" up to 25 %, "q3" up to 50 %, "q4" more; "empty" for a day of no entry.
[[nodiscard]] const char* ShareClass(std::int64_t flagged, std::int64_t entries);

// The share of `flagged` in `entries` as "0 %", "0.4 %", "12 %"; "–" for no entries.
[[nodiscard]] std::string ShareText(std::int64_t flagged, std::int64_t entries);

// One representative spectrum of a day, as its page lists it.
struct ShownSpectrum {
  std::string roles;  // "first zenith", "brightest, last zenith", ...
  std::int64_t index = 0;
  SpectrumRecord record{};
};

// Everything a day's page shows.
struct DayPageFacts {
  std::string station;   // the site's title
  std::string date;      // "YYYY-MM-DD"
  std::string previous;  // the dates of the neighbouring days' pages; "" for none
  std::string next;
  std::string path;         // the daily file
  std::string state;        // StateText of the daily file, or why it could not be read
  bool read = true;         // the daily file was read: false leaves out all but its state
  std::int64_t length = 0;  // its bytes
  FileQuality quality;      // the entries shown, their flags and what was judged
  std::vector<ShownSpectrum> spectra;  // the representative spectra, in the plot's order
  std::string made;                    // when the page was made, "YYYY-MM-DDThh:mm:ssZ"
  std::string version;                 // of Brisel_Inspect
};

// The file names of a day's page and its pictures in the site's directory.
[[nodiscard]] std::string DayPageName(const std::string& date);
[[nodiscard]] std::string OverviewName(const std::string& date);
[[nodiscard]] std::string SpectraName(const std::string& date);

// The HTML of a day's page: links to the calendar and to the days before and after, the
// entries and flagged entries, the overview picture, the counts per measurement type, the
// counts per flag and the flagged entries (the first kListedFlagged of them), the
// representative spectra and the daily file's state.
[[nodiscard]] std::string DayPageHtml(const DayPageFacts& facts);

// Flagged entries a day's page lists at most.
inline constexpr std::size_t kListedFlagged = 500;

// The HTML of the index: the site's title, its latest day, and a calendar a month (the latest
// month first) of `days` (in the order of their dates), each day a link to its page with its
// number of entries and share of flagged ones.
[[nodiscard]] std::string IndexPageHtml(const std::string& station,
                                        const std::vector<SiteDay>& days, const std::string& made,
                                        const std::string& version);

}  // namespace brisel
