#include "walk/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "record/daily_writer.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"
#include "walk/entry_hook.h"

using brisel::ListDirectory;

namespace {

// Allocations of at least this many bytes fail while `largeAllocationsToFail` is above 0, each
// taking one off: how a reader's allocation failure is brought about.
std::atomic<int> largeAllocationsToFail{0};
constexpr std::size_t kLargeAllocation = 64 * 1024;

}  // namespace

void* operator new(std::size_t size);
// Replaced as well: a sanitizer's runtime has its own, which would not call the one above.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}

void* operator new(std::size_t size) {
  int left = largeAllocationsToFail.load();
  while (size >= kLargeAllocation && left > 0) {
    if (largeAllocationsToFail.compare_exchange_weak(left, left - 1)) {
      throw std::bad_alloc();
    }
  }
  if (void* memory = std::malloc(size > 0 ? size : 1)) {
    return memory;
  }
  throw std::bad_alloc();
}

// The replacement's own pair: what its operator new took from malloc goes back to free, which
// the compiler cannot see through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using testsupport::CaptureStdout;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kPixels = 4;

ConverterConfig BinaryConfig() { return testsupport::BinaryConfig(kPixels); }

// A valid MFC binary file with `pixels` values, of 5 May 2017 unless told otherwise.
std::string BinaryMeasurement(const char* date = "05.05.17", int pixels = kPixels) {
  MfcBinaryHeader header{};
  header.lastPixelIndex = pixels - 1;
  std::memcpy(header.dateText, date, 8);
  std::memcpy(header.startTimeText, "10:00:00", 8);
  std::memcpy(header.endTimeText, "10:01:30", 8);
  header.scans = 1;
  header.summedExposureTime = 1.0f;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (int i = 0; i < pixels; ++i) {
    const float value = static_cast<float>(i + 1) + date[1] * 0.5f;
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return bytes;
}

struct Walked {
  int result;
  std::string output;
};

Walked Walk(const ConverterConfig& config, const std::string& path, const std::string& out) {
  Walked walked{-1, std::string()};
  walked.output = CaptureStdout([&] { walked.result = ProcessPath(config, path, out); });
  return walked;
}

std::int32_t EntriesIn(const std::string& dailyFile) {
  const std::string bytes = ReadFile(dailyFile);
  std::int32_t count = -1;
  if (bytes.size() >= 4) {
    std::memcpy(&count, bytes.data(), 4);
  }
  return count;
}

// Where `name` comes in the platform's listing of `directory` (-1 when absent).
int ListOrderOf(const std::string& directory, const std::string& name) {
  int at = -1;
  int position = 0;
  const int listed = ListDirectory(directory, [&](const char* entry) {
    if (name == entry) {
      at = position;
    }
    ++position;
  });
  EXPECT_EQ(listed, 0) << directory;
  return at;
}

TEST(WalkPaths, OneFileIsProcessedWithoutEnterLine) {
  TempDir in, out;
  WriteFile(in / "x.bin", BinaryMeasurement());
  const Walked walked = Walk(BinaryConfig(), in / "x.bin", out.path());
  EXPECT_EQ(walked.output, "Process " + (in / "x.bin") + "\n");
  EXPECT_EQ(walked.result, 0);
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
}

TEST(WalkPaths, EmptyDirectoryIsEnteredOnly) {
  TempDir in, out;
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  EXPECT_EQ(walked.output, "Enter " + in.path() + "\n");
  EXPECT_EQ(walked.result, 0);
}

TEST(WalkPaths, NamesBeginningWithDotAreSkipped) {
  TempDir in, out;
  WriteFile(in / "a.bin", BinaryMeasurement());
  WriteFile(in / ".hidden.bin", BinaryMeasurement());
  ASSERT_EQ(::mkdir((in / ".old").c_str(), 0755), 0);
  WriteFile(in / ".old/b.bin", BinaryMeasurement());
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  EXPECT_EQ(walked.output, "Enter " + in.path() + "\nProcess " + (in / "a.bin") + "\n");
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
}

TEST(WalkPaths, DepthFirstWithPathsJoinedUnchanged) {
  TempDir in, out;
  ASSERT_EQ(::mkdir((in / "2017").c_str(), 0755), 0);
  WriteFile(in / "2017/x.bin", BinaryMeasurement());
  EXPECT_EQ(Walk(BinaryConfig(), in.path(), out.path()).output, "Enter " + in.path() + "\nEnter " +
                                                                    (in / "2017") + "\nProcess " +
                                                                    (in / "2017/x.bin") + "\n");
  // A final "/" on the input path stays, giving "//" in the entry paths.
  EXPECT_EQ(Walk(BinaryConfig(), in.path() + "/", out.path()).output,
            "Enter " + in.path() + "/\nEnter " + in.path() + "//2017\nProcess " + in.path() +
                "//2017/x.bin\n");
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 2);
}

