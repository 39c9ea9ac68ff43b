// The platform's fault harness swept over whole runs of the programs: the N-th fallible file
// call of a run fails, for every N the run makes, and what the run printed, returned and left
// on disk is checked against one run without a fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fault_arming.h"
#include "platform/system_reason.h"
#include "record/record.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

namespace {

using brisel::FailingCall;
using brisel::FaultCall;
using brisel::FaultCounts;
using brisel::FaultPlan;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Environment = std::vector<std::pair<std::string, std::string>>;

// The time a child may take before it is taken for hung: far more than any run here needs,
// sanitizers included.
constexpr unsigned kChildSeconds = 120;

// How a program run ended.
struct RunResult {
  int status = -1;     // exit status, -1 when the program did not exit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `arguments` and the further variables `environment`, its two streams
// caught in files under `scratch`.
RunResult RunProgram(const char* program, const std::vector<std::string>& arguments,
                     const Environment& environment, const std::string& scratch) {
  const std::string outputPath = scratch + "/stdout";
  const std::string errorPath = scratch + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || errors < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0) {
      ::_exit(126);
    }
    for (const auto& [name, value] : environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::alarm(kChildSeconds);  // a run that hangs under a fault ends, killed, and fails the test
    ::_exit(testsupport::ExecProgram(program, arguments));
  }
  RunResult result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(outputPath);
  result.errors = ReadFile(errorPath);
  return result;
}

// A tree of binary measurements of `pixels` values, `days` days of `perDay` files from
// 2017-05-`firstDay`, made by make_mfc under `directory`.
void MakeMeasurements(const std::string& directory, int days, int perDay, int pixels, int firstDay,
                      int firstIndex) {
  const std::string command = std::string(BRISEL_MAKE_MFC) + " " + directory + " --days " +
                              std::to_string(days) + " --per-day " + std::to_string(perDay) +
                              " --pixels " + std::to_string(pixels) + " --start 2017-05-" +
                              (firstDay < 10 ? "0" : "") + std::to_string(firstDay) +
                              " --first-index " + std::to_string(firstIndex);
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

std::string WriteConfig(const TempDir& dir, const std::string& name, int pixels,
                        const std::string& extra) {
  const std::string path = dir / name;
  WriteFile(path, "detector size=" + std::to_string(pixels) +
                      "\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n" +
                      extra);
  return path;
}

// --- What runs leave ---------------------------------------------------------------------------

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The lines of a converter's log, a message without a line end taken apart from what continues
// its line ("[Tarvik] Can not read the header of file xProcess y").
std::vector<std::string> LogLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string line : Lines(output)) {
    while (StartsWith(line, "[Tarvik] ")) {
      std::size_t next = std::string::npos;
      for (const char* marker : {"Enter ", "Process ", "[Tarvik] "}) {
        next = std::min(next, line.find(marker, 1));
      }
      if (next == std::string::npos) {
        break;
      }
      lines.push_back(line.substr(0, next));
      line.erase(0, next);
    }
    lines.push_back(line);
  }
  return lines;
}

// The converter's notes on its record of converted inputs that tell no failure: a record that
// cannot be opened, locked or read, or that is in use, damaged or another's, costs a reading of
// every file and leaves the status as it is. A failure to write it (or to flush a daily file
// it names) is a failure of the run, said with the file and the reason.
constexpr const char* kRecordNotes[] = {
    "cannot open the record of converted inputs",
    "cannot lock the record of converted inputs",
    "cannot read the record of converted inputs",
    "the record of converted inputs is in use by another run",
    "the record of converted inputs keeps being replaced",
    "the record of converted inputs is cut short or damaged",
    "the record of converted inputs is damaged",
    "the record of converted inputs was made for another",
};

bool IsRecordNote(const std::string& line) {
  return std::any_of(std::begin(kRecordNotes), std::end(kRecordNotes),
                     [&](const char* note) { return line.find(note) != std::string::npos; });
}

