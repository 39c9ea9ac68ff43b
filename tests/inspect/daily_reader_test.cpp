/*
 * Drives the daily reader over small files built byte by byte: a header of two 4-byte counts, then
 * entries that are each the raw memory of a SpectrumRecord followed by its float values. The
 * builders derive contents from an entry number, so a test can rebuild the record and spectrum it
 * expects and compare them with what was read. Opening comes first and leaves the file's state in
 * the reader; entries are then fetched by index through that same reader. A damaged file still
 * opens with 0 and shows its damage in the state, while 1 reports a file that could not be opened
 * or read.
 */
#include "record/daily_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/fault_harness.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::BytesBeyondCount;
using brisel::DailyCondition;
using brisel::DailyEntry;
using brisel::DailyFileState;
using brisel::DailyReader;
using brisel::DailyStateOf;
using brisel::OpenDailyReader;
using brisel::ReadDailyEntry;

namespace {

using testsupport::Bytes;
using testsupport::HeaderBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kPixels = 4;
// The size of one entry on disk, record and four floats together. The repair tests' message gives
// two of them and the 8-byte header as 2568 bytes, which makes this 1280.
constexpr std::int64_t kEntryBytes = testsupport::EntryBytes(kPixels);

// A record whose fields tell entries apart, set field by field.
SpectrumRecord Numbered(int n) {
  // Fields not set below stay zero, so two calls with the same number agree in them too; the
  // comparison of whole records relies on that.
  SpectrumRecord record{};
  record.measurementType = n % 2 == 0 ? MEAS_DARK : MEAS_ZENITH;
  // The order is year, day, month: entry 1 is dated 6 May 2017. The time below is minute, hour, a
  // third field, second, so entry 1 starts at 10:01:30.
  record.date = {static_cast<std::int16_t>(2017), static_cast<std::int8_t>(5 + n),
                 static_cast<std::int8_t>(5)};
  record.startTime = {static_cast<std::uint8_t>(n), 10, 0, 30};
  std::snprintf(record.site, sizeof record.site, "site %d", n);
  record.temperature = 20.5f + static_cast<float>(n);
  std::memset(record.fileName, 'f', sizeof record.fileName);  // no terminator at all
  return record;
}

// As many values as kPixels says. Each is exactly representable as a float for small numbers, so
// the spectra can be compared with plain equality; entry 1 gives 1, 1.5, -2 and 100.
std::vector<float> Values(int n) {
  return {static_cast<float>(n), 1.5f, -2.0f, static_cast<float>(100 * n)};
}

// Record and spectrum follow each other without a gap, in the byte order and layout of the machine
// running the test. An empty spectrum adds nothing, which is how an entry of no pixels is made.
std::string EntryBytes(const SpectrumRecord& record, const std::vector<float>& spectrum) {
  std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
  bytes.append(reinterpret_cast<const char*>(spectrum.data()), spectrum.size() * sizeof(float));
  return bytes;
}

// Two whole entries of 4 pixels after a header counting `recordCount` of them.
std::string TwoEntries(std::int32_t recordCount, std::int32_t pixelCount = kPixels) {
  // The two arguments change only the header. The entries keep their four values each, so a header
  // can be made to contradict what follows it.
  return HeaderBytes(recordCount, pixelCount) + EntryBytes(Numbered(0), Values(0)) +
         EntryBytes(Numbered(1), Values(1));
}

// Lengths worth a file each: every one within 3 bytes of the end of the header or of an entry,
// and a stride through the rest.
bool WorthTrying(std::size_t length, std::size_t entryBytes) {
  // Lengths inside the header count as the start of an entry. With entries of 1280 bytes, length
  // 1285 is 1277 past the header and tried, while 1292 is 4 past an entry's end, no multiple of
  // 97, and skipped.
  const std::size_t sinceHeader = length < 8 ? 0 : (length - 8) % entryBytes;
  return length < 12 || sinceHeader <= 3 || sinceHeader >= entryBytes - 3 || length % 97 == 0;
}

TEST(DailyReaderState, AppliesTheOneRuleToWhatTheFileHoldsAtEveryLength) {
  // The reader must say what DailyStateOf says of the header and length it finds, a header
  // value the file ends inside of read as 0, at every length.
  const struct {
    const char* fault;
    std::int32_t recordCount;
    std::int32_t pixelCount;
  } headers[] = {
      {"counts what it holds", 2, kPixels},      {"counts one entry too few", 1, kPixels},
      {"counts one entry too many", 3, kPixels}, {"negative count", -1, kPixels},
      {"negative pixel count", 2, -kPixels},     {"no pixels", 2, 0}};
  TempDir dir;
  for (const auto& h : headers) {
    // The 50 extra bytes carry the sweep past the end of the second entry, so a tail after whole
    // entries is met as well as cuts inside them.
    const std::string whole = TwoEntries(h.recordCount, h.pixelCount) + std::string(50, 'x');
    for (std::size_t length = 0; length <= whole.size(); ++length) {
      // The stride is that of 4-pixel entries even under headers that claim another size. It only
      // picks lengths; the expected state is worked out from the header itself.
      if (!WorthTrying(length, kEntryBytes)) {
        continue;
      }
      SCOPED_TRACE(std::string(h.fault) + ", length " + std::to_string(length));
      const std::string path = dir / "day.spe";
      WriteFile(path, whole.substr(0, length));
      // From 4 to 7 bytes the record count is whole and the pixel count is not, so the first is
      // kept and the second becomes 0.
      const DailyFileHeader header{length >= 4 ? h.recordCount : 0, length >= 8 ? h.pixelCount : 0};
      const DailyFileState expected = DailyStateOf(header, static_cast<std::int64_t>(length));
      DailyReader reader;
      // The open must succeed at each length, even for an empty file: 0 means the state could be
      // established, not that the file is in order.
      ASSERT_EQ(OpenDailyReader(path, reader), 0);
      const DailyFileState& got = reader.state;
      EXPECT_EQ(got.header.recordCount, expected.header.recordCount);
      EXPECT_EQ(got.header.pixelCount, expected.header.pixelCount);
      EXPECT_EQ(got.length, expected.length);
      EXPECT_EQ(got.completeEntries, expected.completeEntries);
      EXPECT_EQ(got.tailBytes, expected.tailBytes);
      EXPECT_EQ(got.condition, expected.condition);
    }
  }
}

TEST(DailyReaderState, ConditionAndBytesBeyondTheCount) {
  const struct {
    const char* fault;
    std::string bytes;
    DailyCondition condition;
    // What BytesBeyondCount must give. It is 0 for the damaged files here, even when they hold
    // bytes that no counted entry accounts for, as under a negative count.
    std::int64_t beyond;
  } cases[] = {
      {"exactly the counted entries", TwoEntries(2), DailyCondition::kConsistent, 0},
      {"a header and no entry", HeaderBytes(0, kPixels), DailyCondition::kConsistent, 0},
      {"counts more entries than it holds", TwoEntries(3), DailyCondition::kDamaged, 0},
      {"cut inside the last entry", TwoEntries(2).substr(0, 8 + 2 * kEntryBytes - 1),
       DailyCondition::kDamaged, 0},
      {"negative count", TwoEntries(-1), DailyCondition::kDamaged, 0},
      {"negative pixel count", TwoEntries(2, -1), DailyCondition::kDamaged, 0},
      {"shorter than the header", HeaderBytes(0, kPixels).substr(0, 5), DailyCondition::kDamaged,
       0},
      {"empty", "", DailyCondition::kDamaged, 0},
      {"a partial entry after the counted ones", TwoEntries(2) + "abc", DailyCondition::kTail, 3},
      {"a whole entry the count misses", TwoEntries(1), DailyCondition::kTail, kEntryBytes},
      {"bytes after a header counting nothing", HeaderBytes(0, kPixels) + "xy",
       DailyCondition::kTail, 2},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / "day.spe", c.bytes);
    DailyReader reader;
    ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
    EXPECT_EQ(reader.state.condition, c.condition);
    EXPECT_EQ(BytesBeyondCount(reader.state), c.beyond);
  }
}

