/*
 * Runs RepairDailyFile on damaged, sound and unrepairable daily files and compares the bytes on
 * disk afterwards with the bytes expected. A repair copies the original to a .bak file beside it,
 * then rewrites the header's count to the number of complete entries and cuts what follows them.
 * The tests hold it to that order by making single writes fail and by starting with a backup
 * already present. Result 0 means repaired or nothing to do, 1 refused or failed, and 2 that the
 * file could not be opened for update.
 */
#include "inspect/repair/daily_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fault_harness.h"
#include "platform/update_file.h"
#include "record/daily_reader.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::ArmFaults;
using brisel::DailyCondition;
using brisel::DailyReader;
using brisel::DisarmFaults;
using brisel::FailingCall;
using brisel::FaultCall;
using brisel::OpenDailyReader;

namespace brisel {
namespace {

using testsupport::Bytes;
using testsupport::CaptureStdout;
using testsupport::Exists;
using testsupport::HeaderBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kPixels = 4;
// Held as size_t because it is used with string lengths and offsets. It comes to 1280 bytes, the
// unit behind the lengths in the tests below.
constexpr auto kEntryBytes = static_cast<std::size_t>(testsupport::EntryBytes(kPixels));

// Entry `n`: a record whose bytes differ from every other entry's, and four values.
std::string EntryBytes(int n) {
  SpectrumRecord record{};
  // The type has to be one the repair knows: a file whose first record has an unknown type is
  // refused, as a case below shows.
  record.measurementType = MEAS_SPECTRUM;
  record.date = SpectrumDate{2017, 5, 5};
  record.scans = 100 + n;
  std::snprintf(record.site, sizeof record.site, "entry %d", n);
  const float values[kPixels] = {static_cast<float>(n), 1, 2, 3};
  return std::string(reinterpret_cast<const char*>(&record), sizeof record) +
         std::string(reinterpret_cast<const char*>(values), sizeof values);
}

// Entry n has the same bytes whatever the count, so Entries(2) is a prefix of Entries(3) and a
// truncated file can be compared with a substring.
std::string Entries(int count) {
  std::string bytes;
  for (int n = 0; n < count; ++n) {
    bytes += EntryBytes(n);
  }
  return bytes;
}

// Counts names directly in the directory, hidden ones included, so a temporary file that a repair
// forgot raises the number.
std::size_t FilesIn(const std::string& directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

class InspectRepair : public ::testing::Test {
 protected:
  // Runs even when a fatal assertion leaves a test early, so an armed fault cannot strike the next
  // test.
  void TearDown() override { DisarmFaults(); }

  // Repairs `path`, keeping what it printed on standard output in `output`.
  int Repair(const std::string& path, std::string& output) {
    // Starts at a value that is none of the results the tests expect, so a repair that never
    // assigned it cannot pass for a success.
    int result = -1;
    output = CaptureStdout([&] { result = RepairDailyFile(path, false); });
    return result;
  }

  // Must stay declared before the path below, because members are initialised in declaration order
  // and the path is built from the directory.
  TempDir dir;
  const std::string path = dir / "roof_20170505.spe";
};

// Lengths after the header worth a repair each: every one within 3 bytes of an entry's end,
// and a stride through the rest.
bool WorthTrying(std::size_t length) {
  // Lengths here start after the header, unlike in the reader's tests. 1277 and 1283 are tried,
  // being 3 bytes either side of an entry's end; 1284 is skipped.
  const std::size_t inEntry = length % kEntryBytes;
  return inEntry <= 3 || inEntry >= kEntryBytes - 3 || length % 89 == 0;
}

TEST_F(InspectRepair, EveryDamagedLengthBecomesItsCompleteEntries) {
  // Sweep the lengths from a bare header to three entries and a bit, under headers that count
  // too many and too few entries.
  const std::string entries = Entries(3) + "tail";
  for (const std::int32_t recordCount : {3, 1}) {
    for (std::size_t length = 0; length <= entries.size(); ++length) {
      if (!WorthTrying(length)) {
        continue;
      }
      const std::string original = HeaderBytes(recordCount, kPixels) + entries.substr(0, length);
      // Integer division drops the partial entry. Length 2563 gives 2 complete entries and 3 bytes
      // to cut, whether the header said 3 or 1; in the second case the count goes up.
      const std::int32_t complete = static_cast<std::int32_t>(length / kEntryBytes);
      // Skips length 3840 under a count of 3 and 1280 under a count of 1, where no backup would be
      // made and the checks below would fail.
      if (complete == recordCount && length % kEntryBytes == 0) {
        continue;  // consistent: covered below
      }
      SCOPED_TRACE("count " + std::to_string(recordCount) + ", length " + std::to_string(length));
      WriteFile(path, original);
      // The backup of the previous round has to go, since a repair refuses to run while one
      // exists.
      std::filesystem::remove(path + ".bak");
      std::string output;
      ASSERT_EQ(Repair(path, output), 0);
      EXPECT_EQ(ReadFile(path),
                HeaderBytes(complete, kPixels) + entries.substr(0, complete * kEntryBytes));
      EXPECT_EQ(ReadFile(path + ".bak"), original);
      DailyReader reader;
      ASSERT_EQ(OpenDailyReader(path, reader), 0);
      EXPECT_EQ(reader.state.condition, DailyCondition::kConsistent);
      // The two names are the repaired file and its backup.
      EXPECT_EQ(FilesIn(dir.path()), 2u) << "no temporary file is left behind";
    }
  }
}

TEST_F(InspectRepair, SaysWhatItDid) {
  WriteFile(path, HeaderBytes(3, kPixels) + Entries(2) + "xyz");
  std::string output;
  ASSERT_EQ(Repair(path, output), 0);
  // 2568 is the 8-byte header and two entries of 1280. The text is compared whole, so a change of
  // wording in the repair has to be made here too.
  EXPECT_EQ(output, path + ": repaired: recordCount 3 -> 2, length 2571 -> 2568 (3 bytes cut); " +
                        "the original is kept in " + path + ".bak\n");
}

TEST_F(InspectRepair, AConsistentFileIsNeverTouched) {
  // A bare header counting 0 is as consistent as a file with entries. Neither gets a backup, so a
  // later real repair is not blocked by one.
  for (const int count : {0, 2}) {
    SCOPED_TRACE(count);
    const std::string original = HeaderBytes(count, kPixels) + Entries(count);
    WriteFile(path, original);
    std::string output;
    EXPECT_EQ(Repair(path, output), 0);
    EXPECT_EQ(output, path + ": consistent, nothing to repair\n");
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_FALSE(Exists(path + ".bak"));
  }
}

TEST_F(InspectRepair, RefusesWhatItCannotRepairSafely) {
  const struct {
    const char* fault;
    std::string bytes;
    bool backupExists;
  } cases[] = {
      {"header cut short: no pixel count to go by", HeaderBytes(1, kPixels).substr(0, 6), false},
      {"negative pixel count", HeaderBytes(1, -kPixels) + Entries(1), false},
      {"no pixels", HeaderBytes(1, 0) + Entries(1), false},
      {"text after a header", HeaderBytes(1, kPixels) + "a line of text\n", false},
      {"negative entry count", HeaderBytes(-2, kPixels) + Entries(2), false},
      {"a first record of no known type", HeaderBytes(1, kPixels) + std::string(kEntryBytes, 'x'),
       false},
      {"a backup exists already", HeaderBytes(3, kPixels) + Entries(2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(path, c.bytes);
    std::filesystem::remove(path + ".bak");
    if (c.backupExists) {
      WriteFile(path + ".bak", "older backup");
    }
    std::string output;
    EXPECT_EQ(Repair(path, output), 1);
    // A refusal prints nothing on standard output; its explanation goes to standard error.
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadFile(path), c.bytes);
    EXPECT_EQ(Exists(path + ".bak"), c.backupExists);
    if (c.backupExists) {
      // The older copy may hold the only good bytes, so it must not be overwritten.
      EXPECT_EQ(ReadFile(path + ".bak"), "older backup");
    }
  }
}

TEST_F(InspectRepair, AFileOfMorePixelsThanAMillionIsADailyFileToo) {
  // The converter takes any positive detector size; a cut first entry of 2,000,000 pixels.
  const std::string header = HeaderBytes(1, 2000000);
  // The file has 1288 bytes, while one entry of 2,000,000 pixels would need over 8 million. No
  // entry is complete, so only the header remains, with its count at 0 and its pixel count kept.
  WriteFile(path, header + EntryBytes(0));
  std::string output;
  ASSERT_EQ(Repair(path, output), 0);
  EXPECT_EQ(ReadFile(path), HeaderBytes(0, 2000000));
  EXPECT_EQ(ReadFile(path + ".bak"), header + EntryBytes(0));
}

TEST_F(InspectRepair, ThePartialCopiesOfKilledRunsGoAndAFormerCopyIsExplained) {
  const std::string damaged = HeaderBytes(3, kPixels) + Entries(2);
  WriteFile(path, damaged);
  // The name follows the pattern of a temporary copy: a dot, the file's name, .bak and a random
  // ending. It is removed even though the repair then refuses because of the .bak file.
  WriteFile(dir / ".roof_20170505.spe.bak.l1VgLs", "16 MB of a copy a killed run left");
  WriteFile(path + ".bak", damaged);
  std::string output;
  std::string told = testsupport::CaptureStderr([&] { EXPECT_EQ(Repair(path, output), 1); });
  EXPECT_FALSE(Exists(dir / ".roof_20170505.spe.bak.l1VgLs"));
  EXPECT_EQ(told, "Brisel_Inspect: " + path + ": " + path +
                      ".bak exists already and holds the same bytes as the file (a run stopped "
                      "before it changed anything left it): remove " +
                      path + ".bak and run again; the file is left as it is\n");
  EXPECT_EQ(ReadFile(path), damaged);

  // This copy differs from the file in its count, 2 against 3. It can therefore be what an earlier
  // change saved, and the advice offers putting it back before removing it.
  WriteFile(path + ".bak", HeaderBytes(2, kPixels) + Entries(2));
  told = testsupport::CaptureStderr([&] { EXPECT_EQ(Repair(path, output), 1); });
  EXPECT_EQ(told, "Brisel_Inspect: " + path + ": " + path +
                      ".bak exists already: an earlier repair or removal of duplicates kept the "
                      "file's former bytes there, or was stopped after it did; if the file is not "
                      "as it should be, put the copy back (mv " +
                      path + ".bak " + path + "), else remove " + path +
                      ".bak; then run again; the file is left as it is\n");
  EXPECT_EQ(ReadFile(path), damaged);
}

TEST_F(InspectRepair, AFailedWriteLeavesTheFileAsItWas) {
  const std::string original = HeaderBytes(3, kPixels) + Entries(2) + "xyz";
  const struct {
    const char* fault;
    // Which write fails, counted from 1. The numbers depend on the backup being written in one
    // call before the header, so a repair that wrote in more pieces would need other numbers.
    int failingWrite;
    bool backupKept;
  } cases[] = {{"the copy cannot be written", 1, false}, {"the header cannot be written", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(path, original);
    std::filesystem::remove(path + ".bak");
    ArmFaults(FailingCall(FaultCall::kWrite, c.failingWrite, ENOSPC));
    std::string output;
    EXPECT_EQ(Repair(path, output), 1);
    DisarmFaults();
    // The three trailing bytes are still there after the header's write failed, so the file must
    // not be cut before the new header is written.
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(Exists(path + ".bak"), c.backupKept);
    if (c.backupKept) {
      EXPECT_EQ(ReadFile(path + ".bak"), original);
    }
    EXPECT_EQ(FilesIn(dir.path()), c.backupKept ? 2u : 1u) << "no temporary file is left behind";
  }
}

TEST_F(InspectRepair, FilesThatCannotBeOpenedForUpdate) {
  std::string output;
  // Result 2 separates a file that could not be opened from one that was opened and refused.
  EXPECT_EQ(Repair(dir / "missing.spe", output), 2);
  EXPECT_EQ(Repair(dir.path(), output), 2) << "a directory";

  const std::string original = HeaderBytes(3, kPixels) + Entries(1);
  WriteFile(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  testsupport::OpenToAll(dir.path());
  // A superuser can write to a read-only file regardless of its mode, so the repair runs in a
  // child without privileges and its result comes back as the exit status.
  const auto child = testsupport::RunUnprivileged([&] { return RepairDailyFile(path, false); });
  EXPECT_EQ(child.exitStatus, 2) << "a read-only file";
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(Exists(path + ".bak"));
}

TEST_F(InspectRepair, ADirectoryThatTakesNoBackupLeavesTheFileAlone) {
  const std::string original = HeaderBytes(3, kPixels) + Entries(1);
  WriteFile(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  testsupport::OpenToAll(dir.path());
  // Has to come after OpenToAll, which changes the same directory's permissions. The file itself
  // is writable, so what fails is creating a new name beside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto child = testsupport::RunUnprivileged([&] { return RepairDailyFile(path, false); });
  ::chmod(dir.path().c_str(), 0755);
  // Checked after the directory's mode is restored, because its files cannot be removed while it
  // lacks write permission.
  EXPECT_EQ(child.exitStatus, 1);
  EXPECT_EQ(child.output, "");
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(Exists(path + ".bak"));
}

TEST_F(InspectRepair, TheBackupKeepsThePermissionsOfTheFile) {
  WriteFile(path, HeaderBytes(3, kPixels) + Entries(1));
  // A mode that a new file would not normally get, so that finding it on the backup shows it was
  // carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  std::string output;
  ASSERT_EQ(Repair(path, output), 0);
  struct stat status {};
  ASSERT_EQ(::stat((path + ".bak").c_str(), &status), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace brisel