// The lines of a run that tell a failure: the messages on standard output and every line on
// standard error but the converter's summary of its walk and (unless `withNotes`) its notes on
// the record of converted inputs that tell no failure.
std::vector<std::string> FailureLines(const RunResult& run, bool withNotes = false) {
  std::vector<std::string> failures;
  for (const std::string& line : LogLines(run.output)) {
    if (StartsWith(line, "[Tarvik] ")) {
      failures.push_back(line);
    }
  }
  const std::regex summary("^Brisel_Converter: [0-9]+ files? read, .*");
  for (const std::string& line : Lines(run.errors)) {
    if (!std::regex_match(line, summary) && (withNotes || !IsRecordNote(line))) {
      failures.push_back(line);
    }
  }
  return failures;
}

// The converter's record of converted inputs, kept in the output root: no temporary.
constexpr const char* kRecordDirectory = ".brisel";

bool IsHidden(const std::filesystem::path& path) { return path.filename().string()[0] == '.'; }

// The entries below `directory` whose names begin with ".": temporaries (the record of
// converted inputs aside, though not a hidden name inside it).
std::vector<std::string> HiddenFiles(const std::string& directory) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const bool record = entry.path() == std::filesystem::path(directory) / kRecordDirectory;
    if (IsHidden(entry.path()) && !record) {
      hidden.push_back(entry.path().string());
    }
  }
  return hidden;
}

// Leaves beside `path` what a run killed while it made that file would: a hidden temporary of
// its, which no process holds. The run under the fault removes it, or, when that removal
// fails, says so; the next run removes it then.
void LeaveStaleTemporary(const std::string& path) {
  const std::filesystem::path file(path);
  WriteFile((file.parent_path() / ("." + file.filename().string() + ".stale1")).string(), "left");
}

// Every regular file below `directory` outside hidden directories but the hidden ones: the
// daily files and copies, by their paths relative to it, with their bytes.
std::map<std::string, std::string> FilesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (auto entry = std::filesystem::recursive_directory_iterator(directory);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    if (IsHidden(entry->path())) {
      entry.disable_recursion_pending();
    } else if (entry->is_regular_file()) {
      files[std::filesystem::relative(entry->path(), directory).string()] =
          ReadFile(entry->path().string());
    }
  }
  return files;
}

// A daily file taken apart by hand: its header and the whole entries it counts.
struct DailyBytes {
  std::int32_t recordCount = 0;
  std::int32_t pixelCount = 0;
  bool consistent = false;           // exactly the entries it counts, nothing after them
  std::vector<std::string> entries;  // the counted entries it holds whole
};

DailyBytes TakeApart(const std::string& bytes) {
  DailyBytes daily;
  if (bytes.size() < 8) {
    return daily;
  }
  std::memcpy(&daily.recordCount, bytes.data(), 4);
  std::memcpy(&daily.pixelCount, bytes.data() + 4, 4);
  const std::size_t entry = static_cast<std::size_t>(testsupport::EntryBytes(daily.pixelCount));
  for (std::int32_t i = 0; i < daily.recordCount && 8 + (i + 1) * entry <= bytes.size(); ++i) {
    daily.entries.push_back(bytes.substr(8 + i * entry, entry));
  }
  daily.consistent = daily.recordCount >= 0 &&
                     bytes.size() == 8 + static_cast<std::size_t>(daily.recordCount) * entry;
  return daily;
}

// The measurement an entry came from: its record's file name.
std::string SourceOf(const std::string& entry) {
  SpectrumRecord record;
  std::memcpy(&record, entry.data(), sizeof record);
  return std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName));
}

// True when `part` is `whole` with some of its elements left out, the rest in their order.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& element : whole) {
    if (at < part.size() && part[at] == element) {
      ++at;
    }
  }
  return at == part.size();
}

std::vector<std::string> Sorted(std::vector<std::string> elements) {
  std::sort(elements.begin(), elements.end());
  return elements;
}

// For each measurement a converter's log names in a "Process" line, whether a message
// followed it before the next line of the walk.
std::map<std::string, bool> ProcessedWithMessage(const std::string& output) {
  std::map<std::string, bool> processed;
  std::string current;
  for (const std::string& line : LogLines(output)) {
    if (StartsWith(line, "Process ")) {
      const std::filesystem::path path(line.substr(8));
      current = path.stem().string();
      processed[current] = false;
    } else if (StartsWith(line, "Enter ")) {
      current.clear();
    } else if (StartsWith(line, "[Tarvik] ") && !current.empty()) {
      processed[current] = true;
    }
  }
  return processed;
}

