// Converts the same trees on one thread and on eight (BRISEL_THREADS) and compares everything a
// user can see: standard output, standard error, the exit status, and every byte of every file
// left in the tree. Each fixture is built afresh, at the same path, before each run, so the two
// runs see the same listing order and the same paths in their messages. Every fixture is
// checked to print the message kinds it is there for, so that a comparison of two empty runs
// cannot pass for one of two full ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_preload.h"
#include "mfc/mfc_binary.h"
#include "record/daily_file.h"
#include "record/record.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Everything a run leaves to be seen.
struct Outcome {
  int status = -1;                           // exit status, -1 when it did not exit
  std::string output;                        // standard output
  std::string errors;                        // standard error
  std::map<std::string, std::string> files;  // every path under the fixture: its kind and bytes
};

// Kind, permission bits and content of every path under `root`, links not followed. The
// record of converted inputs that a skip-converted run keeps in ".brisel" holds file numbers
// and times, which differ between two copies of a fixture: only that it is there is compared.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (path.filename() == ".brisel") {
      it.disable_recursion_pending();
    }
    const std::string name = fs::relative(path, root).string();
    const fs::file_status status = it->symlink_status();
    const std::string mode = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      files[name] = "link " + fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      files[name] = "directory " + mode;
    } else if (fs::is_regular_file(status)) {
      files[name] = "file " + mode + " " + ReadFile(path.string());
    } else {
      files[name] = "other " + mode;
    }
  }
  return files;
}

// How the converter runs besides its thread count.
struct RunOptions {
  bool unprivileged = false;  // as nobody, so that file permissions apply to it
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child
  // Called with the child's process while it runs (a lock holder lets go, say).
  std::function<void(pid_t)> whileRunning;
  rlim_t processLimit = RLIM_INFINITY;     // RLIMIT_NPROC: processes and threads of its user
  rlim_t descriptorLimit = RLIM_INFINITY;  // RLIMIT_NOFILE: files open at once
  std::string program;                     // another converter to run, if not empty
};

RunOptions AsNobody() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

// The file the fault library writes its counts to, at the end of each run.
std::string FaultLog() {
  return fs::temp_directory_path().string() + "/brisel-faults-" + std::to_string(::getpid());
}

// A run under a listing that gives no entry kinds (DT_UNKNOWN).
RunOptions WithoutKinds() {
  RunOptions options;
  testsupport::PreloadedFaults faults;
  faults.noKinds = true;
  options.environment = testsupport::FaultEnvironment(faults, FaultLog());
  return options;
}

// A run under a listing that tells every entry whose name holds `text` a regular file, as when
// the entry was replaced by a link, a FIFO or another name of a file since it was listed.
RunOptions ListedAsRegular(const std::string& text) {
  RunOptions options;
  testsupport::PreloadedFaults faults;
  faults.listedRegular = text;
  options.environment = testsupport::FaultEnvironment(faults, FaultLog());
  return options;
}

// After runs with WithoutKinds or ListedAsRegular: checks that the fault library was in place,
// so that the runs did list as asked.
void ExpectListedWithoutKinds(const RunOptions& options) {
  if (options.environment.empty()) {
    return;
  }
  EXPECT_GT(testsupport::FaultCount(FaultLog(), "listed") +
                testsupport::FaultCount(FaultLog(), "regular"),
            0)
      << "the fault library was not in place";
  fs::remove(FaultLog());
}

RunOptions UnderFileSizeLimit(rlim_t limit) {
  RunOptions options;
  options.fileSizeLimit = limit;
  return options;
}

// Runs the converter with BRISEL_THREADS=`threads` and `arguments`, as `options` say (run as
// nobody, the converter is one that nobody can reach, see ExpectSameRuns). Its two streams go
// to files under `streams`. A run that has not ended after two minutes is killed (status -1):
// a run that waits for ever fails the comparison instead of hanging the test.
Outcome Convert(int threads, const std::vector<std::string>& arguments, const std::string& streams,
                const RunOptions& options) {
  const std::string converter = !options.program.empty() ? options.program
                                : options.unprivileged
                                    ? testsupport::ReachableByNobody(BRISEL_CONVERTER).path
                                    : BRISEL_CONVERTER;
  const std::string outputFile = streams + "/stdout";
  const std::string errorFile = streams + "/stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.processLimit != RLIM_INFINITY) {
      const rlimit limit{options.processLimit, options.processLimit};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    if (options.descriptorLimit != RLIM_INFINITY) {
      const rlimit limit{options.descriptorLimit, options.descriptorLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.unprivileged && testsupport::BecomeNobody() != 0) {
      ::_exit(125);
    }
    ::setenv("BRISEL_THREADS", std::to_string(threads).c_str(), 1);
    for (const auto& [name, value] : options.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::_exit(testsupport::ExecProgram(converter.c_str(), arguments));
  }
  if (options.whileRunning) {
    options.whileRunning(child);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
    }
    ::usleep(1000);
  }
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = ReadFile(outputFile);
  outcome.errors = ReadFile(errorFile);
  return outcome;
}

// A fixture: builds the input (and any output already there) under `root`, and returns the
// converter's arguments.
using Fixture = std::function<std::vector<std::string>(const std::string& root)>;

struct Comparison {
  Outcome one;    // BRISEL_THREADS=1
  Outcome eight;  // BRISEL_THREADS=8
};

