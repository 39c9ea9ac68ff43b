// Brisel_Inspect: lists, checks, exports, plots and repairs the daily files that
// Brisel_Converter writes. Exit status: 0 when the work was done (for --check: every file is
// consistent), 1 when --check found a file that is not consistent or --repair could not repair
// one, 2 for a usage error or a path that cannot be read.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/daily_duplicates.h"
#include "inspect/daily_listing.h"
#include "inspect/daily_plausibility.h"
#include "inspect/daily_repair.h"
#include "inspect/day_overview.h"
#include "inspect/entry_time.h"
#include "inspect/netcdf_export.h"
#include "inspect/spectrum_plot.h"
#include "inspect/spectrum_statistics.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/system_reason.h"
#include "record/daily_reader.h"

using brisel::PathKind;
using brisel::PrintOperatorNote;
using brisel::QueryPath;
using brisel::SetReasonProgramName;
using brisel::WriteWholeFile;

namespace {

// The project version, given by the build.
constexpr const char* kVersion = BRISEL_VERSION;

constexpr const char* kSynopsis =
    "Usage: Brisel_Inspect [--csv | --json] FILE_OR_DIR...\n"
    "       Brisel_Inspect --check FILE_OR_DIR...\n"
    "       Brisel_Inspect --spectrum K FILE\n"
    "       Brisel_Inspect --plot K[,K...] FILE -o OUT.svg\n"
    "       Brisel_Inspect --overview [--sza east|west] FILE -o OUT.svg\n"
    "       Brisel_Inspect --repair [--force] FILE...\n"
    "       Brisel_Inspect --duplicates FILE_OR_DIR...\n"
    "       Brisel_Inspect --remove-duplicates [--force] FILE...\n"
    "       Brisel_Inspect --netcdf OUT.nc [--sza east|west] FILE_OR_DIR...\n"
    "       Brisel_Inspect --help | --version\n";

constexpr const char* kDescription =
    "\n"
    "Looks inside the daily files written by Brisel_Converter. A directory is walked for\n"
    "them: every regular file below it whose name neither begins with \".\" nor ends in\n"
    "\".bak\" (the copies --repair keeps) is taken for a daily file, in byte order of the\n"
    "names, subdirectories in their place in that order. A file named on the command line is\n"
    "taken whatever its name.\n"
    "\n"
    "  (no option)     for each file: its name, recordCount, pixelCount, length and state\n"
    "                  (consistent, damaged, or a tail beyond the counted entries), then one\n"
    "                  line per complete entry; entries the header does not count carry a *\n"
    "  --csv           the entries as CSV with a header row, one row per entry\n"
    "  --json          a JSON array holding one object per file, with its entries\n"
    "  --check         print only the files that are not consistent\n"
    "  --spectrum K    entry K's spectrum as CSV rows \"pixel,value\"\n"
    "  --plot K,...    entry K's spectrum as an SVG line plot; several K are overlaid\n"
    "  --overview      a day at a glance as SVG: the mean of each spectrum against the hour\n"
    "                  of the day (0 to 24, UTC, or with --sza local mean solar time), a mark\n"
    "                  and colour for each measurement type (a logarithmic axis when the\n"
    "                  means span two decades), and below it the viewing elevation of the\n"
    "                  spectra and zenith measurements; with --sza also the solar zenith\n"
    "                  angle, on a second axis, and the horizon\n"
    "  -o OUT.svg      the file --plot or --overview writes\n"
    "  --repair        make a file that is not consistent consistent again: recordCount set\n"
    "                  to its complete entries and a partial tail cut, after its original bytes\n"
    "                  were copied to FILE.bak (refused when that exists); a consistent file\n"
    "                  is never touched\n"
    "  --duplicates    list every entry byte-for-byte equal to an earlier entry of the same\n"
    "                  file: \"FILE: entry K equals entry J\"; status 1 when there is any\n"
    "  --remove-duplicates  keep the first copy of each entry, in order, after the file was\n"
    "                  copied to FILE.bak as --repair does; refused for a file that is not\n"
    "                  consistent (repair it first)\n"
    "  --netcdf OUT.nc every entry of the files in one netCDF-4 file (CF-1.8): spectrum(entry,\n"
    "                  pixel), times, type, the record's numbers and texts, the daily file\n"
    "                  and index of each entry; all files must have one pixel count\n"
    "  --sza east|west with the listing, --csv, --json, --netcdf and --overview: the solar\n"
    "                  zenith and azimuth angle (from north, clockwise) at the middle of each\n"
    "                  measurement, its times taken as universal time and the longitudes as\n"
    "                  positive toward the east or toward the west; without it nothing is\n"
    "                  assumed and no solar angle is written\n"
    "  --force         take a file whose first record looks implausible (a year outside 1900\n"
    "                  to 2200, a month or day out of range, an unknown measurement type)\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Entries count from 0. Exposure and total time are in seconds, angles in degrees. Spectrum\n"
    "values are read as float32; minimum, maximum and mean leave NaN values out. Texts that are\n"
    "not UTF-8 are read as Latin-1; in JSON, values that are not finite are null. A file is\n"
    "read under a shared lock and repaired under an exclusive one, so both wait while a\n"
    "conversion is appending to it.\n"
    "\n"
    "A file that does not look like a daily file (shorter than its 8-byte header, a pixel\n"
    "count below 1 or above 1048576, a negative entry count, or a first record that is not\n"
    "plausible) is listed as \"not a daily file (...)\" and never changed; --force takes one\n"
    "whose only fault is its first record.\n"
    "Options may be abbreviated while unambiguous; values go as --plot=0,1 or --plot 0,1.\n"
    "\n"
    "Exit status: 0 done (with --check: every file consistent); 1 a file not consistent\n"
    "(--check), not repaired (--repair, --remove-duplicates) or duplicates found\n"
    "(--duplicates); 2 a usage error or a path that cannot be read.\n";

enum class Mode {
  kList,
  kCsv,
  kJson,
  kCheck,
  kSpectrum,
  kPlot,
  kRepair,
  kDuplicates,
  kRemoveDuplicates,
  kNetcdf,
  kOverview
};

struct Arguments {
  Mode mode = Mode::kList;
  bool modeGiven = false;
  bool help = false;
  bool version = false;
  bool force = false;                          // --force
  LongitudeSense sza = LongitudeSense::kNone;  // --sza
  std::vector<std::int64_t> entries;           // K of --spectrum or --plot
  std::string output;                          // -o
  bool outputGiven = false;
  std::string netcdf;  // --netcdf OUT.nc
  std::string commandLine;
  std::vector<std::string> paths;
};

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "Brisel_Inspect: %s\n%sTry 'Brisel_Inspect --help' for more.\n",
               problem.c_str(), kSynopsis);
  return 2;
}

