#include "inspect/options/inspect_options.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "inspect/common/operator_note.h"

namespace brisel {

namespace {

constexpr const char* kSynopsis =
    "Usage: Brisel_Inspect [--csv | --json] [SELECTION] [--utc-offset +HH:MM] [--sza east|west]\n"
    "                      FILE_OR_DIR...\n"
    "       Brisel_Inspect --check FILE_OR_DIR...\n"
    "       Brisel_Inspect --spectrum K FILE\n"
    "       Brisel_Inspect --plot K[,K...] FILE -o OUT.svg\n"
    "       Brisel_Inspect --overview [SELECTION] [--utc-offset +HH:MM] [--sza east|west] FILE\n"
    "                      -o OUT.svg\n"
    "       Brisel_Inspect --netcdf OUT.nc [SELECTION] [--utc-offset +HH:MM] [--sza east|west]\n"
    "                      [--metadata FILE [--position records|station]] [--mixed-sites]\n"
    "                      [--wavelengths FILE|C0,C1,...] FILE_OR_DIR...\n"
    "       Brisel_Inspect --quality [SELECTION] [--utc-offset +HH:MM] [--sza east|west]\n"
    "                      [--quality-limits FILE] FILE_OR_DIR...\n"
    "       Brisel_Inspect --quicklook DIR [SELECTION] [--utc-offset +HH:MM] [--sza east|west]\n"
    "                      [--metadata FILE [--position records|station]]\n"
    "                      [--quality-limits FILE] FILE_OR_DIR...\n"
    "       Brisel_Inspect --duplicates [SELECTION] [--utc-offset +HH:MM] FILE_OR_DIR...\n"
    "       Brisel_Inspect --repair [--force] FILE...\n"
    "       Brisel_Inspect --remove-duplicates [--force] FILE...\n"
    "       Brisel_Inspect --help | --version\n"
    "SELECTION is --type spectrum|zenith|dark|lamp|offset (repeatable), --from TIME, --to TIME.\n";

constexpr const char* kIntroduction =
    "\n"
    "Looks inside the daily files written by Brisel_Converter. A directory is walked for\n"
    "them: every regular file below it whose name neither begins with \".\" nor ends in\n"
    "\".bak\" (the copies --repair keeps) is taken for a daily file, in byte order of the\n"
    "names, subdirectories in their place in that order. A file named on the command line is\n"
    "taken whatever its name.\n"
    "\n"
    "  (no option)     for each file: its name, recordCount, pixelCount, length and state\n"
    "                  (consistent, damaged, or a tail beyond the counted entries), then one\n"
    "                  line per complete entry; entries the header does not count carry a *\n";

constexpr const char* kClosing =
    "\n"
    "Entries count from 0. Exposure and total time are in seconds, angles in degrees. Spectrum\n"
    "values are read as float32; minimum, maximum and mean leave NaN values out. Texts that are\n"
    "not UTF-8 are read as Latin-1; in JSON, values that are not finite are null. The records'\n"
    "times are taken as UTC unless --utc-offset says how far the station clock runs ahead of\n"
    "it; the ISO times of --csv and --json, --from, --to, --sza and --netcdf are UTC. A file\n"
    "is read under a shared lock and repaired under an exclusive one, so both wait while a\n"
    "conversion is appending to it.\n"
    "\n"
    "A file that does not look like a daily file (shorter than its 8-byte header, a pixel\n"
    "count below 1, a negative entry count, or a first record that is missing or not\n"
    "plausible) is listed as \"not a daily file (...)\" and never changed; --force takes one\n"
    "whose only fault is its first record. The exports and pictures (--csv, --json,\n"
    "--netcdf, --overview, --plot, --spectrum) take from a damaged file, or one with a tail,\n"
    "the counted entries it holds whole (--csv and --json also those beyond the count,\n"
    "marked), say so on standard error and end with status 1; the listing shows the state\n"
    "and every complete entry itself. An output (-o, --netcdf) is written through a hidden\n"
    "temporary beside it and never over one of the inputs, a daily file, a directory, or an\n"
    "existing file of another kind. Names on standard error have their control characters\n"
    "escaped (\\n, \\x1b).\n"
    "Options may be abbreviated while unambiguous; values go as --plot=0,1 or --plot 0,1.\n"
    "\n"
    "Exit status: 0 done (with --check: every file consistent); 1 a file not consistent\n"
    "(--check), not repaired (--repair, --remove-duplicates), duplicates found (--duplicates),\n"
    "an input that is not a daily file (listing, --csv, --json), an entry flagged\n"
    "(--quality, --quicklook), or entries left out (an export or picture of a damaged file\n"
    "or one with a tail, entries without a valid time, nothing selected); 2 a usage error, a\n"
    "path that cannot be read, or an output that cannot or may not be written.\n";

// Bits of the modes an option goes with.
constexpr unsigned Bit(InspectMode mode) { return 1u << static_cast<unsigned>(mode); }
constexpr unsigned kListings =
    Bit(InspectMode::kList) | Bit(InspectMode::kCsv) | Bit(InspectMode::kJson);
constexpr unsigned kJudged =
    Bit(InspectMode::kQuality) | Bit(InspectMode::kQuicklook);  // modes that show the flags
constexpr unsigned kSelecting = kListings | Bit(InspectMode::kOverview) |
                                Bit(InspectMode::kNetcdf) | Bit(InspectMode::kDuplicates) | kJudged;
constexpr unsigned kSolar =
    kListings | Bit(InspectMode::kOverview) | Bit(InspectMode::kNetcdf) | kJudged;
constexpr unsigned kFlagged =
    Bit(InspectMode::kCsv) | Bit(InspectMode::kJson) | Bit(InspectMode::kNetcdf) | kJudged;
constexpr unsigned kPictures = Bit(InspectMode::kPlot) | Bit(InspectMode::kOverview);
constexpr unsigned kAnyMode = ~0u;

[[nodiscard]] int UsageError(const std::string& problem) {
  Tell(problem);
  std::fprintf(stderr, "%sTry 'Brisel_Inspect --help' for more.\n", kSynopsis);
  return 2;
}

// An entry index: decimal digits only, within int64.
[[nodiscard]] bool ParseIndex(std::string_view text, std::int64_t& index) {
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  return error == std::errc() && end == text.data() + text.size();
}

// "K" or "K,K,...".
[[nodiscard]] bool ParseIndexList(std::string_view text, std::vector<std::int64_t>& indices) {
  while (true) {
    const std::size_t comma = text.find(',');
    std::int64_t index = 0;
    if (!ParseIndex(text.substr(0, comma), index)) {
      return false;
    }
    indices.push_back(index);
    if (comma == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(comma + 1);
  }
}

// What an option does with its value (nullptr for one that takes none), as "--name" says it
// in a message. Returns 0, or 2 after a usage error.
using ApplyOption = int (*)(const std::string& name, const char* value, InspectOptions& options);

[[nodiscard]] int TakeEntry(const std::string& name, const char* value, InspectOptions& options) {
  return ParseIndex(value, options.entries.emplace_back())
             ? 0
             : UsageError(name + " takes an entry number K, not '" + value + "'");
}

[[nodiscard]] int TakeEntries(const std::string& name, const char* value, InspectOptions& options) {
  return ParseIndexList(value, options.entries)
             ? 0
             : UsageError(name + " takes entry numbers K[,K...], not '" + value + "'");
}

[[nodiscard]] int SetOutput(const std::string&, const char* value, InspectOptions& options) {
  options.output = value;
  return 0;
}

// The directory of --quicklook: an empty name would read as the option not given.
[[nodiscard]] int SetSite(const std::string& name, const char* value, InspectOptions& options) {
  if (*value == '\0') {
    return UsageError(name + " takes a directory, not an empty name");
  }
  options.output = value;
  return 0;
}

[[nodiscard]] int SetQualityLimits(const std::string& name, const char* value,
                                   InspectOptions& options) {
  if (*value == '\0') {
    return UsageError(name + " takes a file, not an empty name");
  }
  options.qualityLimits = value;
  return 0;
}

[[nodiscard]] int AddTypes(const std::string& name, const char* value, InspectOptions& options) {
  return AddMeasurementTypes(value, options.reading.selection) == 0
             ? 0
             : UsageError(name + " takes spectrum, zenith, dark, lamp or offset, not '" + value +
                          "'");
}

[[nodiscard]] int SetTime(const std::string& name, const char* value,
                          std::optional<std::int64_t>& time) {
  std::int64_t seconds = 0;
  if (ParseIsoDateTime(value, seconds) != 0) {
    return UsageError(name + " takes an ISO 8601 date-time in UTC (2017-05-05, " +
                      "2017-05-05T06:30 or 2017-05-05T06:30:00), not '" + value + "'");
  }
  time = seconds;
  return 0;
}

[[nodiscard]] int SetFrom(const std::string& name, const char* value, InspectOptions& options) {
  return SetTime(name, value, options.reading.selection.from);
}

[[nodiscard]] int SetTo(const std::string& name, const char* value, InspectOptions& options) {
  return SetTime(name, value, options.reading.selection.to);
}

[[nodiscard]] int SetUtcOffset(const std::string& name, const char* value,
                               InspectOptions& options) {
  return ParseUtcOffset(value, options.reading.utcOffset) == 0
             ? 0
             : UsageError(name + " takes +HH:MM or -HH:MM (how far the station clock " +
                          "runs ahead of UTC), not '" + value + "'");
}

[[nodiscard]] int SetSza(const std::string& name, const char* value, InspectOptions& options) {
  if (std::string_view(value) == "east" || std::string_view(value) == "west") {
    options.reading.sza = value[0] == 'e' ? LongitudeSense::kEast : LongitudeSense::kWest;
    return 0;
  }
  return UsageError(name + " takes east or west (the sense of the records' longitudes), " +
                    "not '" + value + "'");
}

[[nodiscard]] int SetMetadata(const std::string& name, const char* value, InspectOptions& options) {
  if (*value == '\0') {  // an empty value would read as the option not given
    return UsageError(name + " takes a file, not an empty name");
  }
  options.metadata = value;
  return 0;
}

[[nodiscard]] int SetPosition(const std::string& name, const char* value, InspectOptions& options) {
  if (std::string_view(value) == "records" || std::string_view(value) == "station") {
    options.reading.placement.always = value[0] == 's';
    return 0;
  }
  return UsageError(name + " takes records or station (where the solar angles are seen from), " +
                    "not '" + value + "'");
}

[[nodiscard]] int SetMixedSites(const std::string&, const char*, InspectOptions& options) {
  options.mixedSites = true;
  return 0;
}

[[nodiscard]] int SetWavelengths(const std::string& name, const char* value,
                                 InspectOptions& options) {
  if (*value == '\0') {
    return UsageError(name + " takes a file or coefficients C0,C1,..., not an empty value");
  }
  options.wavelengths = value;
  return 0;
}

[[nodiscard]] int SetForce(const std::string&, const char*, InspectOptions& options) {
  options.reading.force = true;
  return 0;
}

[[nodiscard]] int SetHelp(const std::string&, const char*, InspectOptions& options) {
  options.help = true;
  return 0;
}

[[nodiscard]] int SetVersion(const std::string&, const char*, InspectOptions& options) {
  options.version = true;
  return 0;
}

// One option of the command line: its names, its value, the mode it selects or what it sets,
// the modes it goes with and its line in --help.
struct OptionRow {
  const char* name;                 // the long name, without "--"
  char letter;                      // the short name, or 0
  const char* value;                // the value's placeholder in --help; nullptr: takes none
  std::optional<InspectMode> mode;  // the mode it selects; none for a setting
  ApplyOption apply;                // what it does with its value; nullptr: nothing more
  unsigned modes;                   // the modes it goes with
  const char* help;                 // its description in --help; lines after the first go
                                    // under it
};

const OptionRow kOptionRows[] = {
    {"csv", 0, nullptr, InspectMode::kCsv, nullptr, kAnyMode,
     "the entries as CSV with a header row, one row per entry"},
    {"json", 0, nullptr, InspectMode::kJson, nullptr, kAnyMode,
     "a JSON array holding one object per file, with its entries"},
    {"check", 0, nullptr, InspectMode::kCheck, nullptr, kAnyMode,
     "print only the files that are not consistent"},
    {"spectrum", 0, "K", InspectMode::kSpectrum, TakeEntry, kAnyMode,
     "entry K's spectrum as CSV rows \"pixel,value\""},
    {"plot", 0, "K,...", InspectMode::kPlot, TakeEntries, kAnyMode,
     "entry K's spectrum as an SVG line plot; several K are overlaid"},
    {"overview", 0, nullptr, InspectMode::kOverview, nullptr, kAnyMode,
     "a day at a glance as SVG: the mean of each spectrum against the hour\n"
     "of the day (0 to 24, UTC, or with --sza local mean solar time), a mark\n"
     "and colour for each measurement type (a logarithmic axis when the\n"
     "means span two decades), and below it the viewing elevation of the\n"
     "spectra and zenith measurements; with --sza also the solar zenith\n"
     "angle, on a second axis, and the horizon"},
    {"netcdf", 0, "OUT.nc", InspectMode::kNetcdf, SetOutput, kAnyMode,
     "the entries of the files in one netCDF-4 file (CF-1.8, ACDD-1.3) that\n"
     "xarray, Octave and MATLAB read as it is: a time axis sorted in UTC,\n"
     "spectrum(time, pixel), the records' numbers and texts, the daily file\n"
     "and index of each entry; all files must have one pixel count. OUT.nc\n"
     "comes first and must end in .nc"},
    {"duplicates", 0, nullptr, InspectMode::kDuplicates, nullptr, kAnyMode,
     "list every entry byte-for-byte equal to an earlier entry of the same\n"
     "file: \"FILE: entry K equals entry J\"; status 1 when there is any"},
    {"repair", 0, nullptr, InspectMode::kRepair, nullptr, kAnyMode,
     "make a file that is not consistent consistent again: recordCount set\n"
     "to its complete entries and a partial tail cut, after its original bytes\n"
     "were copied to FILE.bak (refused when that exists); a consistent file\n"
     "is never touched"},
    {"remove-duplicates", 0, nullptr, InspectMode::kRemoveDuplicates, nullptr, kAnyMode,
     "keep the first copy of each entry, in order, after the file was\n"
     "copied to FILE.bak as --repair does; refused for a file that is not\n"
     "consistent (repair it first)"},
    {"quality", 0, nullptr, InspectMode::kQuality, nullptr, kAnyMode,
     "the quality flags of each file's entries: for every file its count of\n"
     "entries a flag, then the flagged entries with their flags; status 1\n"
     "when any entry is flagged"},
    {"quicklook", 0, "DIR", InspectMode::kQuicklook, SetSite, kAnyMode,
     "a station's quicklook site in DIR: index.html with a calendar of the\n"
     "days, and a page a day with its overview, counts, flags and spectra;\n"
     "static files only; a later run rewrites the pages of changed days"},
    {"output", 'o', "OUT.svg", std::nullopt, SetOutput, kPictures,
     "the file --plot or --overview writes"},
    {"type", 0, "TYPE", std::nullopt, AddTypes, kSelecting,
     "only entries of this measurement type (spectrum, zenith, dark, lamp,\n"
     "offset); repeatable, or a comma list"},
    {"from", 0, "TIME", std::nullopt, SetFrom, kSelecting,
     "only entries that start at or after TIME (ISO 8601 in UTC:\n"
     "2017-05-05, 2017-05-05T06:30 or 2017-05-05T06:30:00, a Z allowed)"},
    {"to", 0, "TIME", std::nullopt, SetTo, kSelecting, "only entries that start before TIME"},
    {"utc-offset", 0, "+HH:MM", std::nullopt, SetUtcOffset, kSelecting,
     "the station clock runs this far ahead of UTC (-05:00 behind it): the\n"
     "records' times are converted to UTC; without it they are taken as UTC"},
    {"sza", 0, "east|west", std::nullopt, SetSza, kSolar,
     "the solar zenith and azimuth angle (from north, clockwise) at the\n"
     "middle of each measurement, the longitudes read as positive toward the\n"
     "east or toward the west; without it no solar angle is written"},
    {"metadata", 0, "FILE", std::nullopt, SetMetadata,
     Bit(InspectMode::kNetcdf) | Bit(InspectMode::kQuicklook),
     "key=value lines of the station and the dataset (title, summary,\n"
     "institution, station_name, latitude, longitude, altitude, ...) for\n"
     "the export's attributes and the station's coordinates"},
    {"position", 0, "records|station", std::nullopt, SetPosition,
     Bit(InspectMode::kNetcdf) | Bit(InspectMode::kQuicklook),
     "where the solar angles are seen from when the records place the site\n"
     "farther than 0.01 degrees from the station of --metadata: the records'\n"
     "own positions (the default) or the station's; records that hold no\n"
     "position (0, 0) always take the station's"},
    {"mixed-sites", 0, nullptr, std::nullopt, SetMixedSites, Bit(InspectMode::kNetcdf),
     "export entries of more than one site (site names, or positions 0.01\n"
     "degrees apart) into one file; without it such an export is refused"},
    {"wavelengths", 0, "FILE|C0,...", std::nullopt, SetWavelengths, Bit(InspectMode::kNetcdf),
     "the wavelength of every pixel in nm, from a file of one value a line\n"
     "(lines beginning with ; or # skipped) or as polynomial coefficients in\n"
     "the pixel index; written as the wavelength coordinate"},
    {"quality-limits", 0, "FILE", std::nullopt, SetQualityLimits, kFlagged,
     "key=value lines of the quality flags' limits (saturation_level,\n"
     "dark_change, scan_elevations, ...), each replacing its default"},
    {"force", 0, nullptr, std::nullopt, SetForce, kAnyMode,
     "take a file whose first record looks implausible (a year outside 1900\n"
     "to 2200, a month or day out of range, an unknown measurement type)"},
    {"help", 'h', nullptr, std::nullopt, SetHelp, kAnyMode, "this text"},
    {"version", 0, nullptr, std::nullopt, SetVersion, kAnyMode, "the version"},
};

static_assert(std::size(kOptionRows) <= 32, "Given::options holds one bit per row");

const char* ModeName(InspectMode mode) {
  for (const OptionRow& row : kOptionRows) {
    if (row.mode == mode) {
      return row.name;
    }
  }
  return "";
}

// "the listing, --csv, --json and --netcdf" for the modes of `modes`.
std::string ModeList(unsigned modes) {
  std::vector<std::string> names;
  if ((modes & Bit(InspectMode::kList)) != 0) {
    names.emplace_back("the listing");
  }
  for (const OptionRow& row : kOptionRows) {
    if (row.mode && (modes & Bit(*row.mode)) != 0) {
      names.push_back(std::string("--") + row.name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// The getopt_long table of kOptionRows; `val` is the row's index.
const std::vector<option>& GetoptTable() {
  static const std::vector<option> table = [] {
    std::vector<option> options;
    for (std::size_t i = 0; i < std::size(kOptionRows); ++i) {
      const OptionRow& row = kOptionRows[i];
      options.push_back(option{row.name, row.value == nullptr ? no_argument : required_argument,
                               nullptr, static_cast<int>(i)});
    }
    options.push_back(option{nullptr, 0, nullptr, 0});
    return options;
  }();
  return table;
}

// The short options of the table, as getopt takes them (a leading ":" for missing values).
const std::string& ShortOptions() {
  static const std::string letters = [] {
    std::string text = ":";
    for (const OptionRow& row : kOptionRows) {
      if (row.letter != 0) {
        text += row.letter;
        text += row.value == nullptr ? "" : ":";
      }
    }
    return text;
  }();
  return letters;
}

// The option names that begin with the name in `argument` ("--name" or "--name=value").
std::vector<std::string> OptionsNamed(std::string_view argument) {
  argument.remove_prefix(argument.starts_with("--") ? 2 : 0);
  argument = argument.substr(0, argument.find('='));
  std::vector<std::string> names;
  for (const OptionRow& row : kOptionRows) {
    if (std::string_view(row.name).starts_with(argument)) {
      names.push_back(std::string("--") + row.name);
    }
  }
  return names;
}

// What getopt_long could not take: an unknown or ambiguous option, or one without its value.
[[nodiscard]] int OptionError(int result, const std::string& argument) {
  if (result == ':') {
    return UsageError(argument.substr(0, argument.find('=')) + " needs a value");
  }
  const std::vector<std::string> names = OptionsNamed(argument);
  if (argument.starts_with("--") && names.size() > 1) {
    std::string list;
    for (const std::string& name : names) {
      list += (list.empty() ? "" : ", ") + name;
    }
    return UsageError("ambiguous option " + argument + " (" + list + ")");
  }
  return UsageError("unknown option " + argument);
}

// Everything the command line gave, before the combinations are checked.
struct Given {
  bool mode = false;
  unsigned options = 0;  // bit i: kOptionRows[i] given
};

// An option of the table: a mode selects it, once, then every option applies its value.
[[nodiscard]] int ApplyRow(const OptionRow& row, const char* value, InspectOptions& options,
                           Given& given) {
  const std::string name = std::string("--") + row.name;
  if (row.mode) {
    if (given.mode) {
      return UsageError(name + ": one mode only (" + ModeList(~Bit(InspectMode::kList)) + ")");
    }
    given.mode = true;
    options.mode = *row.mode;
  }
  return row.apply == nullptr ? 0 : row.apply(name, value, options);
}

[[nodiscard]] bool EndsInNc(const std::string& name) {
  return name.size() > 3 && name[name.size() - 3] == '.' &&
         std::tolower(static_cast<unsigned char>(name[name.size() - 2])) == 'n' &&
         std::tolower(static_cast<unsigned char>(name[name.size() - 1])) == 'c';
}

// The combinations each mode allows.
[[nodiscard]] int CheckCombinations(const InspectOptions& options, const Given& given) {
  for (std::size_t i = 0; i < std::size(kOptionRows); ++i) {
    const OptionRow& row = kOptionRows[i];
    if ((given.options & (1u << i)) != 0 && (row.modes & Bit(options.mode)) == 0) {
      return UsageError(
          (row.letter != 0 ? std::string("-") + row.letter : std::string("--") + row.name) +
          " goes with " + ModeList(row.modes) + " only");
    }
  }
  const InspectMode mode = options.mode;
  if (mode == InspectMode::kNetcdf && !EndsInNc(options.output)) {
    return UsageError("--netcdf takes the file it writes first, a name ending in .nc: '" +
                      options.output + "' was taken for that file" +
                      (options.paths.empty()
                           ? std::string()
                           : " and '" + options.paths[0] + "' for the first daily file"));
  }
  if (options.paths.empty()) {
    return UsageError("no daily file or directory given");
  }
  const bool picture = mode == InspectMode::kPlot || mode == InspectMode::kOverview;
  const std::string name = std::string("--") + ModeName(mode);
  if ((mode == InspectMode::kSpectrum || picture) && options.paths.size() != 1) {
    return UsageError(name + " takes exactly one daily file");
  }
  if (picture && options.output.empty()) {
    return UsageError(name + " needs -o OUT.svg");
  }
  const EntrySelection& s = options.reading.selection;
  if (s.from && s.to && *s.from >= *s.to) {
    return UsageError("--from " + IsoText(*s.from) + " is not before --to " + IsoText(*s.to) +
                      ": no entry could be selected");
  }
  return 0;
}

}  // namespace

int ParseInspectOptions(int argc, char** argv, InspectOptions& options) {
  opterr = 0;  // the messages are this program's own
  optind = 0;  // a scan from the start, however often the command line is read
  Given given;
  while (true) {
    int index = -1;
    const int result =
        getopt_long(argc, argv, ShortOptions().c_str(), GetoptTable().data(), &index);
    if (result == -1) {
      break;
    }
    if (result == '?' || result == ':') {
      // A short option in a cluster leaves optind on its argument; a long one moves past it.
      const bool shortOption = optopt > 0 && optopt < 128 && std::isalnum(optopt) != 0;
      return OptionError(result, shortOption ? std::string("-") + static_cast<char>(optopt)
                                             : std::string(argv[optind - 1]));
    }
    std::size_t row = static_cast<std::size_t>(result);
    if (index < 0) {  // a short option: its row by its letter
      for (row = 0; row < std::size(kOptionRows) && kOptionRows[row].letter != result; ++row) {
      }
    }
    given.options |= 1u << row;
    const OptionRow& option = kOptionRows[row];
    if (ApplyRow(option, optarg, options, given) != 0) {
      return 2;
    }
  }
  for (int i = optind; i < argc; ++i) {
    options.paths.emplace_back(argv[i]);
  }
  for (int i = 0; i < argc; ++i) {
    options.commandLine += (i == 0 ? "" : " ") + std::string(argv[i]);
  }
  if (options.help || options.version) {
    return 0;
  }
  return CheckCombinations(options, given);
}

std::string InspectHelpText() {
  std::string text = std::string(kSynopsis) + kIntroduction;
  const std::string indent(18, ' ');
  for (const OptionRow& row : kOptionRows) {
    std::string head = "  ";
    head += row.letter != 0 && row.value != nullptr
                ? std::string("-") + row.letter + " " + row.value
                : std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
    text += head.size() < indent.size() ? head + std::string(indent.size() - head.size(), ' ')
                                        : head + "\n" + indent;
    std::string_view help = row.help;
    for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
      text += std::string(help.substr(0, end)) + "\n" + indent;
      help.remove_prefix(end + 1);
    }
    text += std::string(help) + "\n";
  }
  return text + kClosing;
}

}  // namespace brisel
