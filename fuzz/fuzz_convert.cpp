// Fuzzes one whole conversion. The input is a configuration file, a NUL, then up to three input
// files separated by FUZZ_FILE_SEPARATOR. When the configuration loads and names a small
// detector, the files (one file as itself, several as a directory) are converted twice into a
// fresh output tree, so that the second run appends to daily files the first one made. After
// each run every file in the tree must be a daily file of the configured pixel count that
// passes the consistency check and holds sound entries (a binary input's spectrum unchanged), and
// a run without a message must have counted one entry per input file. The two runs are made
// once on one thread and once on FUZZ_THREADS threads, into the same output path: each run's
// result, what it printed on both streams and every byte of the tree after it must be the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "mfc/mfc_binary.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"
#include "record/record.h"
#include "walk/walk.h"

using brisel::DailyCondition;
using brisel::DailyEntrySize;
using brisel::DailyFileState;
using brisel::DailyReader;
using brisel::OpenDailyReader;

namespace {

inline constexpr std::string_view FUZZ_FILE_SEPARATOR = "@@next file@@";
inline constexpr std::size_t FUZZ_MAX_FILES = 3;
// Larger detectors add nothing the conversion does differently, only time.
inline constexpr std::int32_t FUZZ_MAX_DETECTOR = 4096;
// The thread count compared with one: more workers than files, so that reads finish out of order.
inline constexpr int FUZZ_THREADS = 4;

// Daily files are named from the configured prefix and extension; a "/" in either would let a
// fuzzed configuration write outside the scratch tree, so it becomes "_".
void KeepNamesInTree(char (&text)[CONFIG_TEXT_SIZE]) {
  for (char& c : text) {
    if (c == '/') {
      c = '_';
    }
  }
}

bool IsDailyFileName(const ConverterConfig& config, const std::string& name) {
  const std::string prefix = std::string(config.outputPrefix) + "_";
  const std::string suffix = "." + std::string(config.outputExtension);
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

bool IsMeasurementType(std::int32_t type) {
  return type == MEAS_SPECTRUM || type == MEAS_ZENITH || type == MEAS_DARK || type == MEAS_LAMP ||
         type == MEAS_OFFSET;
}

// The spectra a binary conversion may write: the stored values of every input file long enough
// to hold a header and `detectorSize` of them. The binary reader copies them unchanged.
std::vector<std::string_view> BinarySpectra(const std::vector<std::string_view>& files,
                                            std::int32_t detectorSize) {
  std::vector<std::string_view> spectra;
  if (detectorSize < 1) {
    return spectra;
  }
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(detectorSize);
  for (const std::string_view file : files) {
    if (file.size() >= MFC_HEADER_SIZE + bytes) {
      spectra.push_back(file.substr(MFC_HEADER_SIZE, bytes));
    }
  }
  return spectra;
}

// Checks the entries of a consistent daily file: each record names a known measurement type,
// keeps its texts terminated and its hundredths at 0, and in a binary conversion each spectrum
// is the stored spectrum of one of the input files.
void CheckEntries(const ConverterConfig& config, const std::string& path,
                  const std::vector<std::string_view>& binarySpectra) {
  const std::string bytes = fuzzsupport::ReadFile(path);
  const std::size_t entrySize = static_cast<std::size_t>(DailyEntrySize(config.detectorSize));
  for (std::size_t at = DAILY_HEADER_SIZE; at + entrySize <= bytes.size(); at += entrySize) {
    SpectrumRecord record;
    std::memcpy(&record, bytes.data() + at, sizeof record);
    if (!IsMeasurementType(record.measurementType)) {
      fuzzsupport::Fail("entry with an unknown measurement type in " + path);
    }
    if (!fuzzsupport::IsTerminated(record.infoText1) ||
        !fuzzsupport::IsTerminated(record.infoText2) || !fuzzsupport::IsTerminated(record.site) ||
        !fuzzsupport::IsTerminated(record.fileName)) {
      fuzzsupport::Fail("entry text without its NUL in " + path);
    }
    if (record.startTime.hundredths != 0 || record.endTime.hundredths != 0) {
      fuzzsupport::Fail("entry with hundredths of a second set in " + path);
    }
    if (config.stdFormat == 1) {
      continue;
    }
    const std::string_view spectrum =
        std::string_view(bytes).substr(at + sizeof record, entrySize - sizeof record);
    bool known = false;
    for (const std::string_view stored : binarySpectra) {
      known = known || stored == spectrum;
    }
    if (!known) {
      fuzzsupport::Fail("entry spectrum that no input file holds in " + path);
    }
  }
}

// Checks every file under `outputPath` and returns the entries they count together.
std::int64_t CheckOutputTree(const ConverterConfig& config, const std::string& outputPath,
                             const std::vector<std::string_view>& binarySpectra) {
  std::int64_t entries = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(outputPath, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      fuzzsupport::Fail("cannot list " + outputPath + ": " + error.message());
    }
    const std::string path = it->path().string();
    if (it->is_directory()) {
      if (it.depth() != 0) {
        fuzzsupport::Fail("directory below a year directory: " + path);
      }
      continue;
    }
    if (!it->is_regular_file() || it.depth() != 1 ||
        !IsDailyFileName(config, it->path().filename().string())) {
      fuzzsupport::Fail("output tree holds something other than daily files: " + path);
    }
    DailyReader reader;
    if (OpenDailyReader(path, reader) != 0) {
      fuzzsupport::Fail("daily file cannot be checked: " + path);
    }
    const DailyFileState& state = reader.state;
    if (state.condition != DailyCondition::kConsistent) {
      fuzzsupport::Fail("inconsistent daily file " + path + ": length " +
                        std::to_string(state.length) + ", " +
                        std::to_string(state.header.recordCount) + " entries of " +
                        std::to_string(state.header.pixelCount) + " pixels");
    }
    if (state.header.pixelCount != config.detectorSize) {
      fuzzsupport::Fail("daily file with another pixel count: " + path);
    }
    CheckEntries(config, path, binarySpectra);
    entries += state.header.recordCount;
  }
  if (error) {
    fuzzsupport::Fail("cannot list " + outputPath + ": " + error.message());
  }
  return entries;
}

// Writes the input files into a fresh directory and returns the path to convert: the one file
// itself, or the directory.
std::string PlaceInput(const std::vector<std::string_view>& files, const std::string& inputPath) {
  fuzzsupport::MakeEmptyDirectory(inputPath);
  for (std::size_t i = 0; i < files.size(); ++i) {
    fuzzsupport::WriteFile(inputPath + "/M000000" + std::to_string(i) + ".BIN", files[i]);
  }
  return files.size() == 1 ? inputPath + "/M0000000.BIN" : inputPath;
}

// Every file under `outputPath` and its bytes.
std::map<std::string, std::string> TreeBytes(const std::string& outputPath) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(outputPath, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      fuzzsupport::Fail("cannot list " + outputPath + ": " + error.message());
    }
    tree[it->path().string()] =
        it->is_regular_file() ? fuzzsupport::ReadFile(it->path().string()) : "directory";
  }
  return tree;
}