// An entry index: decimal digits only, within int64.
bool ParseIndex(std::string_view text, std::int64_t& index) {
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  return error == std::errc() && end == text.data() + text.size();
}

// "K" or "K,K,...".
bool ParseIndexList(std::string_view text, std::vector<std::int64_t>& indices) {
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

// The long options; `val` is the Mode for a mode option, else one of the letters below.
enum : int { kHelp = 'h', kOutput = 'o', kShowVersion = 256, kForce, kSza };
const option kOptions[] = {
    {"csv", no_argument, nullptr, static_cast<int>(Mode::kCsv)},
    {"json", no_argument, nullptr, static_cast<int>(Mode::kJson)},
    {"check", no_argument, nullptr, static_cast<int>(Mode::kCheck)},
    {"spectrum", required_argument, nullptr, static_cast<int>(Mode::kSpectrum)},
    {"plot", required_argument, nullptr, static_cast<int>(Mode::kPlot)},
    {"repair", no_argument, nullptr, static_cast<int>(Mode::kRepair)},
    {"duplicates", no_argument, nullptr, static_cast<int>(Mode::kDuplicates)},
    {"remove-duplicates", no_argument, nullptr, static_cast<int>(Mode::kRemoveDuplicates)},
    {"netcdf", required_argument, nullptr, static_cast<int>(Mode::kNetcdf)},
    {"overview", no_argument, nullptr, static_cast<int>(Mode::kOverview)},
    {"force", no_argument, nullptr, kForce},
    {"sza", required_argument, nullptr, kSza},
    {"output", required_argument, nullptr, kOutput},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kShowVersion},
    {nullptr, 0, nullptr, 0}};