// --- The sweep -----------------------------------------------------------------------------------

// Which calls a sweep fails: every N from 1 to the calls of a run without a fault and one
// beyond, each with an errno of the list in turn (0: a read or write that takes no byte). The
// wider sweep (fuzz/fault_sweep.sh) sets BRISEL_FAULT_SWEEP=wide: every errno for every N,
// once and from then on.
struct SweepPlans {
  std::vector<int> errors;
  std::vector<bool> persistence;
  bool wide = false;
};

SweepPlans Plans() {
  const char* mode = std::getenv("BRISEL_FAULT_SWEEP");
  if (mode != nullptr && std::string(mode) == "wide") {
    return {{EIO, ENOSPC, EDQUOT, EACCES, EROFS, EINTR, ENOLCK, 0}, {false, true}, true};
  }
  return {{EIO, ENOSPC, EDQUOT, 0}, {false}, false};
}

// Calls `check` with every plan of the sweep over a run of `calls` calls.
void ForEachPlan(std::int64_t calls, const std::function<void(const FaultPlan&)>& check) {
  const SweepPlans plans = Plans();
  for (std::int64_t n = 1; n <= calls + 1; ++n) {
    for (const bool persistent : plans.persistence) {
      for (std::size_t e = 0; e < plans.errors.size(); ++e) {
        if (!plans.wide && e != static_cast<std::size_t>(n) % plans.errors.size()) {
          continue;
        }
        // An interruption is tried again, as it should be; one that never ends is no fault a
        // system makes.
        if (persistent && plans.errors[e] == EINTR) {
          continue;
        }
        const FaultPlan plan{brisel::FAULT_ALL_CALLS, n, plans.errors[e], persistent};
        SCOPED_TRACE("fault plan " + testsupport::FaultPlanText(plan));
        check(plan);
      }
    }
  }
}

// The thread counts the converter's sweep runs on.
std::vector<int> SweepThreads(std::vector<int> quick) {
  return Plans().wide ? std::vector<int>{1, 2, 4, 8} : quick;
}

// One program run under `plan`: its result and what the harness saw.
struct FaultedRun {
  RunResult run;
  FaultCounts counts;
};

FaultedRun RunWithFaults(const char* program, const std::vector<std::string>& arguments,
                         const FaultPlan& plan, Environment environment,
                         const std::string& scratch) {
  const std::string log = scratch + "/fault.log";
  std::filesystem::remove(log);
  for (auto& variable : testsupport::FaultPlanEnvironment(plan, log)) {
    environment.push_back(std::move(variable));
  }
  FaultedRun faulted;
  faulted.run = RunProgram(program, arguments, environment, scratch);
  EXPECT_TRUE(testsupport::ReadFaultLog(log, faulted.counts)) << "no fault log: " << program;
  if (!plan.persistent) {
    EXPECT_LE(faulted.counts.struck, 1);
  }
  return faulted;
}

// A run whose fault gave an errno and that told a failure names the system's text for it in
// one of its lines: the reason printed is the one the failed call gave.
void ExpectTheTrueReason(const FaultedRun& faulted, const FaultPlan& plan,
                         const std::vector<std::string>& failures) {
  // A failed call that changes a file is never passed over in silence.
  const FaultCall kind = faulted.counts.firstStruck;
  const bool changes = kind == FaultCall::kWrite || kind == FaultCall::kTruncate ||
                       kind == FaultCall::kClose || kind == FaultCall::kSync ||
                       kind == FaultCall::kLink || kind == FaultCall::kRename ||
                       kind == FaultCall::kUnlink;
  if (faulted.counts.struck > 0 && changes && plan.error != EINTR) {
    EXPECT_FALSE(failures.empty()) << "a failed " << brisel::FaultCallName(kind) << " is not told";
  }
  if (faulted.counts.struck == 0 || plan.error == 0 || failures.empty()) {
    return;
  }
  const std::string reason = brisel::SystemReasonText(plan.error);
  for (const std::string& line : failures) {
    if (line.find(reason) != std::string::npos) {
      return;
    }
  }
  std::string told;
  for (const std::string& line : failures) {
    told += "\n  " + line;
  }
  ADD_FAILURE() << "no line tells \"" << reason << "\":" << told;
}