Comparison RunBoth(const Fixture& fixture, const RunOptions& options) {
  TempDir dir;
  const std::string root = dir / "fixture";
  const std::string streams = dir / "streams";
  fs::create_directory(streams);
  Comparison comparison;
  for (Outcome* outcome : {&comparison.one, &comparison.eight}) {
    fs::create_directory(root);
    const std::vector<std::string> arguments = fixture(root);
    if (options.unprivileged) {
      testsupport::OpenToAll(dir.path());
    }
    *outcome = Convert(outcome == &comparison.one ? 1 : 8, arguments, streams, options);
    outcome->files = Snapshot(root);
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  return comparison;
}

// Standard error with the elapsed time of its summary line (", 0.123 s" at the end) left out,
// the one thing two runs may differ in.
std::string WithoutElapsedTime(const std::string& errors) {
  static const std::regex elapsed(", [0-9]+\\.[0-9]+ s\n");
  return std::regex_replace(errors, elapsed, ", (elapsed) s\n");
}

void ExpectSame(const Comparison& runs) {
  EXPECT_EQ(runs.eight.status, runs.one.status);
  EXPECT_EQ(runs.eight.output, runs.one.output);
  EXPECT_EQ(WithoutElapsedTime(runs.eight.errors), WithoutElapsedTime(runs.one.errors));
  EXPECT_EQ(runs.eight.files.size(), runs.one.files.size());
  for (const auto& [name, content] : runs.one.files) {
    const auto other = runs.eight.files.find(name);
    if (other == runs.eight.files.end()) {
      ADD_FAILURE() << name << " is missing after the run on eight threads";
    } else if (other->second != content) {
      ADD_FAILURE() << name << " differs after the run on eight threads";
    }
  }
}

// Compares the two runs of `fixture`, after checking that the one-thread run printed every
// text in `printed` and ended with `status`. Unprivileged runs are skipped, saying why, when
// nobody can reach neither the converter nor a copy of it.
void ExpectSameRuns(const Fixture& fixture, const std::vector<std::string>& printed, int status,
                    const RunOptions& options = {}) {
  if (options.unprivileged) {
    const testsupport::NobodyPath converter = testsupport::ReachableByNobody(BRISEL_CONVERTER);
    if (converter.path.empty()) {
      GTEST_SKIP() << converter.whyNot;
    }
  }
  const Comparison runs = RunBoth(fixture, options);
  EXPECT_EQ(runs.one.status, status) << runs.one.output << runs.one.errors;
  for (const std::string& text : printed) {
    EXPECT_NE((runs.one.output + runs.one.errors).find(text), std::string::npos)
        << "the fixture does not print \"" << text << "\":\n"
        << runs.one.output << runs.one.errors;
  }
  ExpectSame(runs);
}

void Generate(const std::string& directory, const std::string& options) {
  fs::create_directories(fs::path(directory).parent_path());
  const std::string command = std::string(BRISEL_MAKE_MFC) + " " + directory + " " + options;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string WriteConfig(const std::string& root, int pixels, bool std, const char* extra = "") {
  const std::string path = root + "/converter.cfg";
  WriteFile(path, "detector size=" + std::to_string(pixels) +
                      "\nMFC format (bin/std)=" + (std ? "std" : "bin") +
                      "\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n" +
                      "longitude=10.5\n" + extra);
  return path;
}

// The first regular file found under `directory`, in name order.
std::string FirstFile(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files.empty() ? std::string() : files.front();
}

// Copies of `source` cut to each of `lengths` (clamped to its size), as "cut<N><suffix>".
void WriteCuts(const std::string& source, const std::string& directory,
               const std::vector<std::size_t>& lengths, const std::string& suffix) {
  const std::string bytes = ReadFile(source);
  fs::create_directories(directory);
  for (const std::size_t length : lengths) {
    WriteFile(directory + "/cut" + std::to_string(length) + suffix,
              bytes.substr(0, std::min(length, bytes.size())));
  }
}

// The lengths at which the lines of `source` end, and one byte into each line.
std::vector<std::size_t> LineCuts(const std::string& source) {
  const std::string bytes = ReadFile(source);
  std::vector<std::size_t> lengths{0, 1};
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    lengths.push_back(at);
    lengths.push_back(at + 2);
  }
  return lengths;
}

// A binary measurement of 16 pixels with the given date text ("%d.%d.%d").
std::string BinaryMeasurement(const char* date, const char* name) {
  MfcBinaryHeader header{};
  header.lastPixelIndex = 15;
  std::memcpy(header.dateText, date, std::min(std::strlen(date), sizeof header.dateText));
  std::memcpy(header.startTimeText, "11:00:00", 8);
  std::memcpy(header.endTimeText, "11:00:30", 8);
  header.scans = 3;
  header.summedExposureTime = 1.5f;
  std::memcpy(header.measurementName, name, std::strlen(name));
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (int i = 0; i < 16; ++i) {
    const float value = 100.0f + static_cast<float>(i);
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return bytes;
}

// A daily file header of `pixels` pixels counting `entries`, with `tail` bytes after it.
std::string DailyHeader(std::int32_t entries, std::int32_t pixels, std::size_t tail = 0) {
  return testsupport::HeaderBytes(entries, pixels) + std::string(tail, '\x5a');
}

TEST(ParallelConversion, ShippedExamplesGiveTheSameRunOnEveryThreadCount) {
  for (const char* example : {"binary", "std"}) {
    SCOPED_TRACE(example);
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          fs::copy(std::string(BRISEL_EXAMPLES) + "/" + example, root + "/in",
                   fs::copy_options::recursive);
          fs::create_directory(root + "/out");
          return {std::string(BRISEL_EXAMPLES) + "/" + example + ".cfg", root + "/in",
                  root + "/out"};
        },
        {"Enter ", "Process "}, 0);
  }
}

TEST(ParallelConversion, GeneratedTreesOfBothFormatsGiveTheSameRun) {
  const struct {
    const char* tree;
    bool std;
    const char* options;
  } cases[] = {
      {"binary, several days of many files", false, "--days 5 --per-day 70 --pixels 16"},
      {"binary, one directory of more files than any window", false,
       "--days 1 --per-day 600 --pixels 8"},
      {"STD, LF line ends", true, "--days 3 --per-day 60 --pixels 16 --std"},
      {"STD, CR LF line ends", true, "--days 2 --per-day 60 --pixels 16 --std --crlf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in", c.options);
          fs::create_directory(root + "/out");
          const int pixels =
              std::string(c.options).find("--pixels 8") != std::string::npos ? 8 : 16;
          return {WriteConfig(root, pixels, c.std), root + "/in", root + "/out"};
        },
        {"Enter ", "Process "}, 0);
  }
}

TEST(ParallelConversion, EveryReaderFailureOfTheBinaryReaderGivesTheSameRun) {
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in/good", "--days 2 --per-day 30 --pixels 16");
        Generate(root + "/in/other", "--days 1 --per-day 5 --pixels 8 --first-index 100");
        const std::string valid = FirstFile(root + "/in/good");
        // Empty, inside the header, at its end, inside the spectrum, one value short.
        WriteCuts(valid, root + "/in/cuts", {0, 1, 300, 599, 600, 601, 604, 600 + 15 * 4}, ".BIN");
        fs::create_directory(root + "/in/odd");
        fs::create_directory(root + "/in/odd/directory.BIN");
        ::mkfifo((root + "/in/odd/fifo.BIN").c_str(), 0644);
        fs::create_symlink(root + "/in/nowhere", root + "/in/odd/dangling.BIN");
        fs::create_directory_symlink("..", root + "/in/odd/loop");
        WriteFile(root + "/in/odd/.hidden.BIN", "not read");
        fs::create_directory(root + "/out");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"is empty", "Can not read the header of file", "Problem with the size of the detector",
       "Can not read the spectrum of file", "leads back into itself"},
      1);
}