// The option names that begin with the name in `argument` ("--name" or "--name=value").
std::vector<std::string> OptionsNamed(std::string_view argument) {
  argument.remove_prefix(argument.starts_with("--") ? 2 : 0);
  argument = argument.substr(0, argument.find('='));
  std::vector<std::string> names;
  for (const option& o : kOptions) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(argument)) {
      names.push_back(std::string("--") + o.name);
    }
  }
  return names;
}

int SetMode(Arguments& arguments, Mode mode, const std::string& option) {
  if (arguments.modeGiven) {
    return UsageError(option +
                      ": one mode only (--csv, --json, --check, --spectrum, --plot, --repair, "
                      "--duplicates, --remove-duplicates, --netcdf, --overview)");
  }
  arguments.mode = mode;
  arguments.modeGiven = true;
  return 0;
}

// The entry numbers of --spectrum or --plot.
int SetEntries(Arguments& arguments, Mode mode, const std::string& value) {
  const bool parsed = mode == Mode::kPlot ? ParseIndexList(value, arguments.entries)
                                          : ParseIndex(value, arguments.entries.emplace_back());
  if (!parsed) {
    return UsageError(std::string(mode == Mode::kPlot ? "--plot" : "--spectrum") + " takes " +
                      (mode == Mode::kPlot ? "entry numbers K[,K...]" : "an entry number K") +
                      ", not '" + value + "'");
  }
  return 0;
}

