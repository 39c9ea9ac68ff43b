// Runs the converter under faults from outside: a file-size limit that stops an append half
// way, a kill in the middle of a large run, and two runs at once into the same output tree.
// Every daily file must come out consistent, and no entry may be lost or counted twice.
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
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fault_arming.h"
#include "fault_preload.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"
#include "support/test_support.h"

using brisel::DailyCondition;
using brisel::DailyEntrySize;
using brisel::DailyFileState;
using brisel::DailyReader;
using brisel::OpenDailyReader;

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A converter child with its standard output on a pipe.
struct Child {
  pid_t pid;
  int output;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// How a converter child runs besides its arguments.
struct ChildOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool fileSizeSignalKills = false;  // SIGXFSZ at its default action (else ignored, as a
                                     // shell under such a limit would set it)
  std::string errors;                // a file for the child's standard error (empty: the test's)
  int threads = 0;                   // BRISEL_THREADS (0: as the test's environment has it)
  Environment environment;           // further variables set in the child
  rlim_t descriptorLimit = RLIM_INFINITY;  // RLIMIT_NOFILE
  const char* program = BRISEL_CONVERTER;  // the test copy with the fault harness, say
};

ChildOptions OnThreads(int threads, const std::string& errors = std::string()) {
  ChildOptions options;
  options.threads = threads;
  options.errors = errors;
  return options;
}

// On `threads` threads, under the fault library with `faults`, which writes its counts to `log`.
ChildOptions WithFaults(const testsupport::PreloadedFaults& faults, const std::string& log,
                        int threads, const std::string& errors) {
  ChildOptions options = OnThreads(threads, errors);
  options.environment = testsupport::FaultEnvironment(faults, log);
  return options;
}

Child Start(const std::vector<std::string>& arguments, const ChildOptions& options = {}) {
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    if (!options.errors.empty()) {
      const int fd = ::open(options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::close(fd);
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, options.fileSizeSignalKills ? SIG_DFL : SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.descriptorLimit != RLIM_INFINITY) {
      const rlimit limit{options.descriptorLimit, options.descriptorLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.threads > 0) {
      ::setenv("BRISEL_THREADS", std::to_string(options.threads).c_str(), 1);
    }
    for (const auto& [name, value] : options.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::_exit(testsupport::ExecProgram(options.program, arguments));
  }
  ::close(ends[1]);
  return Child{pid, ends[0]};
}

// Everything left to read on `fd`, which is then closed.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Reads the child's output to its end and returns it with the exit status (-1 if killed).
std::pair<int, std::string> Finish(Child child) {
  const std::string text = ReadAll(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

void Generate(const std::string& directory, int days, int perDay, int pixels, int firstIndex) {
  const std::string command = std::string(BRISEL_MAKE_MFC) + " " + directory + " --days " +
                              std::to_string(days) + " --per-day " + std::to_string(perDay) +
                              " --pixels " + std::to_string(pixels) + " --first-index " +
                              std::to_string(firstIndex);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string Config(const TempDir& dir, int pixels) {
  const std::string path = dir / "converter.cfg";
  WriteFile(path, "detector size=" + std::to_string(pixels) +
                      "\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n");
  return path;
}

// The daily files under `out`: its regular files but the hidden ones, temporaries of creation
// that a killed run may leave and the next run removes.
std::vector<std::string> DailyFiles(const std::string& out) {
  std::vector<std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(out);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".brisel") {
      it.disable_recursion_pending();  // the record of converted inputs, no daily file
    } else if (it->is_regular_file() && it->path().filename().string().rfind('.', 0) != 0) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

// How every daily file under `out` may be left.
enum class Left {
  kConsistent,   // exactly its counted entries
  kInterrupted,  // its counted entries whole, then at most one append cut short by a kill
};

// How often each input file name occurs among the counted entries of every daily file under
// `out`, after checking that each file is left as `left` says.
std::map<std::string, int> EntriesByFileName(const std::string& out, int pixels,
                                             Left left = Left::kConsistent) {
  std::map<std::string, int> names;
  for (const std::string& file : DailyFiles(out)) {
    DailyReader reader;
    EXPECT_EQ(OpenDailyReader(file, reader), 0) << file;
    const DailyFileState& state = reader.state;
    const std::int64_t counted = 8 + state.header.recordCount * DailyEntrySize(pixels);
    if (left == Left::kConsistent) {
      EXPECT_EQ(state.condition, DailyCondition::kConsistent)
          << file << ": " << state.header.recordCount << " counted, " << state.completeEntries
          << " whole, " << state.tailBytes << " bytes of tail";
    } else {
      // No entry is counted that is not complete; beyond them lies at most the one append
      // that the kill cut short, which the next append to the file replaces.
      EXPECT_GE(state.header.recordCount, 0) << file;
      EXPECT_GE(state.length, counted) << file;
      EXPECT_LE(state.length - counted, DailyEntrySize(pixels)) << file;
    }
    const std::string bytes = ReadFile(file);
    const std::size_t entry = static_cast<std::size_t>(DailyEntrySize(pixels));
    for (std::int32_t i = 0; i < state.header.recordCount && 8 + (i + 1) * entry <= bytes.size();
         ++i) {
      SpectrumRecord record;
      std::memcpy(&record, bytes.data() + 8 + i * entry, sizeof record);
      names[std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName))]++;
    }
  }
  return names;
}

// A day of `files` measurements of `pixels` values under `dir`/in, the first of them converted
// into `dir`/out: the one daily file it made and that file's bytes.
struct ConvertedDay {
  std::string in;      // the day's directory of measurements
  std::string config;  // the configuration of the conversion
  std::string out;     // the output directory
  std::string daily;   // the daily file
  std::string before;  // its bytes after the first conversion
  std::string Measurement(int n) const { return in + "/M000000" + std::to_string(n) + ".BIN"; }
};

void ConvertFirstOfADay(const TempDir& dir, int pixels, int files, ConvertedDay& day) {
  Generate(dir / "in", 1, files, pixels, 0);
  day.in = (dir / "in") + "/20170505";
  day.config = Config(dir, pixels);
  day.out = dir / "out";
  ::mkdir(day.out.c_str(), 0755);
  ASSERT_EQ(Finish(Start({day.config, day.Measurement(0), day.out})).first, 0);
  const std::vector<std::string> dailyFiles = DailyFiles(day.out);
  ASSERT_EQ(dailyFiles.size(), 1u);
  day.daily = dailyFiles[0];
  day.before = ReadFile(day.daily);
}

TEST(ConverterFaults, AppendStoppedByFileSizeLimitLeavesTheDailyFileAsItWas) {
  // Room for the record but not for the whole spectrum of the next entry; the write fails
  // whether SIGXFSZ is ignored or at its default action, which would end the process.
  for (const bool kills : {false, true}) {
    SCOPED_TRACE(kills ? "SIGXFSZ at its default action" : "SIGXFSZ ignored");
    TempDir dir;
    ConvertedDay day;
    ConvertFirstOfADay(dir, 512, 2, day);
    ChildOptions options;
    options.fileSizeLimit = day.before.size() + 1264 + 100;
    options.fileSizeSignalKills = kills;
    const auto [status, output] = Finish(Start({day.config, day.Measurement(1), day.out}, options));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "Process " + day.Measurement(1) +
                          "\n[Tarvik] Impossible to write output file " + day.daily + "\n");
    EXPECT_EQ(ReadFile(day.daily), day.before);
  }
}

// Hidden files (temporaries of creation) anywhere under `out`, the directory of the record of
// converted inputs aside (not what is in it).
std::vector<std::string> HiddenFiles(const std::string& out) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.path() != std::filesystem::path(out) / ".brisel" &&
        entry.path().filename().string().rfind('.', 0) == 0) {
      hidden.push_back(entry.path().string());
    }
  }
  return hidden;
}