std::string KindStruck(const FaultedRun& faulted) {
  return faulted.counts.struck == 0
             ? std::string("no call failed")
             : std::string("failed call: ") + brisel::FaultCallName(faulted.counts.firstStruck);
}

// --- The converter -------------------------------------------------------------------------------

constexpr int kPixels = 4;

// A run of several days onto daily files of which one exists already: a first tree converted
// into `base`, a second one whose first day is the first tree's last, to be converted onto a
// copy of `base` for every fault; and one uninterrupted conversion of it for comparison.
class ConverterSweep {
 public:
  // `keepRecord`: the swept run converts with "skip converted=yes" too, so it writes the record
  // of converted inputs that the resume then trusts.
  ConverterSweep(int threads, bool keepRecord) : threads_(threads), keepRecord_(keepRecord) {
    MakeMeasurements(dir_ / "earlier", 2, 2, kPixels, 5, 0);
    MakeMeasurements(dir_ / "in", 3, 2, kPixels, 6, 10);
    config_ = WriteConfig(dir_, "convert.cfg", kPixels, "");
    resume_ = WriteConfig(dir_, "resume.cfg", kPixels, "skip converted=yes\n");
    std::filesystem::create_directory(dir_ / "base");
    const RunResult earlier =
        RunProgram(BRISEL_CONVERTER, {config_, dir_ / "earlier", dir_ / "base"}, {}, dir_.path());
    EXPECT_EQ(earlier.status, 0) << earlier.errors;
    base_ = FilesIn(dir_ / "base");
    // The day the two trees share has a temporary left beside its daily file, and, when the
    // run keeps its record, so has the record (whose name a first run tells).
    LeaveStaleTemporary(dir_ / "base/2017/obs_20170506.spe");
    if (keepRecord_) {
      EXPECT_EQ(Convert(FaultPlan{}, dir_ / "named").run.status, 0);
      std::filesystem::create_directory(dir_ / "base/.brisel");
      for (const auto& entry : std::filesystem::directory_iterator(dir_ / "named/.brisel")) {
        LeaveStaleTemporary(dir_ / ("base/.brisel/" + entry.path().filename().string()));
      }
    }
    const FaultedRun clean = Convert(FaultPlan{}, dir_ / "clean");
    EXPECT_EQ(clean.run.status, 0) << clean.run.errors;
    EXPECT_TRUE(FailureLines(clean.run).empty()) << clean.run.output << clean.run.errors;
    cleanOutput_ = clean.run.output;
    clean_ = FilesIn(dir_ / "clean");
    calls_ = clean.counts.counted;
    EXPECT_EQ(ProcessedWithMessage(cleanOutput_).size(), 6u) << cleanOutput_;
    EXPECT_EQ(clean_.size(), 4u) << "three days appended, one of them to an earlier file";
  }

  std::int64_t Calls() const { return calls_; }

  // Converts the second tree onto a fresh copy of the earlier output under `plan`.
  FaultedRun Convert(const FaultPlan& plan, const std::string& out) {
    std::filesystem::remove_all(out);
    std::filesystem::copy(dir_ / "base", out, std::filesystem::copy_options::recursive);
    return RunWithFaults(BRISEL_CONVERTER_FAULTS,
                         {keepRecord_ ? resume_ : config_, dir_ / "in", out}, plan,
                         {{"BRISEL_THREADS", std::to_string(threads_)}}, dir_.path());
  }

  void Check(const FaultPlan& plan) {
    const std::string out = dir_ / "out";
    const FaultedRun faulted = Convert(plan, out);
    SCOPED_TRACE(KindStruck(faulted));
    const RunResult& run = faulted.run;
    const std::vector<std::string> failures = FailureLines(run);
    const bool configRefused = run.output.find("configuration file") != std::string::npos &&
                               StartsWith(run.output, "[Tarvik]");
    if (configRefused) {
      EXPECT_EQ(run.status, 2) << run.output << run.errors;
    } else {
      EXPECT_EQ(run.status, failures.empty() ? 0 : 1) << run.output << run.errors;
    }
    ExpectTheTrueReason(faulted, plan, FailureLines(run, true));
    CheckCountedEntries(out, run.output, plan.persistent);
    if (failures.empty()) {
      EXPECT_EQ(run.output, cleanOutput_);
      EXPECT_EQ(FilesIn(out), clean_) << "a run without a failure line left other files";
    }
    // Once every later call fails, putting a file back after a failed append can fail too: the
    // file may keep bytes after its counted entries, which only a repair takes away.
    if (!plan.persistent) {
      CheckResume(out);
    }
  }