TEST(WalkPaths, BadFileIsReportedAndTheWalkGoesOn) {
  TempDir in, out;
  WriteFile(in / "bad.bin", "");
  WriteFile(in / "good.bin", BinaryMeasurement());
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  const std::string bad =
      "Process " + (in / "bad.bin") + "\n[Tarvik] File " + (in / "bad.bin") + " is empty\n";
  const std::string good = "Process " + (in / "good.bin") + "\n";
  const std::string enter = "Enter " + in.path() + "\n";
  EXPECT_TRUE(walked.output == enter + bad + good || walked.output == enter + good + bad)
      << walked.output;
  EXPECT_EQ(walked.result, 1);
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
}

TEST(WalkPaths, DetectorSizeBelowOneIsAnAllocationError) {
  TempDir in, out;
  WriteFile(in / "x.bin", BinaryMeasurement());
  for (const std::int32_t size : {0, -1, -2048}) {
    SCOPED_TRACE(size);
    ConverterConfig config = BinaryConfig();
    config.detectorSize = size;
    const Walked walked = Walk(config, in.path(), out.path());
    EXPECT_EQ(walked.output, "[Tarvik] Allocation error\n");
    EXPECT_EQ(walked.result, 1);
  }
  EXPECT_FALSE(Exists(out / "2017"));
}

