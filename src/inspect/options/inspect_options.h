// Brisel_Inspect's command line: one table of its options, from which the parsing, the
// combinations each mode allows and the help text all come, and the options as parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/common/entry_selection.h"
#include "inspect/common/entry_time.h"

namespace brisel {

enum class InspectMode {
  kList,
  kCsv,
  kJson,
  kCheck,
  kSpectrum,
  kPlot,
  kOverview,
  kNetcdf,
  kDuplicates,
  kRepair,
  kRemoveDuplicates,
  kQuality,
  kQuicklook,
};

// The command line as parsed and checked.
struct InspectOptions {
  InspectMode mode = InspectMode::kList;
  bool help = false;
  bool version = false;
  EntryReading reading;               // --force, --sza, --utc-offset, --type, --from, --to
  std::vector<std::int64_t> entries;  // K of --spectrum or --plot
  std::string output;                 // -o, the file of --netcdf, the directory of --quicklook
  std::string metadata;               // --metadata FILE; "" when not given
  std::string wavelengths;            // --wavelengths FILE|c0,c1,...; "" when not given
  std::string qualityLimits;          // --quality-limits FILE; "" when not given
  bool mixedSites = false;            // --mixed-sites: an export may hold several sites
  std::string commandLine;            // the arguments joined by single spaces
  std::vector<std::string> paths;     // daily files and directories, in order
};

// Reads and checks the command line into `options`. A usage error prints
// "Brisel_Inspect: <problem>\n", the synopsis and a pointer to --help on standard error and
// returns 2; returns 0 otherwise (with help or version set, nothing else is checked).
[[nodiscard]] int ParseInspectOptions(int argc, char** argv, InspectOptions& options);

// The --help text: the synopsis, then every option of the table with what it does, the exit
// statuses, and a line on each rule that holds for every mode.
[[nodiscard]] std::string InspectHelpText();

}  // namespace brisel