TEST(ParallelConversion, AFifoListedAsARegularFileIsNeitherWaitedForNorRead) {
  // The listing tells a regular file where a FIFO is now, for both readers: opening it must not
  // wait for a writer, nothing may be read from it, and the reader refuses it.
  for (const bool std : {false, true}) {
    SCOPED_TRACE(std ? "STD reader" : "binary reader");
    const RunOptions options = ListedAsRegular("fifo");
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in/good",
                   std::string("--days 2 --per-day 20 --pixels 16") + (std ? " --std" : ""));
          ::mkfifo((root + "/in/good/fifo.BIN").c_str(), 0644);
          ::mkfifo((root + "/in/fifo").c_str(), 0644);
          fs::create_directory(root + "/out");
          return {WriteConfig(root, 16, std), root + "/in", root + "/out"};
        },
        {std ? "Can't open input file" : "Impossible to read file", "fifo"}, 1, options);
    ExpectListedWithoutKinds(options);
  }
}

TEST(ParallelConversion, EveryReaderFailureOfTheStdReaderGivesTheSameRun) {
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in/good", "--days 2 --per-day 20 --pixels 16 --std");
        const std::string valid = FirstFile(root + "/in/good");
        WriteCuts(valid, root + "/in/cuts", LineCuts(valid), ".STD");
        WriteFile(root + "/in/cuts/wide.STD", "title\n0\n99\n1\n");
        WriteFile(root + "/in/cuts/words.STD", "title\nfirst\nlast\n");
        fs::create_directory(root + "/out");
        return {WriteConfig(root, 16, true), root + "/in", root + "/out"};
      },
      {"is truncated", "is empty or incorrect size of the detector"}, 1);
}

TEST(ParallelConversion, OddDatesThroughTheCalendarGiveTheSameRun) {
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        fs::create_directories(root + "/in");
        const char* const dates[] = {"31.12.16", "01.01.17", "00.01.17", "15.13.17",
                                     "15.00.17", "99.99.99", "29.02.00", "31.12.79",
                                     "1.1.1",    "",         "xx.yy.zz", "31.12.2100"};
        int i = 0;
        for (const char* date : dates) {
          WriteFile(root + "/in/D" + std::to_string(i++) + ".BIN", BinaryMeasurement(date, "dark"));
        }
        fs::create_directory(root + "/out");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Process "}, 0);
}

TEST(ParallelConversion, DamagedIncompatibleAndUnopenableDailyFilesGiveTheSameRun) {
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        // Five days from 30 December: two of 2017, three of 2018, whose year directory is a
        // plain file.
        Generate(root + "/in", "--days 5 --per-day 12 --pixels 16 --start 2017-12-30");
        fs::create_directories(root + "/out/2017");
        WriteFile(root + "/out/2017/obs_20171230.spe", DailyHeader(0, 8));
        WriteFile(root + "/out/2017/obs_20171231.spe", DailyHeader(3, 16, 100));
        WriteFile(root + "/out/2018", "a plain file where a year directory belongs");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Incompatible number of pixels", "is damaged", "Impossible to open output file"}, 1);
}

TEST(ParallelConversion, ReadOnlyDailyFilesAndYearDirectoriesGiveTheSameRun) {
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in", "--days 4 --per-day 10 --pixels 16 --start 2017-12-30");
        fs::create_directories(root + "/out/2017");
        fs::create_directories(root + "/out/2018");
        WriteFile(root + "/out/2017/obs_20171231.spe", DailyHeader(0, 16));
        ::chmod((root + "/out/2017/obs_20171231.spe").c_str(), 0444);
        ::chmod((root + "/out").c_str(), 0777);
        ::chmod((root + "/out/2017").c_str(), 0777);
        ::chmod((root + "/out/2018").c_str(), 0555);
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Impossible to open output file"}, 1, AsNobody());
}

TEST(ParallelConversion, AppendsStoppedPartWayByAFileSizeLimitGiveTheSameRun) {
  // Daily files of 16 pixels take 1328 bytes an entry: the limit lets each day's file take
  // some entries whole, stops one half way, and refuses the rest, each with its message.
  for (const rlim_t limit : {8 + 5 * 1328 + 700, 8 + 17 * 1328, 8 + 1328 / 2}) {
    SCOPED_TRACE(limit);
    ExpectSameRuns(
        [](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in", "--days 3 --per-day 40 --pixels 16");
          fs::create_directory(root + "/out");
          return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
        },
        {"Impossible to write output file"}, 1, UnderFileSizeLimit(limit));
  }
}

TEST(ParallelConversion, OutputTreeInsideTheInputTreeGivesTheSameRun) {
  const struct {
    const char* where;
    const char* output;
    int status;
  } cases[] = {{"a directory of the input tree", "/in/out", 1},
               {"a directory below a day directory", "/in/20170506/out", 1},
               {"the input path itself", "/in", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in", "--days 3 --per-day 40 --pixels 16");
          fs::create_directories(root + c.output);
          return {WriteConfig(root, 16, false), root + "/in", root + c.output};
        },
        {"Enter ", "Process "}, c.status);
  }
}

TEST(ParallelConversion, LinksFromTheInputIntoTheOutputTreeGiveTheSameRun) {
  // The walk reaches daily files that the run is appending to: through a link to the output
  // directory and one to a year directory, listed among the day directories.
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in", "--days 3 --per-day 30 --pixels 16");
        fs::create_directories(root + "/out/2017");
        WriteFile(root + "/out/2017/obs_20170505.spe", DailyHeader(0, 16));
        fs::create_directory_symlink(root + "/out", root + "/in/20170505b");
        fs::create_directory_symlink(root + "/out/2017", root + "/in/20170506b");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Process", "Enter"}, 1);
}

