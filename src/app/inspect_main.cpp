// Brisel_Inspect: lists, checks, exports, plots and repairs the daily files that
// Brisel_Converter writes. Exit status: 0 when the work was done (for --check: every file is
// consistent), 1 when --check found a file that is not consistent or --repair could not repair
// one, 2 for a usage error or a path that cannot be read.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/daily_listing.h"
#include "inspect/daily_repair.h"
#include "inspect/spectrum_plot.h"
#include "platform/files.h"
#include "record/daily_reader.h"

namespace {

// The project version, given by the build.
constexpr const char* kVersion = BRISEL_VERSION;

constexpr const char* kSynopsis =
    "Usage: Brisel_Inspect [--csv | --json] FILE_OR_DIR...\n"
    "       Brisel_Inspect --check FILE_OR_DIR...\n"
    "       Brisel_Inspect --spectrum K FILE\n"
    "       Brisel_Inspect --plot K[,K...] FILE -o OUT.svg\n"
    "       Brisel_Inspect --repair FILE...\n"
    "       Brisel_Inspect --help | --version\n";

constexpr const char* kDescription =
    "\n"
    "Looks inside the daily files written by Brisel_Converter. A directory is walked for\n"
    "them: every regular file below it whose name does not begin with \".\" is taken for a\n"
    "daily file, in byte order of the names, subdirectories in their place in that order.\n"
    "\n"
    "  (no option)     for each file: its name, recordCount, pixelCount, length and state\n"
    "                  (consistent, damaged, or a tail beyond the counted entries), then one\n"
    "                  line per complete entry; entries the header does not count carry a *\n"
    "  --csv           the entries as CSV with a header row, one row per entry\n"
    "  --json          a JSON array holding one object per file, with its entries\n"
    "  --check         print only the files that are not consistent\n"
    "  --spectrum K    entry K's spectrum as CSV rows \"pixel,value\"\n"
    "  --plot K,...    entry K's spectrum as an SVG line plot; several K are overlaid\n"
    "  -o OUT.svg      the file --plot writes\n"
    "  --repair        make a file that is not consistent consistent again: recordCount set\n"
    "                  to its complete entries and a partial tail cut, after its original bytes\n"
    "                  were copied to FILE.bak (refused when that exists); a consistent file\n"
    "                  is never touched\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Entries count from 0. Exposure and total time are in seconds, angles in degrees. Spectrum\n"
    "values are read as float32; minimum, maximum and mean leave NaN values out. Texts that are\n"
    "not UTF-8 are read as Latin-1; in JSON, values that are not finite are null. A file is\n"
    "read under a shared lock and repaired under an exclusive one, so both wait while a\n"
    "conversion is appending to it.\n"
    "\n"
    "Exit status: 0 done (with --check: every file consistent); 1 a file not consistent\n"
    "(--check) or not repaired (--repair); 2 a usage error or a path that cannot be read.\n";

enum class Mode { kList, kCsv, kJson, kCheck, kSpectrum, kPlot, kRepair };

struct Arguments {
  Mode mode = Mode::kList;
  bool modeGiven = false;
  bool help = false;
  bool version = false;
  std::vector<std::int64_t> entries;  // K of --spectrum or --plot
  std::string output;                 // -o
  bool outputGiven = false;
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

int SetMode(Arguments& arguments, Mode mode, const std::string& option) {
  if (arguments.modeGiven) {
    return UsageError(option +
                      ": one mode only (--csv, --json, --check, --spectrum, --plot, --repair)");
  }
  arguments.mode = mode;
  arguments.modeGiven = true;
  return 0;
}

// The value of an option that takes one, from the next argument.
int OptionValue(int argc, char** argv, int& i, std::string& value) {
  if (i + 1 >= argc) {
    return UsageError(std::string(argv[i]) + " needs a value");
  }
  value = argv[++i];
  return 0;
}

int ParseOption(int argc, char** argv, int& i, Arguments& arguments) {
  const std::string option = argv[i];
  std::string value;
  if (option == "--help" || option == "-h") {
    arguments.help = true;
  } else if (option == "--version") {
    arguments.version = true;
  } else if (option == "--csv") {
    return SetMode(arguments, Mode::kCsv, option);
  } else if (option == "--json") {
    return SetMode(arguments, Mode::kJson, option);
  } else if (option == "--check") {
    return SetMode(arguments, Mode::kCheck, option);
  } else if (option == "--repair") {
    return SetMode(arguments, Mode::kRepair, option);
  } else if (option == "--spectrum" || option == "--plot") {
    const Mode mode = option == "--plot" ? Mode::kPlot : Mode::kSpectrum;
    if (SetMode(arguments, mode, option) != 0 || OptionValue(argc, argv, i, value) != 0) {
      return 2;
    }
    const bool parsed = mode == Mode::kPlot ? ParseIndexList(value, arguments.entries)
                                            : ParseIndex(value, arguments.entries.emplace_back());
    if (!parsed) {
      return UsageError(option + " takes " +
                        (mode == Mode::kPlot ? "entry numbers K[,K...]" : "an entry number K") +
                        ", not '" + value + "'");
    }
  } else if (option == "-o" || option == "--output") {
    if (OptionValue(argc, argv, i, arguments.output) != 0) {
      return 2;
    }
    arguments.outputGiven = true;
  } else {
    return UsageError("unknown option " + option);
  }
  return 0;
}

int ParseArguments(int argc, char** argv, Arguments& arguments) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (ParseOption(argc, argv, i, arguments) != 0) {
        return 2;
      }
    } else {
      arguments.paths.emplace_back(argument);
    }
  }
  return 0;
}

