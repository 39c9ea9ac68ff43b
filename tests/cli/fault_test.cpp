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

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// `errors`: a file that receives the child's standard error (empty: the test's own).
Child Start(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
            const std::string& errors = std::string()) {
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    if (!errors.empty()) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::close(fd);
    }
    if (fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::_exit(testsupport::ExecProgram(BRISEL_CONVERTER, arguments));
  }
  ::close(ends[1]);
  return Child{pid, ends[0]};
}

// Reads the child's output to its end and returns it with the exit status (-1 if killed).
std::pair<int, std::string> Finish(Child child) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(child.output, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.output);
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

std::vector<std::string> DailyFiles(const std::string& out) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().string());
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

TEST(ConverterFaults, AppendStoppedByFileSizeLimitLeavesTheDailyFileAsItWas) {
  TempDir dir;
  const int pixels = 512;
  Generate(dir / "in", 1, 2, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  const std::string first = (dir / "in") + "/20170505/M0000000.BIN";
  ASSERT_EQ(Finish(Start({config, first, out})).first, 0);
  const std::vector<std::string> files = DailyFiles(out);
  ASSERT_EQ(files.size(), 1u);
  const std::string before = ReadFile(files[0]);
  // Room for the record but not for the whole spectrum of the next entry.
  const rlim_t limit = before.size() + 1264 + 100;
  const std::string second = (dir / "in") + "/20170505/M0000001.BIN";
  const auto [status, output] = Finish(Start({config, second, out}, limit));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output,
            "Process " + second + "\n[Tarvik] Impossible to write output file " + files[0] + "\n");
  EXPECT_EQ(ReadFile(files[0]), before);
}

TEST(ConverterFaults, KilledRunLeavesConsistentFilesAndARerunCompletesThem) {
  TempDir dir;
  const int pixels = 2048;
  const int days = 4, perDay = 500;
  Generate(dir / "in", days, perDay, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);

  Child child = Start({config, dir / "in", out});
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

  // Run again over the files that the killed run did not convert.
  std::vector<std::string> rest;
  for (const auto& day : std::filesystem::directory_iterator(dir / "in")) {
    for (const auto& file : std::filesystem::directory_iterator(day.path())) {
      const std::string stem = file.path().stem().string();
      if (afterKill.find(stem) == afterKill.end()) {
        rest.push_back(file.path().string());
      }
    }
  }
  for (const std::string& file : rest) {
    ASSERT_EQ(Finish(Start({config, file, out})).first, 0) << file;
  }
  const std::map<std::string, int> complete = EntriesByFileName(out, pixels);
  EXPECT_EQ(complete.size(), static_cast<std::size_t>(days * perDay));
  for (const auto& [name, count] : complete) {
    EXPECT_EQ(count, 1) << name;
  }
}

// Every daily file under `out` with its bytes, by its path under `out`.
std::map<std::string, std::string> DailyBytes(const std::string& out) {
  std::map<std::string, std::string> bytes;
  for (const std::string& file : DailyFiles(out)) {
    bytes[file.substr(out.size())] = ReadFile(file);
  }
  return bytes;
}

// Hidden files (temporaries of creation) anywhere under `out`.
std::vector<std::string> HiddenFiles(const std::string& out) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.path().filename().string().rfind('.', 0) == 0) {
      hidden.push_back(entry.path().string());
    }
  }
  return hidden;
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

  const struct {
    int signal;
    std::size_t after;  // bytes of standard output before the signal
  } cases[] = {{SIGINT, 100},   {SIGINT, 40000}, {SIGTERM, 5000}, {SIGTERM, 80000},
               {SIGHUP, 20000}, {SIGKILL, 3000}, {SIGKILL, 60000}};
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
    // Once everything is converted, another run appends nothing.
    EXPECT_EQ(Finish(Start({skipConfig, dir / "in", out})).first, 0);
    EXPECT_TRUE(DailyBytes(out) == once);
  }
}