TEST(WalkPaths, LinkBackUpTheTreeIsSkipped) {
  TempDir in, out;
  ASSERT_EQ(::mkdir((in / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("..", (in / "sub/up").c_str()), 0);
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  EXPECT_EQ(walked.output, "Enter " + in.path() + "\nEnter " + (in / "sub") + "\nEnter " +
                               (in / "sub/up") + "\n[Tarvik] Directory " + (in / "sub/up") +
                               " leads back into itself: skipped\n");
  EXPECT_EQ(walked.result, 1);
}

TEST(WalkPaths, DirectoryReachedAgainThroughALinkIsWalkedOnce) {
  // A link to a sibling is no loop, but the sibling was walked already: entered, then skipped.
  TempDir in, out;
  ASSERT_EQ(::mkdir((in / "a").c_str(), 0755), 0);
  WriteFile(in / "a/x.bin", BinaryMeasurement());
  ASSERT_EQ(::symlink("a", (in / "b").c_str()), 0);
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  const std::string first = ListOrderOf(in.path(), "a") < ListOrderOf(in.path(), "b") ? "a" : "b";
  const std::string second = first == "a" ? "b" : "a";
  EXPECT_EQ(walked.output, "Enter " + in.path() + "\nEnter " + (in / first) + "\nProcess " +
                               (in / first) + "/x.bin\nEnter " + (in / second) +
                               "\n[Tarvik] Directory " + (in / second) +
                               " was already walked in this run: skipped\n");
  EXPECT_EQ(walked.result, 1);
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
}

TEST(WalkPaths, LinksThatDoubleAtEveryLevelConvertEachFileOnce) {
  // Every level links twice to the next: followed blindly, the one file converts 2^levels times.
  TempDir in, out;
  const int levels = 16;
  for (int level = 0; level <= levels; ++level) {
    ASSERT_EQ(::mkdir((in / ("l" + std::to_string(level))).c_str(), 0755), 0);
  }
  for (int level = 0; level < levels; ++level) {
    const std::string next = "../l" + std::to_string(level + 1);
    const std::string here = in / ("l" + std::to_string(level));
    ASSERT_EQ(::symlink(next.c_str(), (here + "/p").c_str()), 0);
    ASSERT_EQ(::symlink(next.c_str(), (here + "/q").c_str()), 0);
  }
  WriteFile(in / ("l" + std::to_string(levels) + "/x.bin"), BinaryMeasurement());
  const Walked walked = Walk(BinaryConfig(), in / "l0", out.path());
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
  std::size_t processed = 0;
  for (std::size_t at = 0; (at = walked.output.find("Process ", at)) != std::string::npos; ++at) {
    ++processed;
  }
  EXPECT_EQ(processed, 1u);
}

TEST(WalkPaths, DirectoryBothOnTheBranchAndWalkedGivesTheLoopMessage) {
  TempDir in, out;
  ASSERT_EQ(::mkdir((in / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("..", (in / "sub/up").c_str()), 0);
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  EXPECT_EQ(walked.output.find("already walked"), std::string::npos) << walked.output;
  EXPECT_NE(walked.output.find("leads back into itself"), std::string::npos) << walked.output;
}

TEST(WalkPaths, SpecialFilesAndDanglingLinksDoNotStopTheWalk) {
  TempDir in, out;
  ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", (in / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (in / "null").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", (in / "loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (in / "loop-b").c_str()), 0);
  const Walked walked = Walk(BinaryConfig(), in.path(), out.path());
  for (const char* special : {"fifo", "null"}) {
    const std::string path = in / special;
    EXPECT_NE(
        walked.output.find("Process " + path + "\n[Tarvik] Impossible to read file " + path + "\n"),
        std::string::npos)
        << walked.output;
  }
  for (const char* unresolvable : {"dangling", "loop-a", "loop-b"}) {
    EXPECT_NE(walked.output.find("Enter " + (in / unresolvable) + "\n"), std::string::npos)
        << walked.output;
  }
  EXPECT_EQ(walked.result, 1);
}

TEST(ReadSpectrumFileChoice, FlagOneSelectsTheTextReader) {
  TempDir in;
  WriteFile(in / "x.bin", BinaryMeasurement());
  SpectrumRecord record{};
  std::vector<float> spectrum(kPixels);
  int binary = -1, text = -1;
  const std::string binaryOutput = CaptureStdout(
      [&] { binary = ReadSpectrumFile(BinaryConfig(), 0, in / "x.bin", record, spectrum); });
  EXPECT_EQ(binary, 0);
  EXPECT_EQ(binaryOutput, "Process " + (in / "x.bin") + "\n");
  // The binary file read as text: its first lines hold no pixel range.
  const std::string textOutput = CaptureStdout(
      [&] { text = ReadSpectrumFile(BinaryConfig(), 1, in / "x.bin", record, spectrum); });
  EXPECT_EQ(text, 1);
  EXPECT_EQ(textOutput.rfind("Process " + (in / "x.bin") + "\n[Tarvik] ", 0), 0u) << textOutput;
}

TEST(ReadSpectrumFileChoice, AReaderThatThrowsFailsItsFileAndTheWalkGoesOn) {
  // The text reader's buffer cannot be had: the file fails with the reason on standard error,
  // nothing more on standard output, and the walk reads the next file.
  TempDir in, out;
  WriteFile(in / "a.bin", BinaryMeasurement());
  WriteFile(in / "b.bin", BinaryMeasurement());
  ConverterConfig config = BinaryConfig();
  config.stdFormat = 1;
  SpectrumRecord record{};
  std::vector<float> spectrum(kPixels);
  int result = -1;
  std::string output;
  largeAllocationsToFail = 1;
  const std::string errors = testsupport::CaptureStderr([&] {
    output = CaptureStdout(
        [&] { result = ReadSpectrumFile(config, 1, in / "a.bin", record, spectrum); });
  });
  largeAllocationsToFail = 0;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(output, "Process " + (in / "a.bin") + "\n");
  EXPECT_EQ(errors, "Brisel_Converter: " + (in / "a.bin") +
                        ": cannot be converted: " + std::bad_alloc().what() + "\n");
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    brisel::WalkSummary summary;
    // Armed as the walk takes up its first entry, so that the first large allocation after it
    // is that file's text buffer, on whichever thread reads it.
    bool armed = false;
    brisel::SetEntryHookForTesting([&](const std::string&) {
      if (!armed) {
        armed = true;
        largeAllocationsToFail = 1;
      }
    });
    int walked = -1;
    const std::string told = testsupport::CaptureStderr([&] {
      CaptureStdout(
          [&] { walked = brisel::ProcessPath(config, in.path(), out.path(), threads, summary); });
    });
    EXPECT_EQ(walked, 1);
    brisel::SetEntryHookForTesting({});
    largeAllocationsToFail = 0;
    EXPECT_EQ(summary.filesRead, 2);
    EXPECT_EQ(summary.filesWithMessage, 2);  // the other is no STD file
    std::size_t thrown = 0;
    for (std::size_t at = told.find(": cannot be converted: "); at != std::string::npos;
         at = told.find(": cannot be converted: ", at + 1)) {
      ++thrown;
    }
    EXPECT_EQ(thrown, 1u) << told;
  }
}

TEST(WalkDailyFiles, KeptOpenGivesTheSameFilesAndOutputAsOneOpenPerEntry) {
  // The walk keeps a daily file open between entries of the same day; the result must be the
  // one of opening, appending and closing for every entry, messages included, also when the
  // entries alternate between days and one file has another pixel count.
  TempDir in;
  const char* const dates[] = {"05.05.17", "05.05.17", "06.05.17", "05.05.17",
                               "06.05.17", "06.05.17", "07.05.17", "05.05.17"};
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    const std::string file = in / ("m" + std::to_string(i) + ".bin");
    WriteFile(file, BinaryMeasurement(dates[i]));
    files.push_back(file);
  }
  // The whole directory in one walk, against one walk per file in the same (listing) order.
  // Both start with a daily file of another detector size for 7 May, which both must refuse.
  TempDir walkedTree, singleTree;
  for (const TempDir* out : {&walkedTree, &singleTree}) {
    ASSERT_EQ(::mkdir((*out / "2017").c_str(), 0755), 0);
    WriteFile(*out / "2017/obs_20170507.spe", std::string("\0\0\0\0\x10\0\0\0", 8));
  }
  const Walked tree = Walk(BinaryConfig(), in.path(), walkedTree.path());
  std::string oneByOne = "Enter " + in.path() + "\n";
  for (std::size_t at = 0; (at = tree.output.find("Process ", at)) != std::string::npos;) {
    const std::size_t stop = tree.output.find('\n', at);
    const std::string file = tree.output.substr(at + 8, stop - at - 8);
    oneByOne += Walk(BinaryConfig(), file, singleTree.path()).output;
    at = stop;
  }
  EXPECT_EQ(tree.output, oneByOne);
  for (const char* day :
       {"2017/obs_20170505.spe", "2017/obs_20170506.spe", "2017/obs_20170507.spe"}) {
    SCOPED_TRACE(day);
    EXPECT_EQ(ReadFile(walkedTree / day), ReadFile(singleTree / day));
  }
  EXPECT_EQ(EntriesIn(walkedTree / "2017/obs_20170505.spe"), 4);
  EXPECT_EQ(EntriesIn(walkedTree / "2017/obs_20170506.spe"), 3);
}

// True when another process can take the lock of `path` now (a child running as nobody).
bool LockIsFree(const std::string& path) {
  const auto child = testsupport::RunUnprivileged([&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
  });
  return child.exitStatus == 0;
}

// True when this process holds `path` open (one of its descriptors leads to it).
bool HeldOpen(const std::string& path) {
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(fd.path(), ignored) == path) {
      return true;
    }
  }
  return false;
}

TEST(WalkDailyFiles, KeptFilesAreLockedOnlyForTheirAppendsAndTheOneUsedLongestAgoMakesRoom) {
  TempDir out;
  const ConverterConfig config = BinaryConfig();
  brisel::DailyWriter writer(config, out.path(), 2);
  const std::vector<float> spectrum(kPixels, 1.0f);
  std::vector<std::string> names;
  for (const std::int8_t day : {5, 6, 7}) {
    SpectrumRecord record{};
    record.date = {2017, day, 5};
    const brisel::DailyTarget target = brisel::TargetOf(config, record, out.path());
    brisel::AppendOutcome outcome;
    const std::string output = CaptureStdout([&] {
      ASSERT_EQ(writer.Lock(target, kPixels, false, outcome), brisel::DailyLock::kLocked);
      testsupport::OpenToAll(out.path());
      EXPECT_FALSE(LockIsFree(target.name)) << "not locked while it is appended to";
      writer.Append(target, record, spectrum, static_cast<std::uint64_t>(day), outcome);
      writer.LetGo(target.name);
    });
    EXPECT_EQ(outcome.fate, brisel::EntryFate::kAppended);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(LockIsFree(target.name)) << "still locked once it is let go";
    names.push_back(target.name);
  }
  // Two are kept, open: the first day's file made room for the third.
  EXPECT_FALSE(HeldOpen(names[0]));
  EXPECT_TRUE(HeldOpen(names[1]));
  EXPECT_TRUE(HeldOpen(names[2]));
  EXPECT_EQ(writer.CloseAll(), 0);
  EXPECT_FALSE(HeldOpen(names[1]));
  EXPECT_FALSE(HeldOpen(names[2]));
  for (const std::string& name : names) {
    EXPECT_EQ(EntriesIn(name), 1) << name;
  }
}

}  // namespace