// What getopt_long could not take: an unknown or ambiguous option, or one without its value.
int OptionError(int result, const std::string& argument) {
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

int ParseArguments(int argc, char** argv, Arguments& arguments) {
  opterr = 0;  // the messages are this program's own
  while (true) {
    int index = -1;
    const int result = getopt_long(argc, argv, ":ho:", kOptions, &index);
    if (result == -1) {
      break;
    }
    if (result == '?' || result == ':') {
      // A short option in a cluster leaves optind on its argument; a long one moves past it.
      const bool shortOption = optopt > 0 && optopt < 128 && std::isalnum(optopt) != 0;
      return OptionError(result, shortOption ? std::string("-") + static_cast<char>(optopt)
                                             : std::string(argv[optind - 1]));
    }
    const std::string name = index >= 0 ? std::string("--") + kOptions[index].name
                                        : std::string("-") + static_cast<char>(result);
    switch (result) {
      case kHelp:
        arguments.help = true;
        break;
      case kShowVersion:
        arguments.version = true;
        break;
      case kForce:
        arguments.force = true;
        break;
      case kOutput:
        arguments.output = optarg;
        arguments.outputGiven = true;
        break;
      case kSza:
        if (std::string_view(optarg) == "east") {
          arguments.sza = LongitudeSense::kEast;
        } else if (std::string_view(optarg) == "west") {
          arguments.sza = LongitudeSense::kWest;
        } else {
          return UsageError(std::string("--sza takes east or west (the sense of the records' "
                                        "longitudes), not '") +
                            optarg + "'");
        }
        break;
      default: {
        const Mode mode = static_cast<Mode>(result);
        if (SetMode(arguments, mode, name) != 0) {
          return 2;
        }
        if ((mode == Mode::kSpectrum || mode == Mode::kPlot) &&
            SetEntries(arguments, mode, optarg) != 0) {
          return 2;
        }
        if (mode == Mode::kNetcdf) {
          arguments.netcdf = optarg;
        }
      }
    }
  }
  for (int i = optind; i < argc; ++i) {
    arguments.paths.emplace_back(argv[i]);
  }
  for (int i = 0; i < argc; ++i) {
    arguments.commandLine += (i == 0 ? "" : " ") + std::string(argv[i]);
  }
  return 0;
}

// The combinations each mode allows.
int CheckArguments(const Arguments& arguments) {
  const Mode mode = arguments.mode;
  const bool picture = mode == Mode::kPlot || mode == Mode::kOverview;
  if (arguments.outputGiven && !picture) {
    return UsageError("-o goes with --plot and --overview only");
  }
  const bool listing = mode == Mode::kList || mode == Mode::kCsv || mode == Mode::kJson;
  if (arguments.sza != LongitudeSense::kNone && !listing && mode != Mode::kNetcdf &&
      mode != Mode::kOverview) {
    return UsageError("--sza goes with the listing, --csv, --json, --netcdf and --overview only");
  }
  if (arguments.paths.empty()) {
    return UsageError("no daily file or directory given");
  }
  const std::string name = mode == Mode::kPlot       ? "--plot"
                           : mode == Mode::kOverview ? "--overview"
                                                     : "--spectrum";
  if ((mode == Mode::kSpectrum || picture) && arguments.paths.size() != 1) {
    return UsageError(name + " takes exactly one daily file");
  }
  if (picture && !arguments.outputGiven) {
    return UsageError(name + " needs -o OUT.svg");
  }
  return 0;
}

// Writes `text` to standard output; a failure shows in the final flush.
void Emit(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Opens one daily file named on the command line, with a message on standard error saying
// why it cannot be used: missing, a directory, not readable, or not a daily file. Returns 0 on
// success, 2 otherwise.
int OpenNamedFile(const std::string& path, bool force, DailyReader& reader) {
  switch (QueryPath(path)) {
    case PathKind::kMissing:
      std::fprintf(stderr, "Brisel_Inspect: %s: no such file\n", path.c_str());
      return 2;
    case PathKind::kDirectory:
      std::fprintf(stderr, "Brisel_Inspect: %s: is a directory, not a daily file\n", path.c_str());
      return 2;
    default:
      break;
  }
  if (OpenDailyReader(path, reader) != 0) {
    const int error = errno;
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot open this file for reading: %s\n",
                 path.c_str(), std::strerror(error));
    return 2;
  }
  std::string notDaily;
  if (JudgeDailyFile(reader.file, reader.state, force, notDaily) != 0) {
    const int error = errno;
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot read entry 0: %s\n", path.c_str(),
                 std::strerror(error));
    return 2;
  }
  if (!notDaily.empty()) {
    std::fprintf(stderr, "Brisel_Inspect: %s: %s\n", path.c_str(), NotDailyText(notDaily).c_str());
    return 2;
  }
  return 0;
}

// Reads entry `index` of the open file, with a message when it is not there.
int ReadNamedEntry(const std::string& path, const DailyReader& reader, std::int64_t index,
                   DailyEntry& entry) {
  if (index >= reader.state.completeEntries) {
    std::fprintf(stderr, "Brisel_Inspect: %s: no entry %lld, the file holds %lld complete %s\n",
                 path.c_str(), static_cast<long long>(index),
                 static_cast<long long>(reader.state.completeEntries),
                 reader.state.completeEntries == 1 ? "entry" : "entries");
    return 2;
  }
  if (ReadDailyEntry(reader, index, entry) != 0) {
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot read entry %lld\n", path.c_str(),
                 static_cast<long long>(index));
    return 2;
  }
  return 0;
}