TEST(ConverterFaults, KilledRunLeavesConsistentFilesAndARerunCompletesThem) {
  // On two threads at most 2048 files are handed on beyond those printed (1024 in flight, twice
  // as many waiting to be printed); with standard output on a pipe read only in part, the kill
  // comes while the last of the 4000 files are still to be appended.
  TempDir dir;
  const int pixels = 256;
  const int days = 4, perDay = 1000;
  Generate(dir / "in", days, perDay, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);

  Child child = Start({config, dir / "in", out}, OnThreads(2));
  // Kill once a good part of the run has gone by, while it is still appending.
  std::string seen;
  char buffer[4096];
  for (ssize_t n; seen.size() < 40000 && (n = ::read(child.output, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child.pid, SIGKILL);
  Finish(child);

  const std::map<std::string, int> afterKill = EntriesByFileName(out, pixels, Left::kInterrupted);
  int converted = 0;
  for (const auto& [name, count] : afterKill) {
    EXPECT_EQ(count, 1) << name;
    converted += count;
  }
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, days * perDay) << "the run ended before it was killed";

  // Run again over copies of the files that the killed run did not convert (a copy gives the
  // same entry: the record's file name comes from the file's header).
  const std::string rest = dir / "rest";
  std::filesystem::create_directory(rest);
  for (const auto& day : std::filesystem::directory_iterator(dir / "in")) {
    for (const auto& file : std::filesystem::directory_iterator(day.path())) {
      if (afterKill.find(file.path().stem().string()) == afterKill.end()) {
        std::filesystem::copy_file(file.path(), rest + "/" + file.path().filename().string());
      }
    }
  }
  ASSERT_EQ(Finish(Start({config, rest, out})).first, 0);
  const std::map<std::string, int> complete = EntriesByFileName(out, pixels);
  EXPECT_EQ(complete.size(), static_cast<std::size_t>(days * perDay));
  for (const auto& [name, count] : complete) {
    EXPECT_EQ(count, 1) << name;
  }
  EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << "a killed run's temporary stays";
}

// Every daily file under `out` with its bytes, by its path under `out`.
std::map<std::string, std::string> DailyBytes(const std::string& out) {
  std::map<std::string, std::string> bytes;
  for (const std::string& file : DailyFiles(out)) {
    bytes[file.substr(out.size())] = ReadFile(file);
  }
  return bytes;
}

// Starts a conversion, sends `signal` once `bytes` of its standard output have come, and
// returns its exit status with everything it printed.
std::pair<int, std::string> Interrupt(const std::vector<std::string>& arguments, int signal,
                                      std::size_t bytes) {
  Child child = Start(arguments);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; seen.size() < bytes && (n = ::read(child.output, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child.pid, signal);
  auto [status, rest] = Finish(child);
  return {status, seen + rest};
}

TEST(ConverterFaults, StopSignalsAndKillsAreResumedBySkipConvertedToTheFilesOfOneRun) {
  TempDir dir;
  const int pixels = 2048;
  const int days = 4, perDay = 500;
  Generate(dir / "in", days, perDay, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string skipConfig = dir / "skip.cfg";
  WriteFile(skipConfig, ReadFile(config) + "skip converted=yes\n");
  const std::string reference = dir / "reference";
  ::mkdir(reference.c_str(), 0755);
  ASSERT_EQ(Finish(Start({config, dir / "in", reference})).first, 0);
  const std::map<std::string, std::string> once = DailyBytes(reference);
  ASSERT_EQ(once.size(), static_cast<std::size_t>(days));

  // The whole run prints some 114,000 bytes and finishes its work long before the test has
  // read them: it is still running at the signal only while more than the pipe holds (64 KiB)
  // is left unread, so every signal comes within the first 36,000 bytes.
  const struct {
    int signal;
    std::size_t after;  // bytes of standard output before the signal
  } cases[] = {{SIGINT, 100},   {SIGINT, 36000}, {SIGTERM, 5000}, {SIGTERM, 30000},
               {SIGHUP, 20000}, {SIGKILL, 3000}, {SIGKILL, 25000}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " after " + std::to_string(c.after));
    const std::string out = dir / ("out" + std::to_string(n++));
    ::mkdir(out.c_str(), 0755);
    const auto [status, output] = Interrupt({config, dir / "in", out}, c.signal, c.after);
    if (c.signal == SIGKILL) {
      EXPECT_EQ(status, -1);
      EntriesByFileName(out, pixels, Left::kInterrupted);
    } else {
      EXPECT_EQ(status, 128 + c.signal) << "the run ended before the signal";
      // Right after the stop: exact lengths, no tail, every entry once, nothing hidden left.
      for (const auto& [name, count] : EntriesByFileName(out, pixels)) {
        EXPECT_EQ(count, 1) << name;
      }
      EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{});
      // Standard output is whole: every line ended, the last one a "Process" line.
      ASSERT_FALSE(output.empty());
      EXPECT_EQ(output.back(), '\n');
    }
    const auto [again, resumed] = Finish(Start({skipConfig, dir / "in", out}));
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(DailyBytes(out) == once) << "resumed files differ from those of one run";
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{}) << "a killed run's temporary stays";
    // Once everything is converted, another run appends nothing.
    EXPECT_EQ(Finish(Start({skipConfig, dir / "in", out})).first, 0);
    EXPECT_TRUE(DailyBytes(out) == once);
  }
}