namespace {

struct Summarized {
  int result;
  std::string output;
  std::string errors;
  brisel::WalkSummary summary;
};

Summarized WalkWithSummary(const ConverterConfig& config, const std::string& path,
                           const std::string& out) {
  Summarized walked{-1, {}, {}, {}};
  walked.errors = testsupport::CaptureStderr([&] {
    walked.output = CaptureStdout(
        [&] { walked.result = brisel::ProcessPath(config, path, out, walked.summary); });
  });
  return walked;
}

}  // namespace

TEST(WalkSummaryCounts, FilesEntriesSkipsMessagesAndDistinctDailyFilesAreCountedExactly) {
  TempDir in, out;
  WriteFile(in / "a.bin", BinaryMeasurement("05.05.17"));
  WriteFile(in / "b.bin", BinaryMeasurement("06.05.17"));
  WriteFile(in / "c.bin", BinaryMeasurement("07.05.17"));
  WriteFile(in / "bad.bin", "not a measurement");
  ConverterConfig config = BinaryConfig();
  config.skipConverted = 1;
  const Summarized first = WalkWithSummary(config, in.path(), out.path());
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.summary.filesRead, 4);
  EXPECT_EQ(first.summary.entriesAppended, 3);
  EXPECT_EQ(first.summary.entriesSkipped, 0);
  EXPECT_EQ(first.summary.filesWithMessage, 1);
  EXPECT_EQ(first.summary.dailyFilesTouched, 3);
  EXPECT_EQ(first.summary.stopSignal, 0);
  // Again, with a copy of a measurement under another name (its entry is the same) and one new
  // measurement of an existing day: only the new one is appended.
  WriteFile(in / "d.bin", BinaryMeasurement("05.05.17"));
  WriteFile(in / "e.bin", [] {
    std::string bytes = BinaryMeasurement("06.05.17");
    bytes[bytes.size() - 1] ^= 1;  // another spectrum on the same day
    return bytes;
  }());
  const Summarized second = WalkWithSummary(config, in.path(), out.path());
  EXPECT_EQ(second.output.find("[Tarvik] Output"), std::string::npos) << second.output;
  EXPECT_EQ(second.summary.filesRead, 6);
  EXPECT_EQ(second.summary.entriesAppended, 1);
  EXPECT_EQ(second.summary.entriesSkipped, 4);
  EXPECT_EQ(second.summary.dailyFilesTouched, 1);
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 1);
  EXPECT_EQ(EntriesIn(out / "2017/obs_20170506.spe"), 2);
  const std::string line = brisel::SummaryText(second.summary);
  EXPECT_EQ(line.rfind("6 files read, 1 entry appended, 4 skipped as already converted, ", 0), 0u)
      << line;
}