TEST(ConverterFaults, FileSizeLimitWithTheDefaultSignalDispositionFailsTheWriteOnly) {
  // The child starts with SIGXFSZ at its default action, which would end the process.
  TempDir dir;
  const int pixels = 512;
  Generate(dir / "in", 1, 2, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  const std::string first = (dir / "in") + "/20170505/M0000000.BIN";
  ASSERT_EQ(Finish(Start({config, first, out})).first, 0);
  const std::vector<std::string> files = DailyFiles(out);
  ASSERT_EQ(files.size(), 1u);
  const std::string before = ReadFile(files[0]);
  const rlim_t limit = before.size() + 1264 + 100;
  const std::string second = (dir / "in") + "/20170505/M0000001.BIN";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::execl(BRISEL_CONVERTER, BRISEL_CONVERTER, config.c_str(), second.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  const auto [status, output] = Finish(Child{pid, ends[0]});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output,
            "Process " + second + "\n[Tarvik] Impossible to write output file " + files[0] + "\n");
  EXPECT_EQ(ReadFile(files[0]), before);
}

TEST(ConverterFaults, StopWhileWaitingForALockGivesUpCleanly) {
  TempDir dir;
  const int pixels = 64;
  Generate(dir / "in", 1, 1, pixels, 0);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  const std::string file = (dir / "in") + "/20170505/M0000000.BIN";
  ASSERT_EQ(Finish(Start({config, file, out})).first, 0);
  const std::vector<std::string> files = DailyFiles(out);
  ASSERT_EQ(files.size(), 1u);
  const std::string before = ReadFile(files[0]);
  // Another run holds the daily file: the converter waits for it.
  const int held = ::open(files[0].c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string errors = dir / "stderr";
  Child child = Start({config, file, out}, RLIM_INFINITY, errors);
  // Standard output is a pipe, so the "Process" line waits in its buffer: the kernel tells
  // when the child is asleep in the lock wait.
  const std::string wchan = "/proc/" + std::to_string(child.pid) + "/wchan";
  for (int i = 0; i < 500 && ReadFile(wchan).find("lock") == std::string::npos; ++i) {
    ::usleep(10000);
  }
  ::usleep(50000);
  ::kill(child.pid, SIGINT);
  // A converter that does not give up would wait for ever: the lock goes after 5 s, and the
  // append it then makes fails the checks below.
  siginfo_t info{};
  for (int i = 0; i < 500; ++i) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      break;
    }
    ::usleep(10000);
  }
  ::close(held);
  const auto [status, output] = Finish(child);
  EXPECT_EQ(status, 130);
  EXPECT_EQ(output, "Process " + file + "\n");
  EXPECT_EQ(ReadFile(files[0]), before);
  const std::string told = ReadFile(errors);
  EXPECT_NE(told.find("Brisel_Converter: interrupted by SIGINT after 1 file; no daily file holds "
                      "a partial entry; to resume without duplicates run again with \"skip "
                      "converted=yes\" in the configuration\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("1 file read, 0 entries appended, 0 skipped as already converted, 0 files "
                      "with a message, 0 daily files touched, "),
            std::string::npos)
      << told;
}

TEST(ConverterFaults, TwoRunsAtOnceIntoTheSameDailyFilesKeepEveryEntryOnce) {
  TempDir dir;
  const int pixels = 256;
  const int days = 2, perDay = 300;
  Generate(dir / "a", days, perDay, pixels, 0);
  Generate(dir / "b", days, perDay, pixels, days * perDay);
  const std::string config = Config(dir, pixels);
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  Child a = Start({config, dir / "a", out});
  Child b = Start({config, dir / "b", out});
  EXPECT_EQ(Finish(a).first, 0);
  EXPECT_EQ(Finish(b).first, 0);
  const std::map<std::string, int> entries = EntriesByFileName(out, pixels);
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(2 * days * perDay));
  for (const auto& [name, count] : entries) {
    EXPECT_EQ(count, 1) << name;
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
