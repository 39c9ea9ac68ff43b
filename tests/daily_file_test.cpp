/*
 * Checks how measurements become entries of daily files on disk, byte for byte, and what is
 * printed and left behind when an append is refused or fails. Most tests go through Write, which
 * runs WriteSpectrum with standard output captured, then compare the file with an image built from
 * HeaderBytes and EntryBytes. Tests of refusals lay down a faulty file first and expect it back
 * unchanged. The last group drives DailyWriter directly, where a file is locked, appended to and
 * let go in stretches, and LockIsFree asks from a child process who holds the lock. Each test
 * works in its own temporary directory, so no files pass from one to the next.
 */
#include "record/daily_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_harness.h"
#include "platform/update_file.h"
#include "record/daily_reader.h"
#include "record/daily_writer.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::ArmFaults;
using brisel::DailyCondition;
using brisel::DailyDay;
using brisel::DailyFileName;
using brisel::DailyFileState;
using brisel::DailyReader;
using brisel::DayOfMeasurement;
using brisel::DisarmFaults;
using brisel::FailingCall;
using brisel::FaultCall;
using brisel::OpenDailyReader;
using brisel::YearDirectoryName;

namespace {

using testsupport::BinaryConfig;
using testsupport::Bytes;
using testsupport::CaptureStdout;
using testsupport::Exists;
using testsupport::HeaderBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kPixels = 4;
// An entry is the record followed by its spectrum, so its size depends on the pixel count. Tail
// lengths and expected file sizes below are counted in this unit.
constexpr std::int64_t kEntryBytes = testsupport::EntryBytes(kPixels);

// The braces below fill the date and time members by position, in the order year, day, month and
// minute, hour, 0, second. That is not the order of the parameters, so a value moved here lands
// silently in another member.
SpectrumRecord Measurement(int year, int month, int day, int startHour, int startMinute,
                           int startSecond, int endHour, int endMinute, int endSecond) {
  // Starting from zeros gives the members not set below the same value in every record, which the
  // byte comparisons of whole entries rely on.
  SpectrumRecord record{};
  record.measurementType = MEAS_ZENITH;
  record.date = {static_cast<std::int16_t>(year), static_cast<std::int8_t>(day),
                 static_cast<std::int8_t>(month)};
  record.startTime = {static_cast<std::uint8_t>(startMinute), static_cast<std::uint8_t>(startHour),
                      0, static_cast<std::uint8_t>(startSecond)};
  record.endTime = {static_cast<std::uint8_t>(endMinute), static_cast<std::uint8_t>(endHour), 0,
                    static_cast<std::uint8_t>(endSecond)};
  std::strcpy(record.site, "roof");
  record.scans = 10;
  record.elevation = 85.0f;
  return record;
}

// The midpoint is 10:00:45, far enough from midnight that neither longitude 0 nor 10.5 (42 minutes
// later, 10:42:45) moves it off 5 May.
SpectrumRecord May5() { return Measurement(2017, 5, 5, 10, 0, 0, 10, 1, 30); }

// Builds the expected bytes of one entry from raw memory: the record, then the floats with nothing
// between them. A change to the layout of SpectrumRecord therefore changes the expectation along
// with the file, and these tests alone would not show it.
std::string EntryBytes(const SpectrumRecord& record, const std::vector<float>& spectrum) {
  std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
  bytes.append(reinterpret_cast<const char*>(spectrum.data()), spectrum.size() * sizeof(float));
  return bytes;
}

// Returns what WriteSpectrum returned, 0 for success and 1 for refusal in the tests below, and
// replaces `output` with what it printed on standard output. Standard error is not captured here;
// a test that needs it wraps the call in CaptureStderr.
int Write(const ConverterConfig& config, const SpectrumRecord& record,
          const std::vector<float>& spectrum, const std::string& outputPath, std::string& output) {
  // Neither of the results the tests expect, so a call that never took place cannot pass for one.
  int result = -1;
  output = CaptureStdout([&] { result = WriteSpectrum(config, record, spectrum, outputPath); });
  return result;
}

TEST(DailyFileDay, WorkedDaysGoToTheirFiles) {
  // The day comes from the midpoint of the measurement shifted by 4 minutes per degree. 23:50 to
  // 23:59 has its midpoint at 23:54:30, and 10 degrees add 40 minutes: 00:34:30 on 6 May. 02:05
  // less 5 hours for -75 degrees is 21:05 on 31 December 2016. 23:15 plus 2 hours for 30 degrees
  // is 01:15 on 1 January 2017.
  const struct {
    const char* fault;
    SpectrumRecord record;
    float longitude;
    const char* file;
  } cases[] = {
      {"longitude shift east within the day", Measurement(2017, 5, 5, 10, 0, 0, 10, 1, 30), 10.5f,
       "2017/obs_20170505.spe"},
      {"shift east past midnight moves to the next day",
       Measurement(2017, 5, 5, 23, 50, 0, 23, 59, 0), 10.0f, "2017/obs_20170506.spe"},
      {"shift west before midnight moves to the previous year",
       Measurement(2017, 1, 1, 2, 0, 0, 2, 10, 0), -75.0f, "2016/obs_20161231.spe"},
      {"shift east on new year's eve moves to the next year",
       Measurement(2016, 12, 31, 23, 0, 0, 23, 30, 0), 30.0f, "2017/obs_20170101.spe"},
      {"end before start on the same date gives midday",
       Measurement(2017, 5, 5, 23, 58, 0, 0, 2, 0), 0.0f, "2017/obs_20170505.spe"},
  };
  // In the last case the end, 00:02, is taken on the same date as the start, 23:58. The mean of
  // 86280 s and 120 s is 43200 s, which is midday, so the entry stays on 5 May instead of moving
  // to the 6th.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    const ConverterConfig config = BinaryConfig(kPixels, c.longitude);
    std::string output;
    EXPECT_EQ(Write(config, c.record, std::vector<float>(kPixels, 1.0f), dir.path(), output), 0);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(Exists(dir / c.file));
  }
}