// Waits for the child `pid` to end, for at most `limit`, leaving it to be reaped. True when it
// ended. A run that never ends is a failure, not a hang of the test.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    ::usleep(2000);
  }
  return false;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kStopBound{2000};
#else
constexpr std::chrono::milliseconds kStopBound{500};
#endif

TEST(ConverterFaults, StopCutsALockWaitWhateverTheMomentItLands) {
  // Another process holds the daily file's lock as long as the test runs, so a run that went on
  // waiting would never end. The stop lands before the wait begins (at once), as it begins and
  // while it lasts, on one thread and on four (the wait is a worker's there).
  TempDir dir;
  ConvertedDay day;
  ConvertFirstOfADay(dir, 64, 1, day);
  const std::string file = day.Measurement(0);
  const int held = ::open(day.daily.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::chrono::milliseconds longest{0};
  for (const int threads : {1, 4}) {
    for (const int moment : {0, 1, 2, 5, 10, 15, 20, 30, 45, 60, 80, 100}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, the stop " + std::to_string(moment) +
                   " ms after the start");
      const std::string errors = dir / "stderr";
      Child child = Start({day.config, file, day.out}, OnThreads(threads, errors));
      ::usleep(static_cast<useconds_t>(moment) * 1000);
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
      const auto signalled = std::chrono::steady_clock::now();
      const bool ended = EndsWithin(child.pid, std::chrono::seconds(30));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - signalled);
      longest = std::max(longest, took);
      if (!ended) {
        ::kill(child.pid, SIGKILL);
      }
      const std::string output = ReadAll(child.output);
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      ASSERT_TRUE(ended) << "the run went on waiting for the lock";
      // The wait checks for a stop between short tries, so the stop ends it well within half a
      // second; the sanitizers' runtimes slow the way out, so they get more.
      EXPECT_LE(took, kStopBound) << "the stop did not cut the wait at once";
      // Ended by the stop: cleanly, or, when it came before the handlers were in place, by
      // the signal itself.
      EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT))
          << status << ReadFile(errors);
      EXPECT_TRUE(output.empty() || output == "Process " + file + "\n") << output;
      EXPECT_EQ(ReadFile(day.daily), day.before);
      if (WIFEXITED(status) && !output.empty()) {
        const std::string told = ReadFile(errors);
        EXPECT_NE(told.find("interrupted by SIGINT after 1 file"), std::string::npos) << told;
        EXPECT_NE(told.find("1 file read, 0 entries appended"), std::string::npos) << told;
      }
    }
  }
  ::close(held);
  std::printf("longest time from the stop to the end of the run: %lld ms\n",
              static_cast<long long>(longest.count()));
  ::testing::Test::RecordProperty("longest_stop_ms", static_cast<int>(longest.count()));
}