// A daily file of 16 pixels holding one entry whose end time, 00:15:00, lies where a binary
// header keeps its last pixel index (15): read as binary input, it is a measurement of 16
// pixels, dated from bytes that are zero, so it goes to the daily file of 31 December 1999.
std::string DailyFileReadableAsInput(int day) {
  SpectrumRecord record{};
  record.measurementType = MEAS_DARK;
  record.date = {2017, static_cast<std::int8_t>(day), 1};
  record.startTime = {15, 0, 0, 0};
  record.endTime = {15, 0, 0, 0};
  std::string bytes = DailyHeader(1, 16) + testsupport::Bytes(record);
  for (int i = 0; i < 16; ++i) {
    bytes += testsupport::Bytes(static_cast<float>(day * 100 + i));
  }
  return bytes;
}

TEST(ParallelConversion, DailyFilesReadAsInputAfterTheirAppendsGiveTheSameRun) {
  // Walked through a link, the year directory 2017 holds daily files that read as binary input
  // and links to the daily file they go to, which starts empty: a link read before the first of
  // those appends finds a file too short to read; one read after it reads its new entry and
  // appends it once more. Reading any of them ahead of its turn would change what follows.
  const auto fixture = [](const std::string& root, const std::string& output,
                          const std::string& input) -> std::vector<std::string> {
    fs::create_directories(output + "/2017");
    fs::create_directories(output + "/1999");
    fs::create_directories(input);
    for (int day = 1; day <= 12; ++day) {
      WriteFile(output + "/2017/obs_201701" + (day < 10 ? "0" : "") + std::to_string(day) + ".spe",
                DailyFileReadableAsInput(day));
    }
    WriteFile(output + "/1999/obs_19991231.spe", DailyHeader(0, 16));
    for (int link = 1; link <= 8; ++link) {
      fs::create_symlink("../1999/obs_19991231.spe",
                         output + "/2017/obs_link" + std::to_string(link) + ".spe");
    }
    WriteFile(input + "/M0000001.BIN", BinaryMeasurement("07.05.17", "dark"));
    return {WriteConfig(root, 16, false), input, output};
  };
  enum class Reached { kDirectoryLink, kFileLinks, kHardLinks, kInsideInput };
  const struct {
    const char* where;
    Reached reached;
    RunOptions options;
  } cases[] = {
      {"the year directory reached through a link", Reached::kDirectoryLink, {}},
      {"each daily file reached through a link of its own", Reached::kFileLinks, {}},
      {"each daily file reached through a hard link of its own", Reached::kHardLinks, {}},
      {"the output tree inside the input tree", Reached::kInsideInput, {}},
      {"links, with a listing that gives no entry kinds", Reached::kFileLinks, WithoutKinds()},
      {"hard links, with a listing that gives no entry kinds", Reached::kHardLinks, WithoutKinds()},
      {"links listed as regular files, as if put there since", Reached::kFileLinks,
       ListedAsRegular("obs_")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          if (c.reached == Reached::kInsideInput) {
            return fixture(root, root + "/in/out", root + "/in");
          }
          std::vector<std::string> arguments = fixture(root, root + "/out", root + "/in");
          if (c.reached == Reached::kDirectoryLink) {
            fs::create_directory_symlink(root + "/out/2017", root + "/in/year");
            return arguments;
          }
          for (const auto& entry : fs::directory_iterator(root + "/out/2017")) {
            const std::string link = root + "/in/" + entry.path().filename().string();
            if (c.reached == Reached::kHardLinks && !entry.is_symlink()) {
              fs::create_hard_link(entry.path(), link);
            } else {
              fs::create_symlink(entry.path(), link);
            }
          }
          if (c.reached == Reached::kHardLinks) {
            // The daily file that the run appends to, under names of its own in the input.
            for (int link = 1; link <= 8; ++link) {
              fs::create_hard_link(root + "/out/1999/obs_19991231.spe",
                                   root + "/in/obs_hard" + std::to_string(link) + ".spe");
            }
          }
          return arguments;
        },
        {"Can not read the header of file", "obs_link"}, 1, c.options);
    ExpectListedWithoutKinds(c.options);
  }
}

