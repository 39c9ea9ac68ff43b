// The manifest of a quicklook site: a small text file in the site's directory that says, for
// each day on the site, which daily file its page was made from and in what state that file
// and its neighbours were, so that a later run rewrites only the pages of days that changed and
// draws the calendar without reading the days it leaves alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"

namespace brisel {

// The manifest's name in the site's directory.
inline constexpr const char* kManifestName = "quicklook-manifest.txt";

// What the site keeps of one day.
struct SiteDay {
  std::string date;          // "YYYY-MM-DD": its page is <date>.html
  std::string path;          // the daily file, as given or found
  std::string stamp;         // FileStamp of the daily file when the page was made
  std::string before;        // FileStamp of the day before's daily file then; "-" for none
  std::string previous;      // the date of the page it links to as the day before; "" none
  std::string next;          // the same for the day after
  std::int64_t entries = 0;  // the entries its page shows
  std::int64_t flagged = 0;  // of those, the entries with a quality flag set
  bool consistent = true;    // the daily file was consistent
  std::string site;          // the site text most of its records give
};

// The site: how its pages were made, and its days in the order of their dates.
struct SiteManifest {
  std::string made;  // the options that shape the pages (QuicklookOptionsText)
  std::vector<SiteDay> days;
};

// What tells that a file changed since its page was made: its size, its modification and
// change times and its file number, as "size:modified:changed:inode".
[[nodiscard]] std::string FileStamp(const FileStatus& status);

// The text of `manifest`: a first line beginning with kManifestSignature, then a line of the
// options and one line a day, fields separated by tabs, texts with backslash, tab, CR and LF
// escaped.
[[nodiscard]] std::string ManifestText(const SiteManifest& manifest);

// Reads the manifest `text` into `manifest`. Returns 0, or 1 when the text is not a manifest
// this program wrote (`manifest` then empty). Prints nothing.
[[nodiscard]] int ParseManifest(std::string_view text, SiteManifest& manifest);

}  // namespace brisel