TEST(ConverterFaults, LockLetGoJustAfterAStopWritesNoLaterEntryOfThatDailyFile) {
  // The run waits for the daily file that another process holds; the stop comes, and the
  // holder lets go at once. The entry whose wait the stop cut is not written, so no later entry
  // of that file may be either: the file must stay a beginning of what one uninterrupted run
  // makes, which a resume with skip converted then completes byte for byte.
  TempDir dir;
  ConvertedDay day;
  ConvertFirstOfADay(dir, 32, 40, day);
  const std::string skipConfig = dir / "skip.cfg";
  WriteFile(skipConfig, ReadFile(day.config) + "skip converted=yes\n");
  const std::string whole = dir / "whole";
  ::mkdir(whole.c_str(), 0755);
  ASSERT_EQ(Finish(Start({day.config, day.Measurement(0), whole})).first, 0);
  ASSERT_EQ(Finish(Start({skipConfig, day.in, whole}, OnThreads(1))).first, 0);
  const std::string uninterrupted = ReadFile(DailyFiles(whole).at(0));
  for (const int threads : {1, 2, 4, 8}) {
    for (const int moment : {20, 60, 150}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, the stop " + std::to_string(moment) +
                   " ms after the start");
      WriteFile(day.daily, day.before);
      const int held = ::open(day.daily.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      Child child = Start({skipConfig, day.in, day.out}, OnThreads(threads, dir / "stderr"));
      ::usleep(static_cast<useconds_t>(moment) * 1000);
      ASSERT_EQ(::kill(child.pid, SIGINT), 0);
      ::close(held);
      const auto [status, output] = Finish(child);
      EXPECT_NE(status, 0) << output;
      for (const auto& [name, count] : EntriesByFileName(day.out, 32)) {
        EXPECT_EQ(count, 1) << name;
      }
      ASSERT_EQ(Finish(Start({skipConfig, day.in, day.out}, OnThreads(1))).first, 0);
      EXPECT_TRUE(ReadFile(day.daily) == uninterrupted)
          << "the resumed daily file differs from the one an uninterrupted run makes";
    }
  }
}

// Moves every file of the day directories under `tree` into the one directory `flat`, where
// the listing mixes the days.
void Flatten(const std::string& tree, const std::string& flat) {
  std::filesystem::create_directories(flat);
  for (const auto& day : std::filesystem::directory_iterator(tree)) {
    for (const auto& file : std::filesystem::directory_iterator(day.path())) {
      std::filesystem::rename(file.path(), flat + "/" + file.path().filename().string());
    }
  }
}