TEST(DailyFileDay, MidpointIsShiftedByFourMinutesPerDegree) {
  // One second before midnight stays on its day at longitude 0 and moves to the next day when
  // the site lies one second (1/240 degree) east.
  const SpectrumRecord record = Measurement(2017, 5, 5, 23, 59, 59, 23, 59, 59);
  const DailyDay sameDay = DayOfMeasurement(record, 0.0f);
  // 1/240 degree times 240 seconds per degree is 1 second, which takes 23:59:59 to exactly
  // 24:00:00. Midnight itself already belongs to the next day.
  const DailyDay nextDay = DayOfMeasurement(record, 1.0f / 240.0f);
  EXPECT_EQ(sameDay.day, 5);
  EXPECT_EQ(nextDay.day, 6);
  EXPECT_EQ(nextDay.month, 5);
}

TEST(DailyFileName, BuiltFromPathPrefixDateAndExtension) {
  ConverterConfig config;
  const DailyDay day{2017, 5, 6};
  // A default configuration supplies neither prefix nor extension, yet the underscore and the dot
  // are still written, as they belong to the pattern and not to the configured parts.
  EXPECT_EQ(DailyFileName(config, "out", day), "out/2017/_20170506.");
  // The separator is added without looking at the end of the path, so a trailing slash gives two.
  // That opens the same file, but code comparing names as text must build them the same way.
  EXPECT_EQ(DailyFileName(BinaryConfig(kPixels), "out/", day), "out//2017/obs_20170506.spe");
  // The year is written without padding, while month and day take two digits each: 987, 1, 2
  // becomes 9870102.
  EXPECT_EQ(DailyFileName(BinaryConfig(kPixels), "out", DailyDay{987, 1, 2}),
            "out/987/obs_9870102.spe");
  EXPECT_EQ(YearDirectoryName("out/", 2017), "out//2017");
  // Names are not cut at any length.
  const std::string longPath(3000, 'p');
  EXPECT_EQ(DailyFileName(BinaryConfig(kPixels), longPath, day),
            longPath + "/2017/obs_20170506.spe");
}

TEST(DailyFileAppend, FirstEntryCreatesYearDirectoryAndFile) {
  TempDir dir;
  // Fractions, a negative and a very large value show that the floats are stored as they are,
  // without rounding or scaling.
  const std::vector<float> spectrum{1.5f, -2.0f, 3.25f, 1e30f};
  std::string output;
  ASSERT_EQ(Write(BinaryConfig(kPixels, 10.5f), May5(), spectrum, dir.path(), output), 0);
  EXPECT_EQ(output, "");
  // The longitude of 10.5 chooses the day only. The stored record still has its own times,
  // unshifted, so the expected entry is built from May5 as it stands.
  EXPECT_EQ(ReadFile(dir / "2017/obs_20170505.spe"),
            HeaderBytes(1, kPixels) + EntryBytes(May5(), spectrum));
}

TEST(DailyFileAppend, EntriesFollowInOrderAndTheCountRises) {
  TempDir dir;
  const std::vector<float> first{1, 2, 3, 4};
  const std::vector<float> second{5, 6, 7, 8};
  // The hour sets this entry apart from the first, so the comparison of the whole file would show
  // entries stored in the wrong order.
  SpectrumRecord later = May5();
  later.startTime.hour = 11;
  later.endTime.hour = 11;
  std::string output;
  ASSERT_EQ(Write(BinaryConfig(kPixels), May5(), first, dir.path(), output), 0);
  ASSERT_EQ(Write(BinaryConfig(kPixels), later, second, dir.path(), output), 0);
  // Equal to the first entry and still appended, because skipConverted is not set in this
  // configuration. The count goes to 3.
  ASSERT_EQ(Write(BinaryConfig(kPixels), May5(), first, dir.path(), output), 0);
  EXPECT_EQ(ReadFile(dir / "2017/obs_20170505.spe"),
            HeaderBytes(3, kPixels) + EntryBytes(May5(), first) + EntryBytes(later, second) +
                EntryBytes(May5(), first));
}

// Only the year directory is made on demand. The output path itself must already exist, so a
// mistyped path gives an error instead of a new tree.
TEST(DailyFileAppend, MissingOutputPathCreatesNothing) {
  TempDir dir;
  const std::string out = dir / "absent";
  std::string output;
  EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), out, output), 1);
  EXPECT_EQ(output, "[Tarvik] Impossible to open output file " + out + "/2017/obs_20170505.spe\n");
  EXPECT_FALSE(Exists(out));
}

// The name of the year directory is taken by a plain file, so no daily file can be opened beneath
// it. The refusal must neither remove nor overwrite what stands there.
TEST(DailyFileAppend, YearPathThatIsAPlainFileCannotBeOpened) {
  TempDir dir;
  WriteFile(dir / "2017", "not a directory");
  std::string output;
  EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), dir.path(), output),
            1);
  EXPECT_EQ(output,
            "[Tarvik] Impossible to open output file " + dir.path() + "/2017/obs_20170505.spe\n");
  EXPECT_EQ(ReadFile(dir / "2017"), "not a directory");
}