TEST(WalkReasons, MissingInputPathIsEnteredFailsTheWalkAndIsToldOnceOnStandardError) {
  TempDir in, out;
  const Summarized walked = WalkWithSummary(BinaryConfig(), in / "absent", out.path());
  EXPECT_EQ(walked.output, "Enter " + (in / "absent") + "\n");
  EXPECT_EQ(walked.result, 1);
  EXPECT_EQ(walked.errors,
            "Brisel_Converter: " + (in / "absent") + ": " + std::strerror(ENOENT) + "\n");
}

TEST(WalkReasons, UnreadableDirectoryIsEnteredOnlyAndTellsItsReasonAfterTheEnterLine) {
  TempDir in, out;
  ASSERT_EQ(::mkdir((in / "locked").c_str(), 0755), 0);
  WriteFile(in / "locked/x.bin", BinaryMeasurement());
  testsupport::OpenToAll(in.path());
  ASSERT_EQ(::chmod((in / "locked").c_str(), 0311), 0);
  testsupport::OpenToAll(out.path());
  ASSERT_EQ(::chmod(out.path().c_str(), 0777), 0);
  const auto child = testsupport::RunUnprivileged(
      [&] { return ProcessPath(BinaryConfig(), in / "locked", out.path()); }, [] { ::dup2(1, 2); });
  EXPECT_EQ(child.output, "Enter " + (in / "locked") + "\nBrisel_Converter: " + (in / "locked") +
                              ": " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(child.exitStatus, 1);
}

namespace {

// What a forked child printed on standard output and the status it exited with.
struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs `call` in a forked child (so that a stop signal it takes stays there), its standard
// output on a pipe; the child exits with what `call` returns.
ChildRun RunInChild(const std::function<int()>& call) {
  std::fflush(stdout);
  int ends[2];
  if (::pipe(ends) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    const int result = call();
    std::fflush(stdout);
    ::_exit(result);
  }
  ::close(ends[1]);
  ChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::int64_t CountOf(const std::string& text, const std::string& piece) {
  std::int64_t count = 0;
  for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) {
    ++count;
  }
  return count;
}

// Entries counted in all daily files under `out`.
std::int64_t EntriesUnder(const std::string& out) {
  std::int64_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) {
      entries += EntriesIn(entry.path().string());
    }
  }
  return entries;
}

}  // namespace