TEST(ConverterFaults, TwoRunsAtOnceIntoTheSameDailyFilesKeepEveryEntryOnce) {
  // One directory per day, and one directory of all days mixed, where each run holds several
  // daily files at once: a run that waited for a lock while holding another daily file could
  // wait for ever on the other run, so both must end (the limit only keeps a hang from lasting).
  // The runs take two trees of different measurements, or both the same mixed tree, whose every
  // entry each run then counts once.
  const struct {
    const char* name;
    bool mixed;
    bool sameTree;
  } cases[] = {{"one directory per day", false, false},
               {"all days in one directory", true, false},
               {"both runs over the same directory of all days", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int pixels = 256;
    const int days = c.mixed ? 8 : 2, perDay = c.mixed ? 80 : 300;
    Generate(dir / "a", days, perDay, pixels, 0);
    Generate(dir / "b", days, perDay, pixels, days * perDay);
    std::string a = dir / "a", b = dir / "b";
    if (c.mixed) {
      Flatten(a, dir / "a-mixed");
      Flatten(b, dir / "b-mixed");
      a = dir / "a-mixed";
      b = c.sameTree ? a : dir / "b-mixed";
    }
    const std::string config = Config(dir, pixels);
    const std::string out = dir / "out";
    ::mkdir(out.c_str(), 0755);
    Child first = Start({config, a, out}, OnThreads(4));
    Child second = Start({config, b, out}, OnThreads(4));
    // Their output is read as it comes, so that a full pipe never holds either of them up.
    std::string firstOutput, secondOutput;
    std::thread readFirst([&] { firstOutput = ReadAll(first.output); });
    std::thread readSecond([&] { secondOutput = ReadAll(second.output); });
    const bool ended = EndsWithin(first.pid, std::chrono::seconds(60)) &&
                       EndsWithin(second.pid, std::chrono::seconds(60));
    if (!ended) {
      ::kill(first.pid, SIGKILL);
      ::kill(second.pid, SIGKILL);
    }
    readFirst.join();
    readSecond.join();
    int firstStatus = 0, secondStatus = 0;
    ::waitpid(first.pid, &firstStatus, 0);
    ::waitpid(second.pid, &secondStatus, 0);
    ASSERT_TRUE(ended) << "the two runs wait for each other";
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus;
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << secondStatus;
    EXPECT_FALSE(firstOutput.empty());
    if (c.sameTree) {
      EXPECT_EQ(secondOutput, firstOutput);
    }
    const std::map<std::string, int> entries = EntriesByFileName(out, pixels);
    const int runsPerEntry = c.sameTree ? 2 : 1;
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(2 * days * perDay / runsPerEntry));
    for (const auto& [name, count] : entries) {
      EXPECT_EQ(count, runsPerEntry) << name;
    }
  }
}

// How often `text` occurs in `in`.
std::size_t Occurrences(const std::string& in, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ConverterFaults, FileSystemWithoutLocksIsToldOnceAndNoDailyFileIsWritten) {
  // Every lock fails as on a mount without locks: no daily file is created or appended to, each
  // file still gets its message, the reason is said once for the run, and no temporary is left.
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    const int pixels = 16;
    Generate(dir / "in", 2, 3, pixels, 0);
    const std::string config = Config(dir, pixels);
    const std::string out = dir / "out";
    ::mkdir(out.c_str(), 0755);
    // One day's file is there already (made without the fault): it must stay as it is.
    ASSERT_EQ(Finish(Start({config, (dir / "in") + "/20170505/M0000000.BIN", out})).first, 0);
    const std::map<std::string, std::string> before = DailyBytes(out);
    testsupport::PreloadedFaults faults;
    faults.flockError = ENOLCK;
    const std::string errors = dir / "stderr";
    const auto [status, output] =
        Finish(Start({config, dir / "in", out}, WithFaults(faults, dir / "log", threads, errors)));
    EXPECT_GT(testsupport::FaultCount(dir / "log", "flock"), 0) << "the faults were not in place";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Occurrences(output, "Process "), 6u) << output;
    EXPECT_EQ(Occurrences(output, "[Tarvik] Impossible to open output file "), 6u) << output;
    const std::string told = ReadFile(errors);
    EXPECT_EQ(Occurrences(told, ": locks are not supported here: " + std::string(strerror(ENOLCK))),
              1u)
        << told;
    EXPECT_NE(told.find("6 files with a message, 6 of them for an output directory reason told "
                        "once, 0 daily files touched"),
              std::string::npos)
        << told;
    EXPECT_TRUE(DailyBytes(out) == before);
    EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{});
  }
}