TEST(DailyFileAppend, RefusedFilesStayByteForByte) {
  // This image includes the 8 header bytes. The case that needs a different count cuts them off
  // with substr(8) and puts its own header in front.
  const std::string oneEntry =
      HeaderBytes(1, kPixels) + EntryBytes(May5(), std::vector<float>(kPixels, 2.0f));
  // This message has neither a file name nor a line end, unlike the others here. The comparison is
  // exact, so adding either would fail these tests.
  const std::string incompatible =
      "[Tarvik] Incompatible number of pixels between the input and the output files";
  const std::string damaged =
      "[Tarvik] Output file %s is damaged: its header counts more "
      "entries than it holds\n";
  // The cases come in two groups. A pixel count that is missing, cut or different is reported as
  // incompatible, and a count that is negative or larger than the length bears out is reported as
  // damaged. The cut pixel counts begin with byte 4, which on a little-endian machine would equal
  // kPixels if the missing bytes were taken as zeros, so a partly read number must not be
  // accepted.
  const struct {
    const char* fault;
    std::string content;
    std::string message;  // %s stands for the daily file name
  } cases[] = {
      {"empty file has pixel count 0", "", incompatible},
      {"count only, pixel count missing", Bytes(std::int32_t{0}), incompatible},
      {"pixel count cut after one byte", Bytes(std::int32_t{0}) + std::string(1, '\4'),
       incompatible},
      {"pixel count cut after three bytes", Bytes(std::int32_t{0}) + std::string("\4\0\0", 3),
       incompatible},
      {"another detector size", HeaderBytes(0, 1024), incompatible},
      {"negative pixel count", HeaderBytes(0, -kPixels), incompatible},
      {"counts one entry, holds none", HeaderBytes(1, kPixels), damaged},
      {"counts one entry, holds half of it",
       HeaderBytes(1, kPixels) + std::string(kEntryBytes / 2, 'x'), damaged},
      {"counts one entry, lacks its last byte",
       HeaderBytes(1, kPixels) + std::string(kEntryBytes - 1, 'x'), damaged},
      {"counts two entries, holds one", HeaderBytes(2, kPixels) + oneEntry.substr(8), damaged},
      {"negative count", HeaderBytes(-1, kPixels), damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
    const std::string name = dir / "2017/obs_20170505.spe";
    WriteFile(name, c.content);
    std::string expected = c.message;
    // The file name is known only once the temporary directory exists, so it is put in here.
    // Messages without the placeholder stay as they are.
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, name);
    }
    std::string output;
    EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), dir.path(), output),
              1);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(ReadFile(name), c.content);
  }
}

TEST(DailyFileAppend, TailBeyondCountedEntriesIsReplaced) {
  // An append cut short before its header was rewritten leaves uncounted bytes at the end; the
  // next append goes where the counted entries end and the stray bytes are dropped.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
  const std::string name = dir / "2017/obs_20170505.spe";
  const std::vector<float> old(kPixels, 2.0f);
  const std::vector<float> fresh(kPixels, 3.0f);
  const std::string counted = HeaderBytes(1, kPixels) + EntryBytes(May5(), old);
  // The tails run from one byte to one whole entry, the most that a single interrupted append can
  // leave. At the upper end the file already has its final length before the append, so only the
  // header and the content show that the new entry took the place of the tail.
  for (const std::int64_t tail : {std::int64_t{1}, kEntryBytes - 1, kEntryBytes}) {
    SCOPED_TRACE(tail);
    WriteFile(name, counted + std::string(static_cast<std::size_t>(tail), '\x7f'));
    std::string output;
    EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), fresh, dir.path(), output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadFile(name),
              HeaderBytes(2, kPixels) + EntryBytes(May5(), old) + EntryBytes(May5(), fresh));
  }
}

TEST(DailyFileAppend, MoreThanOneEntryBeyondTheCountIsDamagedAndStaysByteForByte) {
  // One interrupted append leaves at most one entry's bytes; more means the header undercounts,
  // and an append at the counted end would cut complete entries away.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
  const std::string name = dir / "2017/obs_20170505.spe";
  const std::vector<float> old(kPixels, 2.0f);
  const std::vector<float> fresh(kPixels, 3.0f);
  // `counted` is the number in the header, with that many real entries behind it; `tail` is the
  // number of bytes that follow them uncounted.
  struct Case {
    std::int32_t counted;
    std::int64_t tail;
  };
  // The limit lies between kEntryBytes, accepted in the test above, and kEntryBytes + 1, refused
  // here. It is the same with no counted entries, so a header of 0 before a full file is not taken
  // for a new file.
  for (const Case c : {Case{1, kEntryBytes + 1}, Case{1, 2 * kEntryBytes}, Case{0, kEntryBytes + 1},
                       Case{0, 3 * kEntryBytes}}) {
    SCOPED_TRACE(std::to_string(c.counted) + " counted, tail " + std::to_string(c.tail));
    std::string bytes = HeaderBytes(c.counted, kPixels);
    for (std::int32_t i = 0; i < c.counted; ++i) {
      bytes += EntryBytes(May5(), old);
    }
    bytes += std::string(static_cast<std::size_t>(c.tail), '\x7f');
    WriteFile(name, bytes);
    std::string output;
    EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), fresh, dir.path(), output), 1);
    EXPECT_EQ(output, "[Tarvik] Output file " + name +
                          " is damaged: it holds more entries than its header counts\n");
    EXPECT_EQ(ReadFile(name), bytes);
  }
}