 private:
  // Every daily file holds its counted entries whole, and nothing after them unless later calls
  // failed as well (`persistent`); the earlier entries as they were, the new ones in the
  // uninterrupted run's order with some left out; every measurement printed without a message
  // once, one printed with a message at most once, one not printed not at all.
  void CheckCountedEntries(const std::string& out, const std::string& output, bool persistent) {
    const std::map<std::string, bool> processed = ProcessedWithMessage(output);
    std::map<std::string, int> appended;
    for (const auto& [name, bytes] : FilesIn(out)) {
      SCOPED_TRACE(name);
      ASSERT_EQ(clean_.count(name), 1u) << "a daily file the uninterrupted run does not make";
      const DailyBytes daily = TakeApart(bytes);
      const DailyBytes clean = TakeApart(clean_.at(name));
      EXPECT_TRUE(daily.consistent || persistent)
          << daily.recordCount << " counted in " << bytes.size() << " bytes";
      EXPECT_EQ(static_cast<std::int64_t>(daily.entries.size()), daily.recordCount)
          << "the header counts entries the file does not hold";
      EXPECT_EQ(daily.pixelCount, kPixels);
      const std::size_t earlier =
          base_.count(name) != 0 ? TakeApart(base_.at(name)).entries.size() : 0;
      ASSERT_GE(daily.entries.size(), earlier) << "an earlier entry was lost";
      EXPECT_TRUE(
          std::equal(daily.entries.begin(), daily.entries.begin() + earlier, clean.entries.begin()))
          << "an earlier entry was changed";
      const std::vector<std::string> added(daily.entries.begin() + earlier, daily.entries.end());
      const std::vector<std::string> cleanAdded(clean.entries.begin() + earlier,
                                                clean.entries.end());
      EXPECT_TRUE(IsSubsequence(added, cleanAdded)) << "an entry changed, doubled or out of order";
      for (const std::string& entry : added) {
        ++appended[SourceOf(entry)];
      }
    }
    for (const auto& [source, count] : appended) {
      EXPECT_EQ(processed.count(source), 1u) << source << " appended without its Process line";
    }
    for (const auto& [source, withMessage] : processed) {
      const int count = appended.count(source) != 0 ? appended.at(source) : 0;
      if (withMessage) {
        EXPECT_LE(count, 1) << source;
      } else {
        EXPECT_EQ(count, 1) << source << " printed without a message, appended " << count
                            << " times";
      }
    }
  }

  // A run with "skip converted" and no fault makes the files of one uninterrupted run: the same
  // daily files, each with the same header and entries, and no temporary left.
  void CheckResume(const std::string& out) {
    const RunResult resumed =
        RunProgram(BRISEL_CONVERTER, {resume_, dir_ / "in", out},
                   {{"BRISEL_THREADS", std::to_string(threads_)}}, dir_.path());
    EXPECT_EQ(resumed.status, 0) << resumed.output << resumed.errors;
    EXPECT_TRUE(FailureLines(resumed).empty()) << resumed.output << resumed.errors;
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << "a temporary the resume left";
    const std::map<std::string, std::string> files = FilesIn(out);
    ASSERT_EQ(files.size(), clean_.size());
    for (const auto& [name, bytes] : clean_) {
      SCOPED_TRACE(name);
      ASSERT_EQ(files.count(name), 1u) << "the resume did not make this file";
      const DailyBytes resumedDaily = TakeApart(files.at(name));
      const DailyBytes clean = TakeApart(bytes);
      EXPECT_TRUE(resumedDaily.consistent);
      EXPECT_EQ(resumedDaily.recordCount, clean.recordCount);
      EXPECT_EQ(Sorted(resumedDaily.entries), Sorted(clean.entries));
    }
  }