TEST(ConverterFaults, TemporaryThatCannotBeRemovedIsToldAndTheNextRunRemovesIt) {
  // A new daily file's temporary stays as a second name of the file when it cannot be removed
  // (as after a kill between giving the file its name and removing the temporary): the run
  // says so and ends with status 1; the next run that opens the file removes it.
  TempDir dir;
  const int pixels = 16;
  Generate(dir / "in", 1, 2, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  const std::string first = (dir / "in") + "/20170505/M0000000.BIN";
  testsupport::PreloadedFaults faults;
  faults.unlinkHiddenError = EPERM;
  const std::string errors = dir / "stderr";
  const auto [status, output] =
      Finish(Start({config, first, out}, WithFaults(faults, dir / "log", 1, errors)));
  EXPECT_GT(testsupport::FaultCount(dir / "log", "unlink"), 0) << "the faults were not in place";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "Process " + first + "\n");
  const std::vector<std::string> left = HiddenFiles(out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(ReadFile(errors).find(left[0] + ": cannot be removed: " + strerror(EPERM)),
            std::string::npos)
      << ReadFile(errors);
  const std::string daily = out + "/2017/obs_20170505.spe";
  EXPECT_EQ(ReadFile(left[0]), ReadFile(daily));  // one file under two names
  EXPECT_EQ(EntriesByFileName(out, pixels).size(), 1u);
  const std::string second = (dir / "in") + "/20170505/M0000001.BIN";
  EXPECT_EQ(Finish(Start({config, second, out})).first, 0);
  EXPECT_EQ(HiddenFiles(out), std::vector<std::string>{});
  EXPECT_EQ(EntriesByFileName(out, pixels).size(), 2u);
}

TEST(ConverterFaults, PathWhoseStatusCannotBeHadIsToldAndFailsTheRun) {
  // A directory that can be listed but not searched (mode 644): its files cannot be examined.
  // When the listing gives the kinds, the file is taken for one and its reader says why it
  // cannot be opened; when it gives none, the status query fails and the path is entered as
  // one that cannot be read, with the reason. Either way the run ends with status 1.
  const testsupport::NobodyPath converter = testsupport::ReachableByNobody(BRISEL_CONVERTER);
  const testsupport::NobodyPath preload = testsupport::ReachableByNobody(BRISEL_FAULT_PRELOAD);
  if (converter.path.empty() || preload.path.empty()) {
    GTEST_SKIP() << converter.whyNot << preload.whyNot;
  }
  for (const bool kinds : {true, false}) {
    SCOPED_TRACE(kinds ? "the listing gives kinds" : "the listing gives no kinds");
    TempDir dir;
    Generate(dir / "in", 1, 1, 16, 0);
    const std::string config = Config(dir, 16);
    const std::string out = dir / "out";
    const std::string closed = (dir / "in") + "/20170505";
    const std::string file = closed + "/M0000000.BIN";
    testsupport::OpenToAll(dir.path());
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0644), 0);
    const std::string errors = dir / "stderr";
    WriteFile(errors, "");
    ::chmod(errors.c_str(), 0666);
    testsupport::PreloadedFaults faults;
    faults.noKinds = !kinds;
    const auto environment = testsupport::FaultEnvironment(faults, dir / "fault-log");
    const auto child = testsupport::RunUnprivileged([&] {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0 || ::dup2(fd, 2) < 0) {
        return 126;
      }
      for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), name == "LD_PRELOAD" ? preload.path.c_str() : value.c_str(), 1);
      }
      return testsupport::ExecProgram(converter.path.c_str(), {config, dir / "in", out});
    });
    ::chmod(closed.c_str(), 0755);
    const std::string told = ReadFile(errors);
    EXPECT_EQ(child.exitStatus, 1) << child.output << told;
    EXPECT_EQ(child.output.rfind("Enter " + (dir / "in") + "\nEnter " + closed + "\n", 0), 0u)
        << child.output;
    if (kinds) {
      EXPECT_NE(child.output.find("Process " + file + "\n[Tarvik] "), std::string::npos)
          << child.output;
    } else {
      EXPECT_NE(child.output.find("Enter " + file + "\n"), std::string::npos) << child.output;
      EXPECT_NE(told.find(file + ": " + std::strerror(EACCES)), std::string::npos) << told;
    }
    // Only a file given to its reader counts among the files read.
    EXPECT_NE(told.find(kinds ? "1 file read" : "0 files read"), std::string::npos) << told;
  }
}