// The combinations each mode allows.
int CheckArguments(const Arguments& arguments) {
  const Mode mode = arguments.mode;
  if (arguments.outputGiven && mode != Mode::kPlot) {
    return UsageError("-o goes with --plot only");
  }
  if (arguments.paths.empty()) {
    return UsageError("no daily file or directory given");
  }
  if ((mode == Mode::kSpectrum || mode == Mode::kPlot) && arguments.paths.size() != 1) {
    return UsageError(std::string(mode == Mode::kPlot ? "--plot" : "--spectrum") +
                      " takes exactly one daily file");
  }
  if (mode == Mode::kPlot && !arguments.outputGiven) {
    return UsageError("--plot needs -o OUT.svg");
  }
  return 0;
}

// Writes `text` to standard output; a failure shows in the final flush.
void Emit(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Opens one daily file named on the command line, with a message on standard error saying
// why it cannot be used. Returns 0 on success, 2 otherwise.
int OpenNamedFile(const std::string& path, DailyReader& reader) {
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
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot open this file for reading\n", path.c_str());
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

int RunListing(const Arguments& arguments) {
  bool unreadable = false;
  bool inconsistent = false;
  bool first = true;
  if (arguments.mode == Mode::kCsv) {
    Emit(CsvHeaderRow());
  } else if (arguments.mode == Mode::kJson) {
    Emit("[");
  }
  for (const std::string& path : arguments.paths) {
    std::vector<std::string> files;
    unreadable |= FindDailyFiles(path, files) != 0;
    for (const std::string& name : files) {
      InspectedFile file;
      if (InspectDailyFile(name, file) != 0) {
        unreadable = true;
        continue;
      }
      inconsistent |= !file.state.consistent;
      switch (arguments.mode) {
        case Mode::kCsv:
          Emit(CsvRows(file));
          break;
        case Mode::kJson:
          Emit((first ? "\n  " : ",\n  ") + JsonFileObject(file));
          break;
        case Mode::kCheck:
          if (!file.state.consistent) {
            Emit(CheckLine(file));
          }
          break;
        default: {
          // Built in two steps: one expression of a literal plus a string trips a false
          // overlap warning in optimised builds.
          std::string text = first ? std::string() : std::string("\n");
          text += ListingText(file);
          Emit(text);
        }
      }
      first = false;
    }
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
  if (OpenNamedFile(path, reader) != 0 ||
      ReadNamedEntry(path, reader, arguments.entries[0], entry) != 0) {
    return 2;
  }
  Emit(SpectrumCsv(entry.spectrum));
  return 0;
}

int RunPlot(const Arguments& arguments) {
  const std::string& path = arguments.paths[0];
  DailyReader reader;
  if (OpenNamedFile(path, reader) != 0) {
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
  const std::string svg = EntriesPlotSvg(path, plotted);
  FileHandle out(std::fopen(arguments.output.c_str(), "wb"));
  const bool written = out && std::fwrite(svg.data(), 1, svg.size(), out.get()) == svg.size();
  if (CloseWritten(std::move(out)) != 0 || !written) {
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot write the plot\n", arguments.output.c_str());
    return 2;
  }
  return 0;
}

int RunRepair(const Arguments& arguments) {
  int status = 0;
  for (const std::string& path : arguments.paths) {
    int result = 0;
    if (QueryPath(path) == PathKind::kDirectory) {
      std::fprintf(stderr, "Brisel_Inspect: %s: is a directory; --repair takes daily files\n",
                   path.c_str());
      result = 2;
    } else {
      result = RepairDailyFile(path);
    }
    status = std::max(status, result);
  }
  return status;
}

int Run(const Arguments& arguments) {
  switch (arguments.mode) {
    case Mode::kSpectrum:
      return RunSpectrum(arguments);
    case Mode::kPlot:
      return RunPlot(arguments);
    case Mode::kRepair:
      return RunRepair(arguments);
    default:
      return RunListing(arguments);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "Brisel_Inspect: cannot write to standard output\n");
    return 2;
  }
  return status;
}