TEST(DailyFileAppend, FailedWriteLeavesFileAsItWas) {
  // Writes of one append, in order: the entry (record and spectrum), then the header. Failing
  // either must leave the old count and the old length.
  for (int failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(failing);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
    const std::string name = dir / "2017/obs_20170505.spe";
    const std::string before =
        HeaderBytes(1, kPixels) + EntryBytes(May5(), std::vector<float>(kPixels, 2.0f));
    WriteFile(name, before);
    // Armed only after the starting file has been written, so that the numbering of the writes
    // begins with those of the append.
    ArmFaults(FailingCall(FaultCall::kWrite, failing, ENOSPC));
    std::string output;
    EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), dir.path(), output),
              1);
    // Disarmed before the file is read back and before the next round prepares its own, as the
    // faults are not meant for the test's own work.
    DisarmFaults();
    EXPECT_EQ(output, "[Tarvik] Impossible to write output file " + name + "\n");
    EXPECT_EQ(ReadFile(name), before);
  }
}

// The two cases differ only in the pixel count of a file that may be read but not written. A pixel
// count of 1024 gives the pixel message although the file could not have been updated anyway, so
// the count is read before an open for writing is required.
TEST(DailyFileAppend, ReadOnlyFileKeepsThePixelTestFirst) {
  const struct {
    const char* fault;
    std::int32_t pixelCount;
    std::string message;  // %s stands for the daily file name
  } cases[] = {
      {"same pixel count: the update open fails", kPixels,
       "[Tarvik] Impossible to open output file %s\n"},
      {"other pixel count: the pixel test comes first", 1024,
       "[Tarvik] Incompatible number of pixels between the input and the output files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
    const std::string name = dir / "2017/obs_20170505.spe";
    const std::string before = HeaderBytes(0, c.pixelCount);
    WriteFile(name, before);
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    // The unprivileged child must be able to get to the file, so that the mode 0444 of the file is
    // the one thing that stops it.
    testsupport::OpenToAll(dir.path());
    // Mode bits do not hold back a superuser, so the append runs in a child without privileges.
    // Its result comes back as the exit status.
    const auto child = testsupport::RunUnprivileged([&] {
      return WriteSpectrum(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), dir.path());
    });
    std::string expected = c.message;
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, name);
    }
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, expected);
    EXPECT_EQ(ReadFile(name), before);
  }
}

TEST(DailyFileAppend, ReadOnlyOutputDirectoryCreatesNothing) {
  TempDir dir;
  testsupport::OpenToAll(dir.path());
  // Done after OpenToAll so that this mode is the one in force. With 0555 the child can enter and
  // list the directory but cannot create 2017 in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto child = testsupport::RunUnprivileged([&] {
    return WriteSpectrum(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels), dir.path());
  });
  EXPECT_EQ(child.exitStatus, 1);
  EXPECT_EQ(child.output,
            "[Tarvik] Impossible to open output file " + dir.path() + "/2017/obs_20170505.spe\n");
  EXPECT_FALSE(Exists(dir / "2017"));
}