TEST(DailyReaderState, AHeaderReadThatComesShortIsAReadFailure) {
  // The first read of the header takes no byte, or fails (the file changed under it, a device
  // that gives less): the state is not judged on zeros read for values the file holds, which
  // would call a good file one of no pixels; it is a read failure with its reason. A file that
  // really is that short still reads its missing values as 0.
  const struct {
    const char* fault;
    std::string bytes;
    int error;     // of the failed read, 0: it takes no byte
    int result;    // of OpenDailyReader
    int expected;  // errno after a failure
  } cases[] = {{"a whole file, the read takes nothing", TwoEntries(2), 0, 1, EIO},
               {"a whole file, the read fails", TwoEntries(2), EROFS, 1, EROFS},
               {"a file of 5 bytes, the read takes nothing", TwoEntries(2).substr(0, 5), 0, 1, EIO},
               {"an empty file, the read takes nothing", "", 0, 0, 0}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / "day.spe", c.bytes);
    DailyReader reader;
    // Armed after the file is written and just before the open, so that the first read counted is
    // the reader's own.
    brisel::ArmFaults(brisel::FailingCall(brisel::FaultCall::kRead, 1, c.error));
    // The value differs from both expected errors, so the EIO case passes only if the reader sets
    // errno itself when a read takes nothing.
    errno = ENOSPC;  // what an earlier call might have left
    const int opened = OpenDailyReader(dir / "day.spe", reader);
    // Saved at once, because disarming the faults or an assertion may change errno.
    const int error = errno;
    brisel::DisarmFaults();
    // Without this check a reader that never reached the failing read would pass the empty-file
    // case. It also shows that a read is attempted on an empty file.
    ASSERT_EQ(brisel::FaultCountsSoFar().struck, 1) << "the read was not failed";
    EXPECT_EQ(opened, c.result);
    if (c.result != 0) {
      EXPECT_EQ(error, c.expected);
    } else {
      EXPECT_EQ(reader.state.header.pixelCount, 0);
      EXPECT_EQ(reader.state.length, 0);
    }
  }
}