TEST(WalkStop, StopAsTheWalkReachesADirectoryEndsItThereOnEveryThreadCount) {
  // Files read ahead of the walk are still in flight when the stop comes at a directory: the
  // stopped walk must print and append the beginning of what the whole walk does, whatever
  // the thread count; no "Enter" line of a directory the walk stopped before.
  TempDir in;
  const char* const dates[] = {"05.05.17", "06.05.17", "07.05.17"};
  for (int i = 0; i < 4; ++i) {
    const std::string directory = in / ("d" + std::to_string(i));
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    WriteFile(directory + "/x.bin", BinaryMeasurement(dates[i % 3]));
  }
  // The stop comes at the first directory listed after a file; files are added until the
  // listing has one.
  std::string stopAt;
  for (int i = 0; stopAt.empty() && i < 200; ++i) {
    WriteFile(in / ("m" + std::to_string(i) + ".bin"), BinaryMeasurement(dates[i % 3]));
    bool fileSeen = false;
    const int listed = ListDirectory(in.path(), [&](const char* name) {
      const std::string path = in / name;
      if (name[0] == '.' || !stopAt.empty()) {
        return;
      }
      if (brisel::QueryPath(path) == brisel::PathKind::kRegular) {
        fileSeen = true;
      } else if (fileSeen) {
        stopAt = path;
      }
    });
    ASSERT_EQ(listed, 0);
  }
  ASSERT_FALSE(stopAt.empty()) << "no directory is listed after a file";
  TempDir wholeOut;
  brisel::WalkSummary wholeSummary;
  int walked = -1;
  const std::string whole = CaptureStdout([&] {
    walked = brisel::ProcessPath(BinaryConfig(), in.path(), wholeOut.path(), 1, wholeSummary);
  });
  ASSERT_EQ(walked, 0);
  ASSERT_NE(whole.find("Enter " + stopAt + "\n"), std::string::npos) << whole;

  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    TempDir out;
    const ChildRun stopped = RunInChild([&] {
      brisel::InstallStopHandlers();
      brisel::SetEntryHookForTesting([&](const std::string& path) {
        if (path == stopAt) {
          ::kill(::getpid(), SIGTERM);
          while (brisel::StopSignal() == 0) {
            // The signal is taken by whichever thread does not block it; wait until it is.
          }
        }
      });
      brisel::WalkSummary summary;
      // Stopped, the walk's own result says only whether what it did printed a message.
      [[maybe_unused]] const int walked =
          brisel::ProcessPath(BinaryConfig(), in.path(), out.path(), threads, summary);
      return summary.stopSignal == SIGTERM ? 0 : 3;
    });
    EXPECT_EQ(stopped.status, 0) << "the walk did not take the stop";
    EXPECT_EQ(whole.compare(0, stopped.output.size(), stopped.output), 0)
        << "stopped run:\n"
        << stopped.output << "whole run:\n"
        << whole;
    EXPECT_EQ(stopped.output.find("Enter " + stopAt + "\n"), std::string::npos);
    EXPECT_EQ(EntriesUnder(out.path()), CountOf(stopped.output, "Process "));
  }
}