// What one file contributes to the listing in the chosen mode.
std::string ListedText(const Arguments& arguments, const InspectedFile& file, bool first) {
  switch (arguments.mode) {
    case Mode::kCsv:
      return CsvRows(file);
    case Mode::kJson:
      return (first ? "\n  " : ",\n  ") + JsonFileObject(file);
    case Mode::kCheck:
      return IsConsistent(file) ? std::string() : CheckLine(file);
    default:
      // Built in two steps: one expression of a literal plus a string trips a false overlap
      // warning in optimised builds.
      std::string text = first ? std::string() : std::string("\n");
      text += ListingText(file);
      return text;
  }
}

// The daily files the paths name, in order; `unreadable` set when a path cannot be examined.
std::vector<std::string> NamedFiles(const Arguments& arguments, bool& unreadable) {
  std::vector<std::string> files;
  for (const std::string& path : arguments.paths) {
    unreadable |= FindDailyFiles(path, files) != 0;
  }
  return files;
}

int RunListing(const Arguments& arguments) {
  bool unreadable = false;
  bool inconsistent = false;
  bool first = true;
  if (arguments.mode == Mode::kCsv) {
    Emit(CsvHeaderRow(arguments.sza != LongitudeSense::kNone));
  } else if (arguments.mode == Mode::kJson) {
    Emit("[");
  }
  for (const std::string& name : NamedFiles(arguments, unreadable)) {
    InspectedFile file;
    if (InspectDailyFile(name, arguments.force, arguments.sza, file) != 0) {
      unreadable = true;
      continue;
    }
    inconsistent |= !IsConsistent(file);
    Emit(ListedText(arguments, file, first));
    first = false;
  }
  if (arguments.mode == Mode::kJson) {
    Emit(first ? "]\n" : "\n]\n");
  }
  if (unreadable) {
    return 2;
  }
  return arguments.mode == Mode::kCheck && inconsistent ? 1 : 0;
}

int RunSpectrum(const Arguments& arguments) {
  const std::string& path = arguments.paths[0];
  DailyReader reader;
  DailyEntry entry;
  if (OpenNamedFile(path, arguments.force, reader) != 0 ||
      ReadNamedEntry(path, reader, arguments.entries[0], entry) != 0) {
    return 2;
  }
  Emit(SpectrumCsv(entry.spectrum));
  return 0;
}

// Writes an output file whole, with the system's reason when it cannot. Returns 0 or 2.
int WriteOutput(const std::string& path, const std::string& bytes) {
  int error = 0;
  if (WriteWholeFile(path, bytes, error) != 0) {
    PrintOperatorNote("cannot write " + path + ": " + std::strerror(error));
    return 2;
  }
  return 0;
}

int RunPlot(const Arguments& arguments) {
  const std::string& path = arguments.paths[0];
  DailyReader reader;
  if (OpenNamedFile(path, arguments.force, reader) != 0) {
    return 2;
  }
  std::vector<PlottedEntry> plotted;
  for (const std::int64_t index : arguments.entries) {
    DailyEntry entry;
    if (ReadNamedEntry(path, reader, index, entry) != 0) {
      return 2;
    }
    plotted.push_back(PlottedEntry{index, entry.record, std::move(entry.spectrum)});
  }
  return WriteOutput(arguments.output, EntriesPlotSvg(path, plotted));
}

int RunOverview(const Arguments& arguments) {
  const std::string& path = arguments.paths[0];
  DailyReader reader;
  if (OpenNamedFile(path, arguments.force, reader) != 0) {
    return 2;
  }
  std::vector<OverviewEntry> entries;
  DailyEntry entry;
  for (std::int64_t index = 0; index < reader.state.completeEntries; ++index) {
    if (ReadNamedEntry(path, reader, index, entry) != 0) {
      return 2;
    }
    OverviewEntry& shown = entries.emplace_back();
    shown.record = entry.record;
    shown.mean = StatisticsOf(entry.spectrum).mean;
    if (arguments.sza != LongitudeSense::kNone) {
      shown.solarZenith = SolarAnglesOf(entry.record, arguments.sza).zenith;
    }
  }
  // With the sense of the longitudes known, the hours are those of the local solar day, as the
  // daily files are filed.
  OverviewOptions options;
  options.longitudeSense = arguments.sza;
  options.clock =
      arguments.sza != LongitudeSense::kNone ? OverviewClock::kLocalSolar : OverviewClock::kUtc;
  return WriteOutput(arguments.output, DayOverviewSvg(path, entries, options));
}