// What one conversion returned, what it printed on standard output and standard error, and the
// tree it left.
struct RunOutcome {
  int result;
  std::string printed;
  std::map<std::string, std::string> tree;
  std::vector<std::int64_t> counts;  // the summary's counts, its elapsed time aside
  bool operator==(const RunOutcome&) const = default;
};

// Runs ProcessPath on `threads` threads with descriptors 1 and 2 sent to a scratch file.
RunOutcome ConvertCaptured(const ConverterConfig& config, const std::string& input,
                           const std::string& outputPath, int threads,
                           const std::string& capturePath) {
  static_cast<void>(std::fflush(stdout));  // /dev/null: nothing of the run's is in it
  const int capture = ::open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  if (capture < 0 || savedOut < 0 || savedErr < 0 || ::dup2(capture, 1) < 0 ||
      ::dup2(capture, 2) < 0) {
    fuzzsupport::Fail("cannot capture the output of a conversion");
  }
  RunOutcome outcome;
  brisel::WalkSummary summary;
  outcome.result = brisel::ProcessPath(config, input, outputPath, threads, summary);
  outcome.counts = {summary.filesRead,        summary.entriesAppended,   summary.entriesSkipped,
                    summary.filesWithMessage, summary.dailyFilesTouched, summary.stopSignal};
  const bool flushed = std::fflush(stdout) == 0;
  if (::dup2(savedOut, 1) < 0 || ::dup2(savedErr, 2) < 0 || !flushed) {
    fuzzsupport::Fail("cannot put the standard streams back after a conversion");
  }
  ::close(savedOut);
  ::close(savedErr);
  ::close(capture);
  outcome.printed = fuzzsupport::ReadFile(capturePath);
  outcome.tree = TreeBytes(outputPath);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scratch = fuzzsupport::ScratchDirectory();
  static const std::string configPath = scratch + "/brisel.cfg";
  static const std::string inputPath = scratch + "/in";
  static const std::string outputPath = scratch + "/out";

  std::vector<std::string_view> parts =
      fuzzsupport::Split(fuzzsupport::AsText(data, size), std::string_view("\0", 1), 2);
  parts.resize(2);
  fuzzsupport::WriteFile(configPath, parts[0]);
  ConverterConfig config;
  int loaded = 0;
  {
    const fuzzsupport::QuietStderr quiet;
    loaded = LoadConfig(configPath, config);
  }
  if (loaded != 0 || config.detectorSize > FUZZ_MAX_DETECTOR) {
    return 0;
  }
  KeepNamesInTree(config.outputPrefix);
  KeepNamesInTree(config.outputExtension);

  const std::vector<std::string_view> files =
      fuzzsupport::Split(parts[1], FUZZ_FILE_SEPARATOR, FUZZ_MAX_FILES);
  const std::string input = PlaceInput(files, inputPath);
  const auto fileCount = static_cast<std::int64_t>(files.size());
  const std::vector<std::string_view> binarySpectra = BinarySpectra(files, config.detectorSize);
  std::vector<RunOutcome> oneThread;
  for (const int threads : {1, FUZZ_THREADS}) {
    fuzzsupport::MakeEmptyDirectory(outputPath);
    bool clean = true;
    for (std::int64_t run = 1; run <= 2; ++run) {
      const RunOutcome outcome =
          ConvertCaptured(config, input, outputPath, threads, scratch + "/printed");
      clean = outcome.result == 0 && clean;
      const std::int64_t entries = CheckOutputTree(config, outputPath, binarySpectra);
      if (clean && entries != run * fileCount) {
        fuzzsupport::Fail("runs without a message counted " + std::to_string(entries) +
                          " entries for " + std::to_string(run * fileCount) + " files read");
      }
      if (threads == 1) {
        oneThread.push_back(outcome);
      } else if (!(outcome == oneThread[static_cast<std::size_t>(run - 1)])) {
        fuzzsupport::Fail("run " + std::to_string(run) + " on " + std::to_string(threads) +
                          " threads differs from the run on one thread: it printed\n" +
                          outcome.printed + "\ninstead of\n" +
                          oneThread[static_cast<std::size_t>(run - 1)].printed);
      }
    }
  }
  fuzzsupport::RemoveTree(inputPath);
  fuzzsupport::RemoveTree(outputPath);
  return 0;
}