TEST(ConverterFaults, FailedCloseOfADailyFileIsToldCountedAndFailsTheRun) {
  // On a network file system a close is where a delayed write error shows. The first close of a
  // daily file fails with EIO: one the run makes to keep within its descriptors (20 days in one
  // directory, few files open) or the one at its end (one day). Either way the file is named
  // with the reason, counted among the files with a message, and the run ends with status 1;
  // the entries themselves were written.
  const struct {
    const char* fault;
    int days;
    int threads;
    rlim_t descriptorLimit;
  } cases[] = {{"a kept file closed to make room, one thread", 20, 1, 13},
               {"a kept file closed to make room, four threads", 20, 4, 40},
               {"the close at the end, one thread", 1, 1, RLIM_INFINITY},
               {"the close at the end, four threads", 1, 4, RLIM_INFINITY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    const int pixels = 16;
    Generate(dir / "days", c.days, 3, pixels, 0);
    Flatten(dir / "days", dir / "in");
    const std::string config = Config(dir, pixels);
    const std::string out = dir / "out";
    ::mkdir(out.c_str(), 0755);
    // The daily files are there already, so that no creation makes a close of its own.
    ASSERT_EQ(Finish(Start({config, dir / "in", out}, OnThreads(1))).first, 0);
    for (const std::string& daily : DailyFiles(out)) {
      WriteFile(daily, ReadFile(daily).substr(0, 8).replace(0, 4, std::string(4, '\0')));
    }
    ChildOptions options = OnThreads(c.threads, dir / "stderr");
    options.program = BRISEL_CONVERTER_FAULTS;
    options.descriptorLimit = c.descriptorLimit;
    options.environment = testsupport::FaultPlanEnvironment(
        brisel::FailingCall(brisel::FaultCall::kClose, 1, EIO), dir / "fault-log");
    const auto [status, output] = Finish(Start({config, dir / "in", out}, options));
    brisel::FaultCounts counts;
    ASSERT_TRUE(testsupport::ReadFaultLog(dir / "fault-log", counts));
    ASSERT_EQ(counts.struck, 1) << "the close did not fail";
    const std::string errors = ReadFile(dir / "stderr");
    EXPECT_EQ(status, 1) << output << errors;
    std::smatch told;
    ASSERT_TRUE(std::regex_search(
        output, told, std::regex("\\[Tarvik\\] Impossible to write output file ([^\n]+)\n")))
        << output;
    EXPECT_NE(errors.find(told[1].str() + ": " + std::strerror(EIO) + "\n"), std::string::npos)
        << errors;
    EXPECT_EQ(Occurrences(output, "[Tarvik] "), 1u) << output;
    EXPECT_NE(errors.find(std::to_string(c.days * 3) + " entries appended"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find(" 1 file with a message"), std::string::npos) << errors;
    const std::map<std::string, int> entries = EntriesByFileName(out, pixels);
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(c.days * 3));
  }
}

TEST(ConverterFaults, FailureToKeepTheRecordOfConvertedInputsIsToldAndFailsTheRun) {
  // With skip converted the run keeps a record of what it converted. A call that writes it
  // fails with EIO: the record's directory made, its header (at its creation), its batch (the
  // run's last write), its close (the run's last close), or the flush to disk of a daily file
  // it names (the run's last sync). The conversion is the same as without the fault; the
  // failure is said once, with the file and the reason, counted as a file with a message, and
  // the status is 1. The next run completes nothing more and ends well.
  const struct {
    const char* fault;
    brisel::FaultCall call;
    bool last;         // the last such call of the run, else the first
    const char* file;  // in the line that tells it: "record" or "daily"
  } cases[] = {{"the record's directory", brisel::FaultCall::kMakeDirectory, false, "record"},
               {"the record's header", brisel::FaultCall::kWrite, false, "record"},
               {"the record's batch", brisel::FaultCall::kWrite, true, "record"},
               {"the record's close", brisel::FaultCall::kClose, true, "record"},
               {"a daily file's flush", brisel::FaultCall::kSync, true, "daily"}};
  const int pixels = 16;
  TempDir base;
  Generate(base / "in", 2, 3, pixels, 0);
  const std::string config = base / "skip.cfg";
  WriteFile(config, ReadFile(Config(base, pixels)) + "skip converted=yes\n");
  const auto convert = [&](const std::string& out, const brisel::FaultPlan& plan,
                           const std::string& log) {
    ChildOptions options = OnThreads(1, out + ".stderr");
    options.program = BRISEL_CONVERTER_FAULTS;
    options.environment = testsupport::FaultPlanEnvironment(plan, log);
    ::mkdir(out.c_str(), 0755);
    return Finish(Start({config, base / "in", out}, options));
  };
  // How many calls of each kind a run without a fault makes.
  const auto [cleanStatus, cleanOutput] = convert(
      base / "clean", brisel::FaultPlan{brisel::FAULT_ALL_CALLS, 0, 0, false}, base / "log");
  ASSERT_EQ(cleanStatus, 0) << ReadFile(base / "clean.stderr");
  brisel::FaultCounts clean;
  ASSERT_TRUE(testsupport::ReadFaultLog(base / "log", clean));
  const std::map<std::string, int> cleanEntries = EntriesByFileName(base / "clean", pixels);
  ASSERT_EQ(cleanEntries.size(), 6u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    const std::string out = dir / "out";
    const std::int64_t calls = clean.byCall[static_cast<int>(c.call)];
    ASSERT_GT(calls, 0);
    const auto [status, output] =
        convert(out, brisel::FailingCall(c.call, c.last ? calls : 1, EIO), dir / "log");
    const std::string errors = ReadFile(out + ".stderr");
    brisel::FaultCounts counts;
    ASSERT_TRUE(testsupport::ReadFaultLog(dir / "log", counts));
    ASSERT_EQ(counts.struck, 1) << "the call did not fail";
    EXPECT_EQ(status, 1) << errors;
    EXPECT_EQ(output, cleanOutput) << "the log changed";
    EXPECT_EQ(EntriesByFileName(out, pixels), cleanEntries);
    std::vector<std::string> told;  // the lines that give the reason
    for (std::size_t at = 0, end = 0; at < errors.size(); at = end + 1) {
      end = std::min(errors.find('\n', at), errors.size());
      const std::string line = errors.substr(at, end - at);
      if (line.find(std::strerror(EIO)) != std::string::npos) {
        told.push_back(line);
      }
    }
    ASSERT_EQ(told.size(), 1u) << errors;
    EXPECT_NE(told[0].find(std::string(c.file) == "record" ? out + "/.brisel" : out + "/2017/"),
              std::string::npos)
        << told[0];
    EXPECT_NE(errors.find("6 entries appended, 0 skipped as already converted, 1 file with a "
                          "message"),
              std::string::npos)
        << errors;
    const auto [again, againOutput] =
        convert(out, brisel::FaultPlan{brisel::FAULT_ALL_CALLS, 0, 0, false}, dir / "log");
    EXPECT_EQ(again, 0) << ReadFile(out + ".stderr");
    EXPECT_EQ(EntriesByFileName(out, pixels), cleanEntries) << "the next run appended again";
  }
}

// Every file and directory under `root`, with the bytes of each file, to tell whether a run
// changed anything there.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code ignored;
  if (!std::filesystem::exists(root, ignored)) {
    return tree;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    tree[entry.path().string()] = entry.is_regular_file(ignored) ? ReadFile(entry.path().string())
                                                                 : std::string("<directory>");
  }
  return tree;
}