int RunDuplicates(const Arguments& arguments) {
  bool unreadable = false;
  bool found = false;
  for (const std::string& name : NamedFiles(arguments, unreadable)) {
    DailyReader reader;
    std::vector<DuplicateEntry> duplicates;
    if (OpenNamedFile(name, arguments.force, reader) != 0) {
      unreadable = true;
      continue;
    }
    if (FindDuplicates(reader.file, reader.state, duplicates) != 0) {
      std::fprintf(stderr, "Brisel_Inspect: %s: cannot read this file\n", name.c_str());
      unreadable = true;
      continue;
    }
    for (const DuplicateEntry& duplicate : duplicates) {
      Emit(name + ": entry " + std::to_string(duplicate.index) + " equals entry " +
           std::to_string(duplicate.firstIndex) + "\n");
    }
    found |= !duplicates.empty();
  }
  if (unreadable) {
    return 2;
  }
  return found ? 1 : 0;
}

// --repair and --remove-duplicates: each named file in turn, never a directory.
int RunChanges(const Arguments& arguments) {
  int status = 0;
  for (const std::string& path : arguments.paths) {
    int result = 0;
    if (QueryPath(path) == PathKind::kDirectory) {
      std::fprintf(stderr, "Brisel_Inspect: %s: is a directory; %s takes daily files\n",
                   path.c_str(),
                   arguments.mode == Mode::kRepair ? "--repair" : "--remove-duplicates");
      result = 2;
    } else if (arguments.mode == Mode::kRepair) {
      result = RepairDailyFile(path, arguments.force);
    } else {
      result = RemoveDuplicateEntries(path, arguments.force);
    }
    status = std::max(status, result);
  }
  return status;
}

int RunNetcdf(const Arguments& arguments) {
  bool unreadable = false;
  NetcdfRequest request{arguments.netcdf,      NamedFiles(arguments, unreadable),
                        arguments.sza,         arguments.force,
                        arguments.commandLine, std::string("Brisel_Inspect ") + kVersion};
  if (unreadable) {
    return 2;
  }
  return ExportNetcdf(request);
}

int Run(const Arguments& arguments) {
  switch (arguments.mode) {
    case Mode::kSpectrum:
      return RunSpectrum(arguments);
    case Mode::kPlot:
      return RunPlot(arguments);
    case Mode::kRepair:
    case Mode::kRemoveDuplicates:
      return RunChanges(arguments);
    case Mode::kDuplicates:
      return RunDuplicates(arguments);
    case Mode::kNetcdf:
      return RunNetcdf(arguments);
    case Mode::kOverview:
      return RunOverview(arguments);
    default:
      return RunListing(arguments);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetReasonProgramName("Brisel_Inspect");
  Arguments arguments;
  if (ParseArguments(argc, argv, arguments) != 0) {
    return 2;
  }
  if (arguments.help) {
    std::printf("%s%s", kSynopsis, kDescription);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (arguments.version) {
    std::printf("Brisel_Inspect %s\n", kVersion);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (CheckArguments(arguments) != 0) {
    return 2;
  }
  const int status = Run(arguments);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "Brisel_Inspect: cannot write to standard output%s%s\n",
                 error == 0 ? "" : ": ", error == 0 ? "" : std::strerror(error));
    return 2;
  }
  return status;
}
