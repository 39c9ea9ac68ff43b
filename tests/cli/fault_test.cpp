// Runs the converter under faults from outside: a file-size limit that stops an append half
// way, a kill in the middle of a large run, and two runs at once into the same output tree.
// Every daily file must come out consistent, and no entry may be lost or counted twice.
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A converter child with its standard output on a pipe.
struct Child {
  pid_t pid;
  int output;
};

Child Start(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY) {
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    if (fileSizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(BRISEL_CONVERTER)};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(BRISEL_CONVERTER, argv.data());
    ::_exit(127);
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
    DailyFileState state{};
    EXPECT_EQ(CheckDailyFile(file, state), 0) << file;
    const std::int64_t counted = 8 + state.header.recordCount * DailyEntrySize(pixels);
    if (left == Left::kConsistent) {
      EXPECT_TRUE(state.consistent)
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

}  // namespace
