// The mode that keeps a station's quicklook site: --quicklook DIR, static pages a person reads
// each morning (see site_pages.h), made again only for the days whose daily file changed. It
// takes the parsed command line, writes the site, prints one line of what it did on standard
// output and its messages on standard error, and returns the exit status (see inspect_modes.h).
#pragma once

#include "inspect/options/inspect_options.h"

namespace brisel {

// The site's index page in its directory.
inline constexpr const char* kIndexName = "index.html";

// --quicklook DIR: the site of the daily files given, in DIR (made when missing, its parent
// existing), with `version` as the program's version. Every day given (by the date in its
// daily file's name) gets its page, made again when its daily file, the day before's daily
// file, its neighbours on the site or the options that shape the pages changed since the
// manifest says it was made; days of earlier runs that are not given stay as they are. Every
// file is written through a temporary in DIR and renamed, never over a daily file or an input.
// Status 1 when an entry of a day given is flagged, or a file given could not be used whole.
[[nodiscard]] int RunQuicklook(const InspectOptions& options, const char* version);

}  // namespace brisel