TEST(DailyReaderOpen, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // Nobody opens the other end of the FIFO. A blocking open for reading would wait for a writer
  // and hang the test, so the refusal has to come without waiting.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  DailyReader reader;
  EXPECT_EQ(OpenDailyReader(dir / "missing.spe", reader), 1);
  EXPECT_EQ(OpenDailyReader(dir.path(), reader), 1);
  EXPECT_EQ(OpenDailyReader(dir / "fifo", reader), 1);
}

TEST(DailyReaderOpen, HoldsASharedLockThatKeepsAnAppendOut) {
  TempDir dir;
  WriteFile(dir / "day.spe", TwoEntries(2));
  DailyReader reader;
  ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
  // A lock from flock belongs to the open file description, not to the process. This second open
  // therefore competes with the reader's lock as another program would; the reader must stay alive
  // until the checks are done.
  const int other = ::open((dir / "day.spe").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // LOCK_NB turns the wait into an immediate failure, and EWOULDBLOCK tells a held lock from other
  // errors.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0) << "another reader may read alongside";
  ::close(other);
}

TEST(DailyReaderEntries, EachEntryReadsBackAsItLies) {
  TempDir dir;
  WriteFile(dir / "day.spe", TwoEntries(2) + "partial");
  DailyReader reader;
  ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    DailyEntry entry;
    ASSERT_EQ(ReadDailyEntry(reader, index, entry), 0);
    const SpectrumRecord expected = Numbered(index);
    // Comparing the raw bytes also covers the fields left at zero and the file name without a
    // terminator, which a string comparison would run past.
    EXPECT_EQ(std::memcmp(&entry.record, &expected, sizeof expected), 0);
    EXPECT_EQ(entry.spectrum, Values(index));
  }
  DailyEntry entry;
  // Valid indexes run from 0 to one less than the number of complete entries. With two entries and
  // 7 stray bytes, index 2 is the first one refused.
  EXPECT_EQ(ReadDailyEntry(reader, 2, entry), 1) << "the partial tail is no entry";
  EXPECT_EQ(ReadDailyEntry(reader, -1, entry), 1);
}

TEST(DailyReaderEntries, NoEntryWhereTheHeaderCannotPlaceOne) {
  TempDir dir;
  const struct {
    const char* fault;
    std::string bytes;
  } cases[] = {{"negative pixel count", TwoEntries(2, -4)},
               {"header cut short", HeaderBytes(1, kPixels).substr(0, 6)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / "day.spe", c.bytes);
    DailyReader reader;
    // Opening accepts both files; it is the request for an entry that must fail, since without a
    // usable pixel count there is no entry size to compute an offset from.
    ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
    DailyEntry entry;
    EXPECT_EQ(ReadDailyEntry(reader, 0, entry), 1);
  }
}

TEST(DailyReaderEntries, ZeroPixelEntriesHaveEmptySpectra) {
  TempDir dir;
  SpectrumRecord record = Numbered(3);
  // With no pixels an entry is the record alone, so the file is complete although no float
  // follows. An empty spectrum is then a successful read and not a failure.
  WriteFile(dir / "day.spe", HeaderBytes(1, 0) + EntryBytes(record, {}));
  DailyReader reader;
  ASSERT_EQ(OpenDailyReader(dir / "day.spe", reader), 0);
  DailyEntry entry;
  ASSERT_EQ(ReadDailyEntry(reader, 0, entry), 0);
  EXPECT_TRUE(entry.spectrum.empty());
  EXPECT_EQ(entry.record.temperature, record.temperature);
}

}  // namespace