// True when a thread of the process `pid` sleeps in a timed pause, as the converter's lock wait
// does between its tries (the workers that have nothing to do wait on a futex instead).
bool PausesInALockWait(pid_t pid) {
  std::error_code ignored;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    if (ReadFile(task.path().string() + "/wchan").find("nanosleep") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(ParallelConversion, WaitForADailyFileAnotherProcessHoldsGivesTheSameRun) {
  // The second day's daily file is locked until the run is seen waiting for it; the entries
  // before it go on meanwhile on several threads (none after it is appended before the wait is
  // over), and everything comes out as on one thread.
  int held = -1;
  bool waitSeen = true;
  RunOptions options;
  options.whileRunning = [&](pid_t child) {
    bool seen = false;
    for (int i = 0; i < 30000 && !seen; ++i) {
      seen = PausesInALockWait(child);
      ::usleep(1000);
    }
    waitSeen = waitSeen && seen;
    ::close(held);
  };
  ExpectSameRuns(
      [&](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in", "--days 3 --per-day 60 --pixels 16");
        fs::create_directories(root + "/out/2017");
        const std::string locked = root + "/out/2017/obs_20170506.spe";
        WriteFile(locked, DailyHeader(0, 16));
        held = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(::flock(held, LOCK_EX), 0);
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Process "}, 0, options);
  EXPECT_TRUE(waitSeen) << "a run did not wait for the lock";
}

TEST(ParallelConversion, DailyFileNamesThatAreOneFileGiveTheSameRun) {
  // Two days' names lead to the first day's file, through a link and through a hard link: the
  // run holds that file under one name when it comes to the others (it must not wait for its own
  // lock), and its entries stand in walk order whatever name they came by.
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in", "--days 3 --per-day 40 --pixels 16");
        fs::create_directories(root + "/out/2017");
        WriteFile(root + "/out/2017/obs_20170505.spe", DailyHeader(0, 16));
        fs::create_symlink("obs_20170505.spe", root + "/out/2017/obs_20170506.spe");
        fs::create_hard_link(root + "/out/2017/obs_20170505.spe",
                             root + "/out/2017/obs_20170507.spe");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      {"Process "}, 0);
}

TEST(ParallelConversion, ThreadsThatCannotBeHadGiveTheOneThreadRunAndSaySo) {
  // As nobody, allowed one process and no thread more: the run on eight threads says so on
  // standard error and is then the run on one thread in everything else.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtimes need threads of their own, which the limit refuses";
#endif
  const testsupport::NobodyPath converter = testsupport::ReachableByNobody(BRISEL_CONVERTER);
  if (converter.path.empty()) {
    GTEST_SKIP() << converter.whyNot;
  }
  RunOptions options = AsNobody();
  options.processLimit = 1;
  // The limit counts every process of nobody's, so a run cannot start while another test has
  // one running as nobody: such a try is made again, a while later.
  const auto couldNotStart = [](const Comparison& runs) {
    for (const int status : {runs.one.status, runs.eight.status}) {
      if (status == 126 || status == 127) {
        return true;
      }
    }
    return false;
  };
  Comparison runs;
  for (int attempt = 0; attempt < 50 && (attempt == 0 || couldNotStart(runs)); ++attempt) {
    if (attempt > 0) {
      ::usleep(100000);
    }
    runs = RunBoth(
        [](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in", "--days 3 --per-day 20 --pixels 16");
          fs::create_directory(root + "/out");
          ::chmod((root + "/out").c_str(), 0777);
          return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
        },
        options);
  }
  if (couldNotStart(runs)) {
    GTEST_SKIP() << "nobody had processes of its own here all along: the converter could not "
                    "start under the limit";
  }
  EXPECT_EQ(runs.one.status, 0) << runs.one.errors;
  EXPECT_EQ(runs.eight.status, runs.one.status);
  EXPECT_EQ(runs.eight.output, runs.one.output);
  EXPECT_NE(runs.one.output.find("Process "), std::string::npos);
  EXPECT_EQ(WithoutElapsedTime(runs.eight.errors),
            "Brisel_Converter: the 8 threads asked for cannot be had; converting on one thread\n" +
                WithoutElapsedTime(runs.one.errors));
  EXPECT_TRUE(runs.eight.files == runs.one.files);
}

TEST(ParallelConversion, FewFilesOpenAtOnceOverADirectoryOfManyDaysGiveTheSameRun) {
  // Sixty days in one directory, the days mixed in its listing, and a process that may hold
  // only 48 files open: the daily files kept open between appends stay within the limit, so
  // every file converts without a message, on one thread and on eight.
  RunOptions options;
  options.descriptorLimit = 48;
  const Comparison runs = RunBoth(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/days", "--days 60 --per-day 3 --pixels 16");
        // Moved a file of each day in turn, so that a listing in the order of creation mixes
        // the days as well as one in hash order does.
        std::vector<std::vector<fs::path>> days;
        for (const auto& day : fs::directory_iterator(root + "/days")) {
          days.emplace_back(fs::directory_iterator(day.path()), fs::directory_iterator());
        }
        fs::create_directory(root + "/in");
        for (std::size_t n = 0; n < 3; ++n) {
          for (const auto& files : days) {
            fs::rename(files.at(n), root + "/in/" + files.at(n).filename().string());
          }
        }
        fs::create_directory(root + "/out");
        return {WriteConfig(root, 16, false), root + "/in", root + "/out"};
      },
      options);
  EXPECT_EQ(runs.one.status, 0) << runs.one.errors;
  EXPECT_EQ(runs.one.output.find("[Tarvik]"), std::string::npos) << runs.one.output;
  EXPECT_EQ(runs.eight.status, runs.one.status) << runs.eight.errors;
  EXPECT_EQ(runs.eight.output, runs.one.output);
  EXPECT_EQ(WithoutElapsedTime(runs.eight.errors), WithoutElapsedTime(runs.one.errors));
  EXPECT_TRUE(runs.eight.files == runs.one.files);
  EXPECT_NE(runs.one.errors.find("180 files read, 180 entries appended"), std::string::npos)
      << runs.one.errors;
}

TEST(ParallelConversion, SkipConvertedOverAPartlyConvertedTreeGivesTheSameRun) {
  // The first two days were converted already (on one thread, before each run), one daily file
  // of the third holds an entry that is no input's: every entry already counted is skipped.
  ExpectSameRuns(
      [](const std::string& root) -> std::vector<std::string> {
        Generate(root + "/in/done", "--days 2 --per-day 40 --pixels 16");
        Generate(root + "/in/new", "--days 2 --per-day 40 --pixels 16 --start 2017-05-06");
        fs::create_directory(root + "/out");
        const std::string plain = WriteConfig(root, 16, false);
        const std::string first = std::string("BRISEL_THREADS=1 ") + BRISEL_CONVERTER + " " +
                                  plain + " " + root + "/in/done " + root + "/out > /dev/null 2>&1";
        EXPECT_EQ(std::system(first.c_str()), 0) << first;
        return {WriteConfig(root, 16, false, "skip converted=yes\n"), root + "/in", root + "/out"};
      },
      {"Process ", "skipped as already converted"}, 0);
}

// The entries of the daily file `bytes` (after its 8-byte header), each `entrySize` bytes.
std::vector<std::string> EntriesOf(const std::string& bytes, std::size_t entrySize) {
  std::vector<std::string> entries;
  for (std::size_t at = 8; at + entrySize <= bytes.size(); at += entrySize) {
    entries.push_back(bytes.substr(at, entrySize));
  }
  return entries;
}

TEST(ParallelConversion, RunStoppedBySignalHasAppendedAPrefixOfTheOneThreadRun) {
  // On two threads at most 2048 files are in flight (512 a thread): with 5000 files and
  // standard output on a pipe read only in part, the stop comes before the walk has handed on
  // the last of them.
  constexpr int kPixels = 256;
  const auto entrySize = static_cast<std::size_t>(testsupport::EntryBytes(kPixels));
  TempDir dir;
  const std::string in = dir / "in";
  Generate(in, "--days 4 --per-day 1250 --pixels 256");
  const std::string config = WriteConfig(dir.path(), kPixels, false);
  fs::create_directory(dir / "streams");
  fs::create_directory(dir / "whole");
  const Outcome whole = Convert(1, {config, in, dir / "whole"}, dir / "streams", RunOptions{});
  ASSERT_EQ(whole.status, 0) << whole.errors;

  // The stopped run: its standard output on a pipe that is read only in part before the
  // signal, so the run cannot have ended by then (it waits for the reader once the pipe fills
  // and its files in flight are done).
  fs::create_directory(dir / "stopped");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string errorFile = dir / "streams/stopped-stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::setenv("BRISEL_THREADS", "2", 1);
    const std::string out = dir / "stopped";
    ::execl(BRISEL_CONVERTER, BRISEL_CONVERTER, config.c_str(), in.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; output.size() < 20000 && (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);

  // What it printed is the beginning of what the one-thread run printed, up to a whole line.
  ASSERT_LT(output.size(), whole.output.size());
  EXPECT_EQ(whole.output.compare(0, output.size(), output), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  std::int64_t processed = 0;
  for (std::size_t at = 0; (at = output.find("Process ", at)) != std::string::npos; ++at) {
    ++processed;
  }
  const std::string errors = ReadFile(errorFile);
  EXPECT_NE(errors.find("interrupted by SIGTERM after "), std::string::npos) << errors;

  // Every daily file holds exactly its counted entries, the first ones of the one-thread
  // run's file of that day, and together they are one entry for each file processed.
  std::int64_t appended = 0;
  for (const auto& [name, content] : Snapshot(dir / "stopped")) {
    if (content.rfind("file ", 0) != 0) {
      continue;
    }
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(dir / ("stopped/" + name));
    const std::string full = ReadFile(dir / ("whole/" + name));
    ASSERT_GE(bytes.size(), 8u);
    std::int32_t count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    EXPECT_EQ(bytes.size(), 8 + static_cast<std::size_t>(count) * entrySize);
    const std::vector<std::string> entries = EntriesOf(bytes, entrySize);
    const std::vector<std::string> fullEntries = EntriesOf(full, entrySize);
    ASSERT_LE(entries.size(), fullEntries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i], fullEntries[i]) << "entry " << i;
    }
    EXPECT_EQ(bytes.substr(4, 4), full.substr(4, 4));
    appended += count;
  }
  EXPECT_EQ(appended, processed);
  EXPECT_GT(appended, 0);
  EXPECT_NE(errors.find("after " + std::to_string(appended) + " files"), std::string::npos)
      << errors;
}

// How often each row of the stop tests runs: BRISEL_STOP_TRIALS, else 3 (once under the
// sanitizers, whose runs are many times slower). The faults these rows guard against showed in
// a few percent of trials; bench/stops.sh runs them many times.
int StopTrials() {
  const char* const setting = std::getenv("BRISEL_STOP_TRIALS");
  const int trials = setting != nullptr ? std::atoi(setting) : 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return trials > 0 ? trials : 1;
#else
  return trials > 0 ? trials : 3;
#endif
}

// The converter the stop tests run: this build's, or another one that BRISEL_STOPS_CONVERTER
// names (bench/stops.sh runs the same rows against an older build, to show what they catch).
RunOptions StopRunOptions() {
  RunOptions options;
  if (const char* const other = std::getenv("BRISEL_STOPS_CONVERTER")) {
    options.program = other;
  }
  return options;
}

// A tree for the stop tests and what one uninterrupted run on one thread makes of it.
struct StopTree {
  TempDir dir;
  std::string in;          // the input: every file in one directory, the days mixed
  std::string config;      // the conversion's configuration
  std::string skipConfig;  // the same with skip converted, for the resume
  std::string heldDay;     // a daily file (under the output) whose lock the lock rows hold
  Outcome whole;           // the uninterrupted run, its files those of `whole.files`
};

inline constexpr int kStopPixels = 16;

// 150 days of 20 files each in one directory: more days than the run keeps daily files open,
// so that files are closed and opened again all along.
void MakeStopTree(StopTree& tree) {
  Generate(tree.dir / "days", "--days 150 --per-day 20 --pixels 16");
  tree.in = tree.dir / "in";
  fs::create_directory(tree.in);
  for (const auto& day : fs::directory_iterator(tree.dir / "days")) {
    for (const auto& file : fs::directory_iterator(day.path())) {
      fs::rename(file.path(), tree.in + "/" + file.path().filename().string());
    }
  }
  tree.config = WriteConfig(tree.dir.path(), kStopPixels, false);
  tree.skipConfig = tree.dir / "skip.cfg";
  WriteFile(tree.skipConfig, ReadFile(tree.config) + "skip converted=yes\n");
  tree.heldDay = "2017/obs_20170705.spe";  // the 62nd day of the 150
  const std::string whole = tree.dir / "whole";
  fs::create_directories(whole + "/2017");
  WriteFile(whole + "/" + tree.heldDay, DailyHeader(0, kStopPixels));
  fs::create_directory(tree.dir / "streams");
  tree.whole = Convert(1, {tree.config, tree.in, whole}, tree.dir / "streams", StopRunOptions());
  tree.whole.files = Snapshot(whole);
  ASSERT_EQ(tree.whole.status, 0) << tree.whole.errors;
  ASSERT_NE(tree.whole.errors.find("3000 files read, 3000 entries appended"), std::string::npos)
      << tree.whole.errors;
}

// How a row's run meets another process holding the lock of one daily file.
enum class Holder {
  kNone,             // nothing else holds a lock
  kLetGoBeforeStop,  // held until the run waits for it, let go just before the signal
  kLetGoAfterStop,   // held until the run waits for it, let go just after the signal
};

struct StopRow {
  const char* name;
  int threads;
  Holder holder;
  rlim_t descriptorLimit;
};

// The number that `pattern` (one group) finds in `text`, -1 when it finds none.
std::int64_t NumberIn(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::stoll(match[1]) : -1;
}

// The file names (their stems) of the entries a daily file counts.
std::vector<std::string> EntryNames(const std::string& bytes) {
  std::vector<std::string> names;
  const auto entrySize = static_cast<std::size_t>(testsupport::EntryBytes(kStopPixels));
  for (const std::string& entry : EntriesOf(bytes, entrySize)) {
    SpectrumRecord record;
    std::memcpy(&record, entry.data(), sizeof record);
    names.emplace_back(record.fileName, strnlen(record.fileName, sizeof record.fileName));
  }
  return names;
}

// What is wrong with a stopped run of `tree` (its outcome and its output directory `out`): its
// standard output must be a beginning of the uninterrupted run's, and every file it printed
// must have its entry appended once, unless standard error says it was not; its daily files
// must hold exactly those entries, each file a beginning of the uninterrupted run's.
std::vector<std::string> StoppedRunFaults(const StopTree& tree, const Outcome& run) {
  std::vector<std::string> faults;
  if (run.status != 128 + SIGINT && run.status != 0) {
    faults.push_back("exit status " + std::to_string(run.status));
  }
  if (tree.whole.output.compare(0, run.output.size(), run.output) != 0 ||
      (!run.output.empty() && run.output.back() != '\n')) {
    faults.push_back("standard output is no beginning of the uninterrupted run's");
  }
  std::set<std::string> printed;
  static const std::regex process("Process [^\n]*/([^/\n]+)\\.BIN\n");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), process);
       it != std::sregex_iterator(); ++it) {
    printed.insert((*it)[1]);
  }
  std::set<std::string> notAppended;
  static const std::regex said("/([^/\n]+)\\.BIN: not appended: ");
  for (auto it = std::sregex_iterator(run.errors.begin(), run.errors.end(), said);
       it != std::sregex_iterator(); ++it) {
    notAppended.insert((*it)[1]);
  }
  std::multiset<std::string> appended;
  for (const auto& [name, content] : run.files) {
    if (content.rfind("file ", 0) != 0 || name.find("obs_") == std::string::npos) {
      continue;
    }
    const std::string bytes = content.substr(content.find(' ', 5) + 1);
    const std::vector<std::string> names = EntryNames(bytes);
    const auto whole = tree.whole.files.find(name);
    const std::string wholeBytes =
        whole == tree.whole.files.end() ? "" : whole->second.substr(whole->second.find(' ', 5) + 1);
    std::int32_t count = -1;
    std::memcpy(&count, bytes.data(), bytes.size() >= 4 ? sizeof count : 0);
    const auto entrySize = static_cast<std::size_t>(testsupport::EntryBytes(kStopPixels));
    if (count < 0 || bytes.size() != 8 + static_cast<std::size_t>(count) * entrySize ||
        wholeBytes.compare(8, bytes.size() - 8, bytes, 8) != 0) {
      faults.push_back(name + " is no beginning of the uninterrupted run's file");
    }
    appended.insert(names.begin(), names.end());
  }
  for (const std::string& name : printed) {
    const std::size_t times = appended.count(name);
    if (times != (notAppended.count(name) != 0 ? 0u : 1u)) {
      faults.push_back(name + " printed, appended " + std::to_string(times) + " times" +
                       (notAppended.count(name) != 0 ? ", said not appended" : ""));
    }
  }
  for (const std::string& name : appended) {
    if (printed.count(name) == 0) {
      faults.push_back(name + " appended, never printed");
    }
  }
  if (NumberIn(run.errors, "([0-9]+) files? read") != static_cast<std::int64_t>(printed.size()) ||
      NumberIn(run.errors, "([0-9]+) entr(?:y|ies) appended") !=
          static_cast<std::int64_t>(appended.size()) ||
      NumberIn(run.errors, "([0-9]+) files? with a message") !=
          static_cast<std::int64_t>(notAppended.size())) {
    faults.push_back("the summary counts other than " + std::to_string(printed.size()) + " read, " +
                     std::to_string(appended.size()) + " appended, " +
                     std::to_string(notAppended.size()) + " with a message");
  }
  return faults;
}