TEST(WalkReasons, OutputDirectoryReasonIsToldOnceForAllTheFilesItHits) {
  // Three files of 2017 and two of 2018 that cannot be written: standard output keeps every
  // file's message, standard error tells each year directory's reason once, at its first file,
  // whatever the thread count; the summary counts the files it hit.
  enum class Fault { kMissing, kPlainFile, kYearIsAFile };
  const struct {
    const char* fault;
    Fault kind;
    int error;
    int told;  // year directories told
  } cases[] = {{"output path missing", Fault::kMissing, ENOENT, 2},
               {"output path a plain file", Fault::kPlainFile, ENOTDIR, 2},
               {"the 2017 year directory a plain file", Fault::kYearIsAFile, EEXIST, 1}};
  for (const auto& c : cases) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.fault) + ", " + std::to_string(threads) + " threads");
      TempDir in, root;
      const char* const dates[] = {"05.05.17", "01.01.18", "06.05.17", "02.01.18", "07.05.17"};
      for (int i = 0; i < 5; ++i) {
        WriteFile(in / ("m" + std::to_string(i) + ".bin"), BinaryMeasurement(dates[i]));
      }
      const std::string out = root / "out";
      if (c.kind == Fault::kPlainFile) {
        WriteFile(out, "not a directory");
      } else if (c.kind == Fault::kYearIsAFile) {
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        WriteFile(out + "/2017", "not a directory");
      }
      brisel::WalkSummary summary;
      std::string output;
      int walked = -1;
      const std::string errors = testsupport::CaptureStderr([&] {
        output = CaptureStdout([&] {
          walked = brisel::ProcessPath(BinaryConfig(), in.path(), out, threads, summary);
        });
      });
      EXPECT_EQ(walked, 1);
      const int refused = c.kind == Fault::kYearIsAFile ? 3 : 5;
      EXPECT_EQ(CountOf(output, "[Tarvik] Impossible to open output file "), refused) << output;
      std::string expected;
      for (const char* year : {"2017", "2018"}) {
        if (c.kind != Fault::kYearIsAFile || std::string(year) == "2017") {
          expected +=
              "Brisel_Converter: " + out + "/" + year + ": " + std::strerror(c.error) + "\n";
        }
      }
      EXPECT_EQ(errors, expected);
      EXPECT_EQ(CountOf(errors, "Brisel_Converter: "), c.told);
      EXPECT_EQ(summary.filesHitByToldReason, refused);
      EXPECT_EQ(summary.filesWithMessage, refused);
    }
  }
}

TEST(WalkSummaryCounts, ByteIdenticalMeasurementsAreSkippedApartOrCountedAsAlreadyThere) {
  // A file and its copy give the same entry. With skip converted the copy is skipped, and
  // counted apart from entries the daily file held before the run; without it both are
  // appended, and the last line on standard error says one was there already.
  for (const int skip : {1, 0}) {
    SCOPED_TRACE(skip == 1 ? "skip converted" : "without skip converted");
    TempDir in, out;
    WriteFile(in / "a.bin", BinaryMeasurement("05.05.17"));
    WriteFile(in / "copy.bin", BinaryMeasurement("05.05.17"));
    WriteFile(in / "b.bin", BinaryMeasurement("06.05.17"));
    ConverterConfig config = BinaryConfig();
    config.skipConverted = skip;
    const Summarized walked = WalkWithSummary(config, in.path(), out.path());
    EXPECT_EQ(walked.result, 0);
    EXPECT_EQ(walked.summary.filesRead, 3);
    EXPECT_EQ(walked.summary.entriesSkipped, 0);
    EXPECT_EQ(walked.summary.copiesSkipped, skip);
    EXPECT_EQ(walked.summary.entriesAppended, 3 - skip);
    EXPECT_EQ(walked.summary.appendedEqual, 1 - skip);
    EXPECT_EQ(EntriesIn(out / "2017/obs_20170505.spe"), 2 - skip);
    const std::string line = brisel::SummaryText(walked.summary);
    EXPECT_EQ(line.find("1 skipped as byte-identical to a measurement read earlier in this run") !=
                  std::string::npos,
              skip == 1)
        << line;
    EXPECT_EQ(walked.errors, skip == 1 ? ""
                                       : "Brisel_Converter: 1 appended entry was already in its "
                                         "daily file; \"skip converted=yes\" skips it\n");
  }
}