  TempDir dir_;
  int threads_;
  bool keepRecord_;
  std::string config_;
  std::string resume_;
  std::map<std::string, std::string> base_;
  std::map<std::string, std::string> clean_;
  std::string cleanOutput_;
  std::int64_t calls_ = 0;
};

void SweepConverter(int threads, bool keepRecord) {
  ConverterSweep sweep(threads, keepRecord);
  ASSERT_GT(sweep.Calls(), 50) << "the run makes too few calls to sweep";
  ForEachPlan(sweep.Calls(), [&](const FaultPlan& plan) { sweep.Check(plan); });
}

TEST(FaultSweep, ConverterOnOneThread) {
  for (const int threads : SweepThreads({1})) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SweepConverter(threads, false);
  }
}

TEST(FaultSweep, ConverterOnFourThreads) {
  if (Plans().wide) {
    GTEST_SKIP() << "the wide sweep runs every thread count in ConverterOnOneThread";
  }
  SweepConverter(4, false);
}

// The run under the fault keeps the record of converted inputs as well, which the resume then
// trusts: a file it records as converted must have its entry.
TEST(FaultSweep, ConverterKeepingItsRecordOfConvertedInputs) {
  for (const int threads : SweepThreads({1})) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    SweepConverter(threads, true);
  }
}

// --- The inspector's changes in place ------------------------------------------------------------

// Bytes of daily files of `pixels` values made from a converted day: `counted` in the header,
// then the given entries of that day, then `tail` bytes of the first entry.
struct DayEntries {
  std::vector<std::string> entries;
  std::string File(std::int32_t counted, const std::vector<int>& which, std::size_t tail) const {
    std::string bytes = testsupport::HeaderBytes(counted, kPixels);
    for (const int i : which) {
      bytes += entries.at(static_cast<std::size_t>(i));
    }
    return bytes + entries.at(0).substr(0, tail);
  }
};

DayEntries ConvertedDay(const TempDir& dir) {
  MakeMeasurements(dir / "day", 1, 3, kPixels, 5, 0);
  const std::string config = WriteConfig(dir, "day.cfg", kPixels, "");
  std::filesystem::create_directory(dir / "converted");
  const RunResult run =
      RunProgram(BRISEL_CONVERTER, {config, dir / "day", dir / "converted"}, {}, dir.path());
  EXPECT_EQ(run.status, 0) << run.errors;
  DayEntries day;
  day.entries = TakeApart(ReadFile(dir / "converted/2017/obs_20170505.spe")).entries;
  EXPECT_EQ(day.entries.size(), 3u);
  return day;
}

// The run of `option` without a fault that follows one with a fault, in `dir`: it ends as the
// uninterrupted change ends (the file `changed`, its copy the file `original` as it was, no
// temporary), once the advice for a copy left beside an unchanged file is taken: remove it.
void ExpectTheNextRunToFinish(const std::string& option, const TempDir& dir,
                              const std::string& original, const std::string& changed) {
  const std::string file = dir / "obs_20170505.spe";
  const std::string backup = file + ".bak";
  RunResult next = RunProgram(BRISEL_INSPECT, {option, file}, {}, dir.path());
  if (next.status != 0 && ReadFile(file) == original && ReadFile(backup) == original) {
    EXPECT_NE(next.errors.find("remove " + backup + " and run again"), std::string::npos)
        << next.errors;
    std::filesystem::remove(backup);
    next = RunProgram(BRISEL_INSPECT, {option, file}, {}, dir.path());
  }
  EXPECT_EQ(next.status, 0) << next.errors;
  EXPECT_TRUE(ReadFile(file) == changed);
  EXPECT_TRUE(ReadFile(backup) == original);
  EXPECT_EQ(HiddenFiles(dir.path()), std::vector<std::string>{}) << "a temporary left";
}