// Runs `row` once on `tree` into `out` and returns the stopped run: SIGINT after some of the
// output is out (`early`: as soon as the first lines are) or, in the lock rows, around the
// moment the lock is let go.
Outcome StopOnce(const StopTree& tree, const StopRow& row, std::mt19937& random,
                 const std::string& out, const std::string& streams, bool early) {
  fs::create_directories(out + "/2017");
  int held = -1;
  if (row.holder != Holder::kNone) {
    WriteFile(out + "/" + tree.heldDay, DailyHeader(0, kStopPixels));
    held = ::open((out + "/" + tree.heldDay).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(held, LOCK_EX), 0);
  } else {
    WriteFile(out + "/" + tree.heldDay, DailyHeader(0, kStopPixels));
  }
  const auto pause = [&](int most) {
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, most)(random)));
  };
  RunOptions options = StopRunOptions();
  options.descriptorLimit = row.descriptorLimit;
  const std::size_t printedBefore = early ? 500
                                          : std::uniform_int_distribution<std::size_t>(
                                                500, tree.whole.output.size() * 3 / 4)(random);
  fs::remove(streams + "/stdout");
  options.whileRunning = [&](pid_t child) {
    // Something printed means the stop handlers are in place.
    const auto printed = [&] {
      std::error_code missing;
      const std::uintmax_t size = fs::file_size(streams + "/stdout", missing);
      return missing ? 0 : size;
    };
    const auto runningWith = [&](std::uintmax_t least) {
      siginfo_t info{};
      while (printed() < least &&
             ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0) {
        std::this_thread::yield();
      }
    };
    if (row.holder == Holder::kNone) {
      runningWith(printedBefore);  // then it stops while it works
      ::kill(child, SIGINT);
      return;
    }
    runningWith(1);
    for (int i = 0; i < 5000 && !PausesInALockWait(child); ++i) {
      ::usleep(1000);
    }
    pause(3000);
    if (row.holder == Holder::kLetGoBeforeStop) {
      ::close(held);
      pause(2000);
      ::kill(child, SIGINT);
    } else {
      ::kill(child, SIGINT);
      pause(2000);
      ::close(held);
    }
  };
  Outcome run = Convert(row.threads, {tree.config, tree.in, out}, streams, options);
  run.files = Snapshot(out);
  return run;
}