TEST(ConverterFaults, RefusedDailyFilesAndOutputPathsStayByteForByte) {
  const std::string header0of4("\0\0\0\0\4\0\0\0", 8);
  const std::string header0of8("\0\0\0\0\x08\0\0\0", 8);
  const std::string header2of4("\2\0\0\0\4\0\0\0", 8);
  const std::string incompatible =
      "[Tarvik] Incompatible number of pixels between the input and the output files";
  const struct {
    const char* fault;
    bool unprivileged;        // run as nobody, so that permissions apply
    bool outputExists;        // the output path itself exists
    const char* yearFile;     // a plain file in place of the year directory, if any
    const char* dailyBytes;   // an existing daily file's bytes, if any
    std::size_t dailyLength;  //   and their number
    bool readOnlyDaily;
    bool readOnlyOutput;
    std::string message;  // %s: the daily file name
  } cases[] = {
      {"output path missing", false, false, nullptr, nullptr, 0, false, false,
       "[Tarvik] Impossible to open output file %s\n"},
      {"year path is a plain file", false, true, "not a directory", nullptr, 0, false, false,
       "[Tarvik] Impossible to open output file %s\n"},
      {"read-only output directory", true, true, nullptr, nullptr, 0, false, true,
       "[Tarvik] Impossible to open output file %s\n"},
      {"read-only daily file", true, true, nullptr, header0of4.data(), 8, true, false,
       "[Tarvik] Impossible to open output file %s\n"},
      {"daily file of another pixel count", false, true, nullptr, header0of8.data(), 8, false,
       false, incompatible},
      {"empty daily file", false, true, nullptr, "", 0, false, false, incompatible},
      {"damaged daily file", false, true, nullptr, header2of4.data(), 8, false, false,
       "[Tarvik] Output file %s is damaged: its header counts more entries than it holds\n"},
  };
  const testsupport::NobodyPath converter = testsupport::ReachableByNobody(BRISEL_CONVERTER);
  if (converter.path.empty()) {
    GTEST_SKIP() << converter.whyNot;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    Generate(dir / "in", 1, 1, 4, 0);
    const std::string input = (dir / "in") + "/20170505/M0000000.BIN";
    const std::string config = Config(dir, 4);
    const std::string out = dir / "out";
    const std::string daily = out + "/2017/obs_20170505.spe";
    if (c.outputExists) {
      ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    }
    if (c.yearFile != nullptr) {
      WriteFile(out + "/2017", c.yearFile);
    }
    if (c.dailyBytes != nullptr) {
      ASSERT_EQ(::mkdir((out + "/2017").c_str(), 0777), 0);
      WriteFile(daily, std::string(c.dailyBytes, c.dailyLength));
    }
    testsupport::OpenToAll(dir.path());
    if (c.outputExists && !c.readOnlyOutput) {
      ::chmod(out.c_str(), 0777);
    }
    if (c.readOnlyOutput) {
      ::chmod(out.c_str(), 0555);
    }
    if (c.readOnlyDaily) {
      ::chmod((out + "/2017").c_str(), 0555);
      ::chmod(daily.c_str(), 0444);
    }
    const auto before = Snapshot(dir.path());
    std::pair<int, std::string> run;
    if (c.unprivileged) {
      const auto child = testsupport::RunUnprivileged([&] {
        return testsupport::ExecProgram(converter.path.c_str(), {config, input, out});
      });
      run = {child.exitStatus, child.output};
    } else {
      run = Finish(Start({config, input, out}));
    }
    std::string message = c.message;
    if (const auto at = message.find("%s"); at != std::string::npos) {
      message.replace(at, 2, daily);
    }
    EXPECT_EQ(run.first, 1);
    EXPECT_EQ(run.second, "Process " + input + "\n" + message);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