TEST(DailyFileCheck, LengthMustMatchTheCountedEntries) {
  // completeEntries and tailBytes follow from the length and not from the header count. Two
  // entries counted as 3 or as 1 both give 2 complete entries, and one entry plus 100 bytes gives
  // 1 and 100. Below 8 bytes there is no whole header, and both are 0.
  const std::string entry = EntryBytes(May5(), std::vector<float>(kPixels, 2.0f));
  const struct {
    const char* fault;
    std::string content;
    bool consistent;
    std::int64_t completeEntries;
    std::int64_t tailBytes;
  } cases[] = {
      {"new file", HeaderBytes(0, kPixels), true, 0, 0},
      {"two entries", HeaderBytes(2, kPixels) + entry + entry, true, 2, 0},
      {"counts one more than it holds", HeaderBytes(3, kPixels) + entry + entry, false, 2, 0},
      {"counts one fewer than it holds", HeaderBytes(1, kPixels) + entry + entry, false, 2, 0},
      {"torn last entry", HeaderBytes(2, kPixels) + entry + entry.substr(0, 100), false, 1, 100},
      {"negative count", HeaderBytes(-1, kPixels), false, 0, 0},
      {"shorter than its header", std::string("\1\0\0", 3), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    WriteFile(dir / "day.spe", c.content);
    DailyReader reader;
    // A damaged file still opens with 0, and the fault is found in the state. A caller that looks
    // at the return value alone would take a damaged file for a good one.
    ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
    const DailyFileState& state = reader.state;
    EXPECT_EQ(state.condition == DailyCondition::kConsistent, c.consistent);
    EXPECT_EQ(state.length, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(state.completeEntries, c.completeEntries);
    EXPECT_EQ(state.tailBytes, c.tailBytes);
  }
  TempDir dir;
  DailyReader reader;
  // The result 1 is for a path that cannot be read as a file, here a missing one and a directory.
  EXPECT_EQ(OpenDailyReader(dir / "absent.spe", reader), 1);
  EXPECT_EQ(OpenDailyReader(dir.path(), reader), 1);
}

}  // namespace

namespace {

ConverterConfig SkipConfig() {
  ConverterConfig config = BinaryConfig(kPixels);
  config.skipConverted = 1;
  return config;
}

}  // namespace

// With skipConverted set, an entry is compared with those already counted in the file and left out
// if its bytes are there. Leaving it out counts as success: the result is 0 and nothing is
// printed.
TEST(DailyFileSkipConverted, EqualCountedEntryIsNotAppendedAndADifferentOneIs) {
  TempDir dir;
  const std::string name = dir / "2017/obs_20170505.spe";
  const std::vector<float> a(kPixels, 2.0f);
  std::vector<float> b = a;
  b.back() = 2.5f;  // one value apart: only the byte comparison tells them apart
  SpectrumRecord later = May5();
  later.scans = 11;
  std::string output;
  ASSERT_EQ(Write(SkipConfig(), May5(), a, dir.path(), output), 0);
  // The count starts at 1 from the append above and rises only for the two entries that are new,
  // to 2 and 3. The last three steps repeat the first, second and third entry, so the search must
  // go through the whole file and not stop at the latest entry.
  const struct {
    const char* what;
    SpectrumRecord record;
    std::vector<float> spectrum;
    std::int32_t countAfter;
  } steps[] = {{"same entry", May5(), a, 1},   {"other spectrum", May5(), b, 2},
               {"other record", later, a, 3},  {"first again", May5(), a, 3},
               {"second again", May5(), b, 3}, {"third again", later, a, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(Write(SkipConfig(), step.record, step.spectrum, dir.path(), output), 0);
    EXPECT_EQ(output, "");
    const std::string bytes = ReadFile(name);
    EXPECT_EQ(bytes.substr(0, 8), HeaderBytes(step.countAfter, kPixels));
    // The length is checked besides the count, since an entry written but not counted would leave
    // the header right and the file one entry too long.
    EXPECT_EQ(bytes.size(), 8 + static_cast<std::size_t>(step.countAfter * kEntryBytes));
  }
  EXPECT_EQ(ReadFile(name), HeaderBytes(3, kPixels) + EntryBytes(May5(), a) +
                                EntryBytes(May5(), b) + EntryBytes(later, a));
}

TEST(DailyFileSkipConverted, OffByDefaultAndAnUncountedTailIsNotAlreadyThere) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
  const std::string name = dir / "2017/obs_20170505.spe";
  const std::vector<float> a(kPixels, 2.0f);
  const std::vector<float> b(kPixels, 3.0f);
  // The tail holds exactly the entry about to be written, but the header does not count it.
  WriteFile(name, HeaderBytes(1, kPixels) + EntryBytes(May5(), a) + EntryBytes(May5(), b));
  std::string output;
  // Taking the tail for a stored entry would return 0 as well, but leave the count at 1 and so
  // lose the measurement for a reader that follows the header. Writing it again in the same place
  // raises the count to 2.
  EXPECT_EQ(Write(SkipConfig(), May5(), b, dir.path(), output), 0);
  EXPECT_EQ(ReadFile(name),
            HeaderBytes(2, kPixels) + EntryBytes(May5(), a) + EntryBytes(May5(), b));
  // Without the key an equal entry is appended again.
  EXPECT_EQ(Write(BinaryConfig(kPixels), May5(), b, dir.path(), output), 0);
  EXPECT_EQ(ReadFile(name).substr(0, 8), HeaderBytes(3, kPixels));
}

TEST(DailyFileSkipConverted, EveryCheckOfAnAppendComesBeforeTheComparison) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
  const std::string name = dir / "2017/obs_20170505.spe";
  const std::vector<float> a(kPixels, 2.0f);
  // Each faulty file below contains exactly the entry about to be written. If the comparison came
  // first, the entry would be found and the call would return 0 with the damage unreported.
  const std::string entry = EntryBytes(May5(), a);
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"pixel count", HeaderBytes(1, kPixels + 1) + entry,
       "[Tarvik] Incompatible number of pixels between the input and the output files"},
      {"counts more than it holds", HeaderBytes(2, kPixels) + entry,
       "[Tarvik] Output file " + name +
           " is damaged: its header counts more entries than it holds\n"},
      {"holds more than it counts", HeaderBytes(1, kPixels) + entry + entry + entry,
       "[Tarvik] Output file " + name +
           " is damaged: it holds more entries than its header counts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(name, c.bytes);
    std::string output;
    EXPECT_EQ(Write(SkipConfig(), May5(), a, dir.path(), output), 1);
    EXPECT_EQ(output, c.message);
    EXPECT_EQ(ReadFile(name), c.bytes);
  }
}

TEST(DailyFileReasons, FailedWriteTellsTheSystemReasonOnStandardError) {
  TempDir dir;
  std::string output;
  // Creates the file without faults, so that the failing write further down belongs to an append
  // to an existing file and not to its creation.
  ASSERT_EQ(
      Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels, 1.0f), dir.path(), output),
      0);
  ArmFaults(FailingCall(FaultCall::kWrite, 1, ENOSPC));
  const std::string errors = testsupport::CaptureStderr([&] {
    EXPECT_EQ(
        Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels, 2.0f), dir.path(), output),
        1);
  });
  DisarmFaults();
  const std::string name = dir / "2017/obs_20170505.spe";
  EXPECT_EQ(output, "[Tarvik] Impossible to write output file " + name + "\n");
  // The two streams carry different things: the fixed message goes to standard output, and the
  // path with the system's reason to standard error. Scripts that read standard output are not
  // disturbed by the reason.
  EXPECT_EQ(errors, "Brisel_Converter: " + name + ": " + std::strerror(ENOSPC) + "\n");
}