// What is wrong after `run` once it is resumed with skip converted into `out`: the daily files
// must be those of the uninterrupted run.
std::vector<std::string> ResumeFaults(const StopTree& tree, const std::string& out) {
  const Outcome resumed =
      Convert(1, {tree.skipConfig, tree.in, out}, tree.dir / "streams", StopRunOptions());
  std::vector<std::string> faults;
  if (resumed.status != 0) {
    faults.push_back("the resume ended with status " + std::to_string(resumed.status));
  }
  const auto now = Snapshot(out);
  for (const auto& [name, content] : tree.whole.files) {
    const auto found = now.find(name);
    if (name.find("obs_") != std::string::npos &&
        (found == now.end() || found->second != content)) {
      faults.push_back(name + " differs from the uninterrupted run's after the resume");
    }
  }
  return faults;
}

// Every row `trials` times (StopTrials): each stopped run checked, then resumed with skip
// converted. Prints for each row how many trials went wrong and how many the signal stopped.
void ExpectStopsKeepWhatTheyPrint(const std::vector<StopRow>& rows) {
  StopTree tree;
  MakeStopTree(tree);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  std::mt19937 random(std::random_device{}());
  const int trials = StopTrials();
  // On a machine of few cores the run may end before this process gets to send the signal: a
  // few more trials then stop it as soon as it prints, each checked as the others.
  const int moreTrials = 5;
  for (const StopRow& row : rows) {
    int stopped = 0;
    int wrong = 0;
    int trial = 0;
    for (; trial < trials || (stopped == 0 && trial < trials + moreTrials); ++trial) {
      SCOPED_TRACE(std::string(row.name) + ", trial " + std::to_string(trial + 1));
      const std::string out = tree.dir / "out";
      fs::remove_all(out);
      const Outcome run = StopOnce(tree, row, random, out, tree.dir / "streams", trial >= trials);
      stopped += run.status == 128 + SIGINT ? 1 : 0;
      std::vector<std::string> faults = StoppedRunFaults(tree, run);
      for (std::string& fault : ResumeFaults(tree, out)) {
        faults.push_back(std::move(fault));
      }
      wrong += faults.empty() ? 0 : 1;
      for (std::size_t i = 0; i < faults.size() && i < 5; ++i) {
        ADD_FAILURE() << faults[i] << (i == 0 ? "\n" + run.errors : "");
      }
    }
    std::printf("%s: %d of %d trials wrong, %d stopped by the signal\n", row.name, wrong, trial,
                stopped);
    // The signal must land while the runs work, or the row tests nothing.
    EXPECT_GT(stopped, 0) << row.name << ": no run was stopped by the signal";
  }
}