// A change of a daily file in place (--repair, --remove-duplicates) under every fault: the file
// is left as it was or as one uninterrupted change leaves it, a copy in file.bak holds the file
// as it was, the status is not 0 exactly when standard error tells a failure, and a run without
// a fault that follows the advice printed ends as the uninterrupted change ends.
void SweepChangeInPlace(const std::string& option, const std::string& original) {
  TempDir dir;
  const std::string file = dir / "obs_20170505.spe";
  const std::string backup = file + ".bak";
  const auto change = [&](const FaultPlan& plan) {
    return RunWithFaults(BRISEL_INSPECT_FAULTS, {option, file}, plan, {}, dir.path());
  };
  WriteFile(file, original);
  LeaveStaleTemporary(backup);
  const FaultedRun clean = change(FaultPlan{});
  ASSERT_EQ(clean.run.status, 0) << clean.run.errors;
  ASSERT_EQ(clean.run.errors, "");
  const std::string changed = ReadFile(file);
  ASSERT_NE(changed, original);
  ASSERT_EQ(ReadFile(backup), original);
  ForEachPlan(clean.counts.counted, [&](const FaultPlan& plan) {
    std::filesystem::remove(backup);
    WriteFile(file, original);
    LeaveStaleTemporary(backup);
    const FaultedRun faulted = change(plan);
    SCOPED_TRACE(KindStruck(faulted));
    const RunResult& run = faulted.run;
    EXPECT_EQ(run.status != 0, !run.errors.empty()) << run.status << ": " << run.errors;
    ExpectTheTrueReason(faulted, plan, Lines(run.errors));
    const std::string left = ReadFile(file);
    if (left != original) {
      EXPECT_TRUE(ReadFile(backup) == original) << "changed without its copy";
    }
    if (testsupport::Exists(backup)) {
      EXPECT_TRUE(ReadFile(backup) == original) << "a copy that is not the file as it was";
    }
    if (left != original && left != changed) {
      // Only when putting the copy back failed too, and then said so; the advice is to put it
      // back by hand.
      EXPECT_TRUE(plan.persistent)
          << "the file is neither as it was nor changed: " << TakeApart(left).recordCount
          << " counted in " << left.size() << " bytes; " << run.errors;
      EXPECT_NE(run.errors.find("the file may be changed"), std::string::npos) << run.errors;
      std::filesystem::rename(backup, file);
    }
    ExpectTheNextRunToFinish(option, dir, original, changed);
  });
}

TEST(FaultSweep, InspectorRepair) {
  TempDir dir;
  const DayEntries day = ConvertedDay(dir);
  // Counts three entries, holds two and part of a third.
  SweepChangeInPlace("--repair", day.File(3, {0, 1}, 100));
}

TEST(FaultSweep, InspectorRemoveDuplicates) {
  TempDir dir;
  const DayEntries day = ConvertedDay(dir);
  SweepChangeInPlace("--remove-duplicates", day.File(4, {0, 1, 0, 2}, 0));
}

// --- The inspector's netCDF export ---------------------------------------------------------------