TEST(DailyFileTemporaries, StaleTemporariesOfTheFileAreRemovedAndLiveOnesKept) {
  // Stale temporaries must go both when the append finds the daily file and when it has to create
  // it, so the same directory is tried both ways.
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "daily file opened" : "daily file created");
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
    const std::string name = dir / "2017/obs_20170505.spe";
    if (exists) {
      WriteFile(name, HeaderBytes(0, kPixels));
    }
    // A temporary is named after its daily file with a dot in front, then another dot and six
    // characters. The third name belongs to another day and the fourth ends in seven characters,
    // so neither is a temporary of this file and both must stay.
    const std::string stale = dir / "2017/.obs_20170505.spe.k1ll3d";
    const std::string live = dir / "2017/.obs_20170505.spe.a1iv3x";
    const std::string other = dir / "2017/.obs_20170506.spe.k1ll3d";
    const std::string longer = dir / "2017/.obs_20170505.spe.k1ll3d7";
    for (const std::string& path : {stale, live, other, longer}) {
      WriteFile(path, HeaderBytes(0, kPixels));
    }
    // A flock belongs to the open file and not to the process, so holding it through this
    // descriptor turns away an attempt through another descriptor even within the same process.
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a run still creating its file holds it
    std::string output;
    EXPECT_EQ(
        Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels, 1.0f), dir.path(), output),
        0);
    ::close(held);
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(live));
    EXPECT_TRUE(Exists(other));
    EXPECT_TRUE(Exists(longer));
    EXPECT_EQ(ReadFile(name).substr(0, 8), HeaderBytes(1, kPixels));
  }
}

TEST(DailyFileTemporaries, TemporaryThatIsASecondNameOfTheDailyFileIsRemoved) {
  // A run killed between giving the new file its name and removing the temporary leaves the
  // temporary as a second name of the daily file. The next run holds the file's lock itself, so
  // the lock says nothing of it: that it is the same file says it is stale.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
  const std::string name = dir / "2017/obs_20170505.spe";
  WriteFile(name, HeaderBytes(0, kPixels));
  const std::string second = dir / "2017/.obs_20170505.spe.l1nk3d";
  // Two names, one inode, so the link count is 2 until the append removes the second name.
  ASSERT_EQ(::link(name.c_str(), second.c_str()), 0);
  std::string output;
  EXPECT_EQ(
      Write(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels, 1.0f), dir.path(), output),
      0);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(Exists(second));
  struct stat status {};
  ASSERT_EQ(::stat(name.c_str(), &status), 0);
  // The link count shows that only the extra name went. The entry was then added to the file that
  // the remaining name still leads to.
  EXPECT_EQ(status.st_nlink, 1u);
  EXPECT_EQ(ReadFile(name).substr(0, 8), HeaderBytes(1, kPixels));
}

TEST(DailyFileTemporaries, CreationLeavesNoTemporaryBehind) {
  TempDir dir;
  std::string output;
  for (const char* date : {"05.05.17", "06.05.17"}) {
    SCOPED_TRACE(date);
    SpectrumRecord record = May5();
    // Only the second character of the text is used, giving 5 and 6, so the two rounds create two
    // different daily files.
    record.date.day = static_cast<std::int8_t>(date[1] - '0');
    EXPECT_EQ(
        Write(BinaryConfig(kPixels), record, std::vector<float>(kPixels, 1.0f), dir.path(), output),
        0);
  }
  std::vector<std::string> names;
  // The iterator also returns names that begin with a dot, so a forgotten temporary would appear
  // in the list. It returns them in no particular order, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "2017")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"obs_20170505.spe", "obs_20170506.spe"}));
}

TEST(DailyFileReasons, RefusedOpenTellsTheSystemReasonAfterItsMessage) {
  // Standard error joins standard output in the child, so the order of the two lines shows.
  const struct {
    const char* fault;
    bool readOnlyFile;  // else a read-only year directory where the file must be created
    // The path that the reason must name. When the file cannot be created there is no file to
    // blame, so the year directory is named instead.
    std::string reasonPath;
  } cases[] = {{"read-only daily file: the file's own reason", true, "2017/obs_20170505.spe"},
               {"year directory cannot be written: the directory's reason", false, "2017"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "2017").c_str(), 0755), 0);
    const std::string name = dir / "2017/obs_20170505.spe";
    if (c.readOnlyFile) {
      WriteFile(name, HeaderBytes(0, kPixels));
      ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    }
    testsupport::OpenToAll(dir.path());
    // The write permission is taken away after OpenToAll, as the mode set last is the one that
    // counts.
    if (!c.readOnlyFile) {
      ASSERT_EQ(::chmod((dir / "2017").c_str(), 0555), 0);
    }
    const auto child = testsupport::RunUnprivileged(
        [&] {
          return WriteSpectrum(BinaryConfig(kPixels), May5(), std::vector<float>(kPixels),
                               dir.path());
        },
        [] { ::dup2(1, 2); });
    EXPECT_EQ(child.exitStatus, 1);
    EXPECT_EQ(child.output, "[Tarvik] Impossible to open output file " + name +
                                "\nBrisel_Converter: " + (dir / c.reasonPath) + ": " +
                                std::strerror(EACCES) + "\n");
  }
}