TEST(ParallelConversion, StopsOverAFlatDirectoryOfManyDaysKeepWhatTheyPrint) {
  // More days than daily files are kept open: the run closes files and opens them again all
  // along, and a stop at any moment may find one being closed.
  ExpectStopsKeepWhatTheyPrint({{"8 threads", 8, Holder::kNone, RLIM_INFINITY},
                                {"15 threads", 15, Holder::kNone, RLIM_INFINITY},
                                {"8 threads, 40 files open", 8, Holder::kNone, 40},
                                {"one thread", 1, Holder::kNone, RLIM_INFINITY}});
}

TEST(ParallelConversion, StopsAroundALockAnotherProcessLetsGoKeepWhatTheyPrint) {
  // Another process holds one day's file until the run waits for it and lets go just before or
  // just after the signal: the wait is cut or had, and either way nothing after it is printed
  // that is not appended.
  ExpectStopsKeepWhatTheyPrint(
      {{"8 threads, let go before the stop", 8, Holder::kLetGoBeforeStop, RLIM_INFINITY},
       {"8 threads, let go after the stop", 8, Holder::kLetGoAfterStop, RLIM_INFINITY},
       {"15 threads, let go after the stop", 15, Holder::kLetGoAfterStop, RLIM_INFINITY},
       {"one thread, let go after the stop", 1, Holder::kLetGoAfterStop, RLIM_INFINITY},
       {"one thread, let go before the stop", 1, Holder::kLetGoBeforeStop, RLIM_INFINITY}});
}

TEST(ParallelConversion, LowDescriptorLimitsGiveTheRunOfNoLimit) {
  // From 12 files open up, on one thread and on more: fewer threads and fewer kept daily files,
  // never a file lost; everything else as without a limit.
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "150 days in one directory" : "one directory per day");
    TempDir dir;
    if (flat) {
      Generate(dir / "days", "--days 150 --per-day 2 --pixels 16");
      fs::create_directory(dir / "in");
      for (const auto& day : fs::directory_iterator(dir / "days")) {
        for (const auto& file : fs::directory_iterator(day.path())) {
          fs::rename(file.path(), (dir / "in") + "/" + file.path().filename().string());
        }
      }
    } else {
      Generate(dir / "in", "--days 4 --per-day 30 --pixels 16");
    }
    const std::string config = WriteConfig(dir.path(), 16, false);
    fs::create_directory(dir / "streams");
    const auto run = [&](int threads, rlim_t limit) {
      const std::string out = dir / "out";
      fs::remove_all(out);
      fs::create_directory(out);
      RunOptions options = StopRunOptions();
      options.descriptorLimit = limit;
      Outcome outcome = Convert(threads, {config, dir / "in", out}, dir / "streams", options);
      outcome.files = Snapshot(out);
      return outcome;
    };
    const Outcome free = run(1, RLIM_INFINITY);
    ASSERT_EQ(free.status, 0) << free.errors;
    static const std::regex fewer(
        "Brisel_Converter: the [0-9]+ threads asked for need more files "
        "open than the limit of [0-9]+ allows; converting on [^\n]*\n");
    for (const int threads : {1, 8, 15}) {
      for (const rlim_t limit : {12, 13, 14, 16, 20, 24, 32, 48, 64}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(limit) + " files");
        const Outcome limited = run(threads, limit);
        EXPECT_EQ(limited.status, 0) << limited.errors;
        EXPECT_EQ(limited.output, free.output);
        EXPECT_EQ(WithoutElapsedTime(std::regex_replace(limited.errors, fewer, "")),
                  WithoutElapsedTime(free.errors));
        EXPECT_TRUE(limited.files == free.files) << "the daily files differ";
        if (threads > 1 && limit <= 24) {
          EXPECT_TRUE(std::regex_search(limited.errors, fewer)) << limited.errors;
        }
      }
    }
  }
}

TEST(ParallelConversion, OneFileAMissingPathAndNoUsableDetectorGiveTheSameRun) {
  const struct {
    const char* input;
    int pixels;
    int status;
    const char* printed;
  } cases[] = {{"/in/20170505/M0000001.BIN", 16, 0, "Process "},
               {"/missing", 16, 1, "Enter "},
               {"/in", -3, 1, "[Tarvik] Allocation error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ExpectSameRuns(
        [&](const std::string& root) -> std::vector<std::string> {
          Generate(root + "/in", "--days 2 --per-day 5 --pixels 16");
          fs::create_directory(root + "/out");
          return {WriteConfig(root, c.pixels, false), root + c.input, root + "/out"};
        },
        {c.printed}, c.status);
  }
}

}  // namespace