// The text of the netCDF file `path` as ncdump writes it, without the lines that change from
// run to run (its name, the time it was made, the command that made it).
std::string NetcdfText(const std::string& path) {
  std::string text;
  std::FILE* dump = ::popen(("ncdump '" + path + "' 2>&1").c_str(), "r");
  if (dump == nullptr) {
    return "ncdump cannot be run";
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, dump)) > 0;) {
    text.append(buffer, n);
  }
  ::pclose(dump);
  std::string kept;
  for (const std::string& line : Lines(text)) {
    if (!StartsWith(line, "netcdf ") && line.find(":date_created") == std::string::npos &&
        line.find(":history") == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

TEST(FaultSweep, InspectorNetcdfExport) {
#ifndef BRISEL_NETCDF_EXPORT
  GTEST_SKIP() << "built without the netCDF export";
#else
  TempDir dir;
  MakeMeasurements(dir / "days", 2, 2, kPixels, 5, 0);
  const std::string config = WriteConfig(dir, "days.cfg", kPixels, "");
  std::filesystem::create_directory(dir / "daily");
  ASSERT_EQ(
      RunProgram(BRISEL_CONVERTER, {config, dir / "days", dir / "daily"}, {}, dir.path()).status,
      0);
  std::filesystem::create_directory(dir / "out");
  const std::string output = dir / "out/days.nc";
  // The output there before: an export of one of the days.
  ASSERT_EQ(RunProgram(BRISEL_INSPECT, {"--netcdf", output, dir / "daily/2017/obs_20170505.spe"},
                       {}, dir.path())
                .status,
            0);
  const std::string old = ReadFile(output);
  const auto exportDays = [&](const FaultPlan& plan) {
    return RunWithFaults(BRISEL_INSPECT_FAULTS, {"--netcdf", output, dir / "daily"}, plan, {},
                         dir.path());
  };
  LeaveStaleTemporary(output);
  const FaultedRun clean = exportDays(FaultPlan{});
  ASSERT_EQ(clean.run.status, 0) << clean.run.errors;
  const std::string exported = NetcdfText(output);
  ASSERT_NE(exported.find("time = 4"), std::string::npos) << exported;
  ForEachPlan(clean.counts.counted, [&](const FaultPlan& plan) {
    WriteFile(output, old);
    LeaveStaleTemporary(output);
    const FaultedRun faulted = exportDays(plan);
    SCOPED_TRACE(KindStruck(faulted));
    const RunResult& run = faulted.run;
    EXPECT_EQ(run.status != 0, !run.errors.empty()) << run.status << ": " << run.errors;
    ExpectTheTrueReason(faulted, plan, Lines(run.errors));
    if (run.status != 0 && run.errors.find("written, but") == std::string::npos) {
      EXPECT_TRUE(ReadFile(output) == old) << "a failed export changed the output";
    } else {
      EXPECT_EQ(NetcdfText(output), exported);
    }
    const RunResult next =
        RunProgram(BRISEL_INSPECT, {"--netcdf", output, dir / "daily"}, {}, dir.path());
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_EQ(NetcdfText(output), exported);
    EXPECT_EQ(HiddenFiles(dir / "out"), std::vector<std::string>{}) << "a temporary left";
  });
#endif
}

// The harness is reached through the test copies alone: the same plan that fails the test copy
// of the converter leaves the program that is installed as it is.
TEST(FaultEntry, OnlyTheTestCopiesArmTheHarness) {
  TempDir dir;
  MakeMeasurements(dir / "in", 1, 2, 4, 5, 0);
  const std::string config = WriteConfig(dir, "convert.cfg", 4, "");
  for (const char* out : {"installed", "copy", "plain", "x"}) {
    std::filesystem::create_directory(dir / out);
  }
  const Environment failFirstWrite =
      testsupport::FaultPlanEnvironment(FailingCall(FaultCall::kWrite, 1, ENOSPC), dir / "log");

  const RunResult installed = RunProgram(BRISEL_CONVERTER, {config, dir / "in", dir / "installed"},
                                         failFirstWrite, dir.path());
  EXPECT_EQ(installed.status, 0) << installed.output << installed.errors;
  EXPECT_EQ(installed.output.find("[Tarvik]"), std::string::npos) << installed.output;
  EXPECT_FALSE(testsupport::Exists(dir / "log")) << "the installed program wrote a fault log";

  const RunResult copy = RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "copy"},
                                    failFirstWrite, dir.path());
  EXPECT_EQ(copy.status, 1) << copy.output << copy.errors;
  EXPECT_NE(copy.output.find("[Tarvik] Impossible to "), std::string::npos) << copy.output;
  EXPECT_NE(copy.errors.find(std::strerror(ENOSPC)), std::string::npos) << copy.errors;
  FaultCounts counts;
  ASSERT_TRUE(testsupport::ReadFaultLog(dir / "log", counts));
  EXPECT_EQ(counts.struck, 1);
  EXPECT_GE(counts.byCall[static_cast<int>(FaultCall::kWrite)], 2) << "both files were written";

  // Without a plan the copy is the program itself; with one it cannot read it refuses to run.
  const RunResult plain =
      RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "plain"}, {}, dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, installed.output);
  for (const char* bad : {"write:1", "write:x:5", "frobnicate:1:5", "write:1:5:sometimes"}) {
    SCOPED_TRACE(bad);
    const RunResult refused = RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "x"},
                                         {{testsupport::FAULT_PLAN_VARIABLE, bad}}, dir.path());
    EXPECT_EQ(refused.status, 125);
    EXPECT_EQ(refused.output, "");
  }
}

}  // namespace