namespace {

// True when another process can take the exclusive lock of `path` now.
bool LockIsFree(const std::string& path) {
  // A separate process opens the file anew, so it competes for the lock as another run would.
  // LOCK_NB makes it answer at once instead of waiting. A lock it does obtain ends with the child,
  // and waitpid returns only after that, so the question leaves no lock behind. A file that cannot
  // be opened counts as not free.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One stretch of appends by `writer`: the file locked, `records` appended, the lock let go.
brisel::AppendOutcome AppendStretch(brisel::DailyWriter& writer, const std::string& out,
                                    const std::vector<SpectrumRecord>& records,
                                    const std::vector<float>& spectrum) {
  // The target is worked out from the first record alone, so `records` must not be empty and its
  // records must all belong to the same day.
  const brisel::DailyTarget target = brisel::TargetOf(BinaryConfig(kPixels), records[0], out);
  brisel::AppendOutcome outcome;
  EXPECT_EQ(writer.Lock(target, spectrum.size(), false, outcome), brisel::DailyLock::kLocked);
  EXPECT_FALSE(LockIsFree(target.name)) << "not locked while it is appended to";
  for (const SpectrumRecord& record : records) {
    // The number passed along differs from record to record: minute 1 with 10 scans gives 1010,
    // minute 2 gives 2010.
    writer.Append(target, record, spectrum,
                  static_cast<std::uint64_t>(record.startTime.minute) * 1000 + record.scans,
                  outcome);
  }
  writer.LetGo(target.name);
  EXPECT_TRUE(LockIsFree(target.name)) << "still locked between stretches";
  return outcome;
}

TEST(DailyWriterStretches, FileChangedByAnotherProcessBetweenStretchesIsReadAgain) {
  // The writer keeps the file open but lets go of its lock between stretches: what another
  // process does meanwhile (append an entry, cut the file back to its header) is what the next
  // stretch appends after, never the length the writer saw last.
  const std::vector<float> spectrum(kPixels, 2.5f);
  // Must use the same times as the records appended below, since the entries are compared byte for
  // byte.
  const auto entry = [&](int minute) {
    SpectrumRecord record = Measurement(2017, 5, 5, 10, minute, 0, 10, minute, 30);
    return EntryBytes(record, spectrum);
  };
  const struct {
    const char* fault;
    bool cutBack;  // the other process leaves the header only, else it appends an entry
  } cases[] = {{"another run appends between two stretches", false},
               {"a repair cuts the file back between two stretches", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TempDir out;
    brisel::DailyWriter writer(BinaryConfig(kPixels), out.path(), 4);
    const std::string name = out / "2017/obs_20170505.spe";
    std::string printed = CaptureStdout([&] {
      AppendStretch(writer, out.path(),
                    {Measurement(2017, 5, 5, 10, 1, 0, 10, 1, 30),
                     Measurement(2017, 5, 5, 10, 2, 0, 10, 2, 30)},
                    spectrum);
    });
    // The writer last saw a file of two entries. Going on from that length would put entry 4 over
    // entry 3 in the first case and far beyond the header in the second. Read again, the file ends
    // up with entries 1 to 4, or with entry 4 alone.
    std::string expected = entry(1) + entry(2);
    if (c.cutBack) {
      WriteFile(name, HeaderBytes(0, kPixels));
      expected.clear();
    } else {
      std::string output;
      ASSERT_EQ(Write(BinaryConfig(kPixels), Measurement(2017, 5, 5, 10, 3, 0, 10, 3, 30), spectrum,
                      out.path(), output),
                0);
      expected += entry(3);
    }
    printed += CaptureStdout([&] {
      const brisel::AppendOutcome last = AppendStretch(
          writer, out.path(), {Measurement(2017, 5, 5, 10, 4, 0, 10, 4, 30)}, spectrum);
      EXPECT_EQ(last.fate, brisel::EntryFate::kAppended);
      EXPECT_EQ(last.failed, 0);
    });
    EXPECT_EQ(writer.CloseAll(), 0);
    EXPECT_EQ(printed, "");
    expected += entry(4);
    // The expected count is derived from the expected bytes: 4 after the other run's append, 1
    // after the cut.
    EXPECT_EQ(
        ReadFile(name),
        HeaderBytes(static_cast<std::int32_t>(expected.size() / kEntryBytes), kPixels) + expected);
  }
}

TEST(DailyWriterStretches, LockAnotherProcessHoldsIsBusyWithoutWaitingAndTakenOnceLetGo) {
  TempDir out;
  const std::vector<float> spectrum(kPixels, 1.0f);
  const SpectrumRecord record = May5();
  const brisel::DailyTarget target = brisel::TargetOf(BinaryConfig(kPixels), record, out.path());
  ASSERT_EQ(::mkdir((out / "2017").c_str(), 0755), 0);
  WriteFile(target.name, HeaderBytes(0, kPixels));
  // This descriptor plays the other process. It is opened apart from the writer's own, so its lock
  // conflicts with the writer's although both are in one process.
  const int held = ::open(target.name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  brisel::DailyWriter writer(BinaryConfig(kPixels), out.path(), 4);
  brisel::AppendOutcome outcome;
  const std::string printed = CaptureStdout([&] {
    // A busy lock is an answer and not a failure: nothing is printed and the outcome does not
    // count it as failed. The caller can do other work and ask again, as happens here once the
    // descriptor is closed and its lock gone with it.
    EXPECT_EQ(writer.Lock(target, kPixels, false, outcome), brisel::DailyLock::kBusy);
    ::close(held);
    EXPECT_EQ(writer.Lock(target, kPixels, false, outcome), brisel::DailyLock::kLocked);
    writer.Append(target, record, spectrum, 7, outcome);
    writer.LetGo(target.name);
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.fate, brisel::EntryFate::kAppended);
  EXPECT_EQ(writer.CloseAll(), 0);
  EXPECT_EQ(ReadFile(target.name), HeaderBytes(1, kPixels) + EntryBytes(record, spectrum));
}

TEST(DailyWriterStretches, TwoNamesOfOneFileHoldOneLockUntilBothLetGo) {
  // A hard link makes two daily file names one file: the second name finds the file by its
  // identity and shares the lock the first took (waiting for it would wait for ever), and the
  // lock goes only once both have let go.
  TempDir out;
  const std::vector<float> spectrum(kPixels, 1.0f);
  const SpectrumRecord first = May5();
  // This record is of 6 May, so its target has another name than the first. Only the link made
  // below brings both into one file.
  const SpectrumRecord second = Measurement(2017, 5, 6, 10, 0, 0, 10, 1, 30);
  const brisel::DailyTarget one = brisel::TargetOf(BinaryConfig(kPixels), first, out.path());
  const brisel::DailyTarget other = brisel::TargetOf(BinaryConfig(kPixels), second, out.path());
  ASSERT_EQ(::mkdir((out / "2017").c_str(), 0755), 0);
  WriteFile(one.name, HeaderBytes(0, kPixels));
  ASSERT_EQ(::link(one.name.c_str(), other.name.c_str()), 0);
  brisel::DailyWriter writer(BinaryConfig(kPixels), out.path(), 4);
  brisel::AppendOutcome outcome;
  const std::string printed = CaptureStdout([&] {
    ASSERT_EQ(writer.Lock(one, kPixels, false, outcome), brisel::DailyLock::kLocked);
    ASSERT_EQ(writer.Lock(other, kPixels, false, outcome), brisel::DailyLock::kLocked);
    writer.Append(one, first, spectrum, 1, outcome);
    // Goes on after the entry appended through the first name, so both names must share one view
    // of count and length. With a view of its own this append would overwrite the first entry.
    writer.Append(other, second, spectrum, 2, outcome);
    writer.LetGo(one.name);
    EXPECT_FALSE(LockIsFree(one.name)) << "let go while the other name holds it";
    writer.LetGo(other.name);
    EXPECT_TRUE(LockIsFree(one.name));
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(writer.CloseAll(), 0);
  EXPECT_EQ(ReadFile(one.name),
            HeaderBytes(2, kPixels) + EntryBytes(first, spectrum) + EntryBytes(second, spectrum));
}

TEST(DailyWriterStretches, AppendsInARowKeepAnotherNameOfTheFileWaiting) {
  // Entries appended in a row through one name hold the file: an append through another name
  // of it (a hard link) waits for the last of them instead of landing among them.
  TempDir out;
  const std::vector<float> spectrum(kPixels, 1.0f);
  const SpectrumRecord first = May5();
  const SpectrumRecord firstAgain = Measurement(2017, 5, 5, 11, 0, 0, 11, 1, 30);
  const SpectrumRecord second = Measurement(2017, 5, 6, 10, 0, 0, 10, 1, 30);
  const brisel::DailyTarget one = brisel::TargetOf(BinaryConfig(kPixels), first, out.path());
  const brisel::DailyTarget other = brisel::TargetOf(BinaryConfig(kPixels), second, out.path());
  ASSERT_EQ(::mkdir((out / "2017").c_str(), 0755), 0);
  WriteFile(one.name, HeaderBytes(0, kPixels));
  ASSERT_EQ(::link(one.name.c_str(), other.name.c_str()), 0);
  brisel::DailyWriter writer(BinaryConfig(kPixels), out.path(), 4);
  // One outcome for each append. The last is used by the second thread, so the two threads do not
  // write to the same object.
  brisel::AppendOutcome outcomes[3];
  const std::string printed = CaptureStdout([&] {
    ASSERT_EQ(writer.Lock(one, kPixels, false, outcomes[0]), brisel::DailyLock::kLocked);
    ASSERT_EQ(writer.Lock(other, kPixels, false, outcomes[2]), brisel::DailyLock::kLocked);
    // Declared outside the block because the thread has to outlive `appends`. It can finish its
    // append only once that object is gone, so joining it inside the block would wait for ever.
    std::thread otherName;
    {
      brisel::DailyWriter::Appends appends(writer, one.name);
      appends.Append(one, first, spectrum, 1, outcomes[0]);
      otherName = std::thread([&] { writer.Append(other, second, spectrum, 2, outcomes[2]); });
      // A slow start of the thread cannot make the test fail, it only makes it less strict. An
      // append that did not wait would most likely land within this time and stand between the two
      // entries of the first name.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time to land if it could
      appends.Append(one, firstAgain, spectrum, 3, outcomes[1]);
    }
    otherName.join();
    // Let go only after the join, as the other thread still appends under the lock until then.
    writer.LetGo(one.name);
    writer.LetGo(other.name);
  });
  EXPECT_EQ(printed, "");
  for (const brisel::AppendOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_EQ(outcome.fate, brisel::EntryFate::kAppended);
  }
  EXPECT_EQ(writer.CloseAll(), 0);
  // The order is the point of this comparison: the entry of the other name was started second but
  // stands third. The count of 3 alone would not show whether it had waited.
  EXPECT_EQ(ReadFile(one.name), HeaderBytes(3, kPixels) + EntryBytes(first, spectrum) +
                                    EntryBytes(firstAgain, spectrum) +
                                    EntryBytes(second, spectrum));
}

}  // namespace
