// The record of converted inputs on its own: what it passes over after a reopening, what makes
// it doubt, what a damaged, cut, foreign or busy record costs (a reading, never a wrong pass),
// and that it stays bounded.
#include "walk/converted_inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::ConvertedInputs;
using brisel::FileStatus;
using brisel::InputCheck;
using brisel::InputDirectory;
using brisel::InputVerdict;
using brisel::PathKind;
using testsupport::CaptureStderr;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kNow = 1'800'000'000 * kSecond;  // the clock of every recording here

// The status of input file `n`: settled an hour before kNow.
FileStatus Status(int n) {
  FileStatus status;
  status.kind = PathKind::kRegular;
  status.size = 616 + n;
  status.modifiedNs = kNow - 3600 * kSecond + n;
  status.changedNs = status.modifiedNs + 5;
  status.inode = 1000 + static_cast<std::uint64_t>(n);
  return status;
}

FileStatus DirectoryStatus(std::uint64_t inode) {
  FileStatus status;
  status.kind = PathKind::kDirectory;
  status.inode = inode;
  return status;
}

std::string Name(int n) { return "M" + std::to_string(1000000 + n) + ".BIN"; }

// An input root and an output root with one daily file, and the configuration of a night.
class RecordTest : public ::testing::Test {
 public:
  void SetUp() override {
    config.skipConverted = 1;
    std::filesystem::create_directories(in + "/day");
    std::filesystem::create_directories(out + "/2017");
    WriteFile(daily, testsupport::HeaderBytes(1, 4) + std::string(1280, 'e'));
  }
  std::unique_ptr<ConvertedInputs> Open(std::string* errors = nullptr) {
    std::unique_ptr<ConvertedInputs> record;
    const std::string told =
        CaptureStderr([&] { record = std::make_unique<ConvertedInputs>(config, in, out); });
    if (errors != nullptr) {
      *errors = told;
    }
    return record;
  }
  // Records files 0 to count - 1 of "day" into the daily file, then ends the scan.
  void RecordFiles(int count) {
    const auto record = Open();
    ASSERT_TRUE(record->Active());
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(7));
    for (int n = 0; n < count; ++n) {
      record->Converted(day, Name(n), Status(n), kNow, 0x1234u + n, daily, true);
    }
    ASSERT_EQ(record->EndScan(false), 0);
  }
  // How many of files 0 to count - 1 the record passes over, each of the rest checked to be new.
  int Unchanged(ConvertedInputs& record, int count) {
    const InputDirectory day = record.EnterDirectory("day", DirectoryStatus(7));
    int unchanged = 0;
    for (int n = 0; n < count; ++n) {
      const InputVerdict verdict = record.Check(day, Name(n), Status(n)).verdict;
      EXPECT_TRUE(verdict == InputVerdict::kUnchanged || verdict == InputVerdict::kNew)
          << Name(n) << ": " << static_cast<int>(verdict);
      unchanged += verdict == InputVerdict::kUnchanged ? 1 : 0;
    }
    return unchanged;
  }
  std::string RecordFile() {
    for (const auto& entry : std::filesystem::directory_iterator(out + "/.brisel")) {
      return entry.path().string();
    }
    return std::string();
  }

  TempDir dir;
  std::string in = dir / "in";
  std::string out = dir / "out";
  std::string daily = out + "/2017/obs_20170505.spe";
  ConverterConfig config = testsupport::BinaryConfig(4);
};

TEST_F(RecordTest, PassesOverWhatItRecordedOnceOpenedAgain) {
  RecordFiles(50);
  std::string errors;
  const auto record = Open(&errors);
  EXPECT_EQ(errors, "");
  ASSERT_TRUE(record->Active());
  EXPECT_EQ(record->Recorded(), 50);
  EXPECT_EQ(Unchanged(*record, 60), 50);  // the ten more were never converted
  // By relative path, as a watch asks, the same.
  EXPECT_EQ(record->Check("day/" + Name(3), Status(3)).verdict, InputVerdict::kUnchanged);
  EXPECT_EQ(record->Check("other/" + Name(3), Status(3)).verdict, InputVerdict::kNew);
}

TEST_F(RecordTest, KeepsNoRecordWithoutSkipConverted) {
  config.skipConverted = 0;
  const auto record = Open();
  EXPECT_FALSE(record->Active());
  EXPECT_FALSE(testsupport::Exists(out + "/.brisel"));
}

// Every way the identity can differ from the recorded one, and the ways an equal identity is
// still not trusted.
TEST_F(RecordTest, ReadsAgainWhatMayHaveChanged) {
  const FileStatus recorded = Status(1);
  const struct {
    const char* fault;
    FileStatus (*now)(FileStatus);
    std::int32_t identity;
    InputVerdict verdict;
  } cases[] = {
      {"nothing changed", [](FileStatus s) { return s; }, CONFIG_IDENTITY_FULL,
       InputVerdict::kUnchanged},
      {"one byte more", [](FileStatus s) { return s.size += 1, s; }, CONFIG_IDENTITY_FULL,
       InputVerdict::kChanged},
      {"a nanosecond later modification", [](FileStatus s) { return s.modifiedNs += 1, s; },
       CONFIG_IDENTITY_FULL, InputVerdict::kChanged},
      {"touch -r: change time only", [](FileStatus s) { return s.changedNs += kSecond, s; },
       CONFIG_IDENTITY_FULL, InputVerdict::kChanged},
      {"another file under the name, times kept (a rename over it, an inode reused)",
       [](FileStatus s) { return s.inode += 1, s.changedNs += kSecond, s; }, CONFIG_IDENTITY_FULL,
       InputVerdict::kChanged},
      {"only the file number differs", [](FileStatus s) { return s.inode += 1, s; },
       CONFIG_IDENTITY_FULL, InputVerdict::kChanged},
      {"size and mtime identity: file number and change time do not count",
       [](FileStatus s) { return s.inode += 1, s.changedNs += kSecond, s; },
       CONFIG_IDENTITY_SIZE_AND_MTIME, InputVerdict::kUnchanged},
      {"size and mtime identity: a later modification",
       [](FileStatus s) { return s.modifiedNs += 1, s; }, CONFIG_IDENTITY_SIZE_AND_MTIME,
       InputVerdict::kChanged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    config.fileIdentity = c.identity;
    {
      const auto record = Open();
      record->Converted(record->EnterDirectory("day", DirectoryStatus(7)), Name(1), recorded, kNow,
                        1u, daily, true);
      ASSERT_EQ(record->EndScan(false), 0);
    }
    const auto record = Open();
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(7));
    EXPECT_EQ(record->Check(day, Name(1), c.now(recorded)).verdict, c.verdict);
  }
}

// A file seen within 2 s of its modification (or with a modification time in the future) may
// change again without a trace in its times: it is read again next time, and recorded as
// trusted once it is older.
TEST_F(RecordTest, ReadsAgainAFileSeenWithinTwoSecondsOfItsChange) {
  const struct {
    const char* fault;
    std::int64_t modifiedBeforeClock;
    InputVerdict verdict;
  } cases[] = {{"an hour before", 3600 * kSecond, InputVerdict::kUnchanged},
               {"2 s before, on the edge", 2 * kSecond, InputVerdict::kUnchanged},
               {"1.999 s before", 2 * kSecond - 1'000'000, InputVerdict::kDoubtful},
               {"at the same moment", 0, InputVerdict::kDoubtful},
               {"in the future (clock skew)", -600 * kSecond, InputVerdict::kDoubtful}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FileStatus status = Status(2);
    status.modifiedNs = kNow - c.modifiedBeforeClock;
    {
      const auto record = Open();
      record->Converted(record->EnterDirectory("day", DirectoryStatus(7)), Name(2), status, kNow,
                        1u, daily, true);
      ASSERT_EQ(record->EndScan(false), 0);
    }
    const auto record = Open();
    const InputCheck check =
        record->Check(record->EnterDirectory("day", DirectoryStatus(7)), Name(2), status);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.racy, c.verdict == InputVerdict::kDoubtful);
  }
}

// What happened to a daily file since the record was written decides whether the files
// recorded with it can be trusted: only growth keeps them.
TEST_F(RecordTest, DoubtsTheFilesOfADailyFileThatShrankOrWasReplaced) {
  const struct {
    const char* fault;
    void (*change)(const std::string& daily);
    InputVerdict verdict;
  } cases[] = {
      {"grown by a later append",
       [](const std::string& d) { WriteFile(d, ReadFile(d) + std::string(1280, 'f')); },
       InputVerdict::kUnchanged},
      {"removed", [](const std::string& d) { ::unlink(d.c_str()); }, InputVerdict::kDoubtful},
      {"cut back by a repair", [](const std::string& d) { ASSERT_EQ(::truncate(d.c_str(), 8), 0); },
       InputVerdict::kDoubtful},
      {"replaced by another file of the same length",
       [](const std::string& d) {
         const std::string bytes = ReadFile(d);
         WriteFile(d + ".new", bytes);
         ASSERT_EQ(::rename((d + ".new").c_str(), d.c_str()), 0);
       },
       InputVerdict::kDoubtful},
      {"a directory in its place",
       [](const std::string& d) {
         ::unlink(d.c_str());
         ::mkdir(d.c_str(), 0755);
       },
       InputVerdict::kDoubtful}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove_all(out);
    SetUp();
    RecordFiles(3);
    c.change(daily);
    const auto record = Open();
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(7));
    for (int n = 0; n < 3; ++n) {
      const InputCheck check = record->Check(day, Name(n), Status(n));
      EXPECT_EQ(check.verdict, c.verdict) << Name(n);
      EXPECT_FALSE(check.racy);
    }
  }
}

// A copied archive: every file has a new number and change time, in directories that are new
// too. Those whose size and modification time match are compared by their first bytes; a file
// replaced in a directory that stayed is read.
TEST_F(RecordTest, ComparesTheFirstBytesOfACopyInADirectoryMadeAnew) {
  RecordFiles(2);
  const auto copied = [](int n) {
    FileStatus status = Status(n);
    status.inode += 50000;
    status.changedNs = kNow;
    return status;
  };
  {
    const auto record = Open();
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(7));
    EXPECT_EQ(record->Check(day, Name(0), copied(0)).verdict, InputVerdict::kChanged)
        << "a file replaced in a directory that stayed the same";
  }
  {
    const auto record = Open();
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(70007));
    const InputCheck check = record->Check(day, Name(0), copied(0));
    EXPECT_EQ(check.verdict, InputVerdict::kCompareHead);
    EXPECT_EQ(check.head, 0x1234u);
    FileStatus resized = copied(1);
    resized.size += 1;
    EXPECT_EQ(record->Check(day, Name(1), resized).verdict, InputVerdict::kChanged);
    // Once confirmed, the copy's identity is the one recorded.
    record->Confirmed(day, Name(0), copied(0), kNow + 3600 * kSecond);
    ASSERT_EQ(record->EndScan(false), 0);
  }
  std::string errors;
  const auto again = Open(&errors);
  EXPECT_EQ(again->Recorded(), 2) << errors;
  EXPECT_EQ(again->Check(again->EnterDirectory("day", DirectoryStatus(70007)), Name(0), copied(0))
                .verdict,
            InputVerdict::kUnchanged);
}

TEST_F(RecordTest, UsesNoRecordMadeForAnotherConfigurationOrOutputTree) {
  RecordFiles(5);
  const struct {
    const char* fault;
    void (*change)(RecordTest& test);
  } cases[] = {{"another detector size", [](RecordTest& t) { t.config.detectorSize = 8; }},
               {"another daily-file prefix",
                [](RecordTest& t) { std::strcpy(t.config.outputPrefix, "roof"); }},
               {"another longitude", [](RecordTest& t) { t.config.longitude = 10.5f; }},
               {"the output tree moved elsewhere", [](RecordTest& t) {
                  std::filesystem::rename(t.out, t.dir / "moved");
                  t.out = t.dir / "moved";
                  t.daily = t.out + "/2017/obs_20170505.spe";
                }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ConverterConfig before = config;
    const std::string outBefore = out;
    c.change(*this);
    std::string errors;
    {
      const auto record = Open(&errors);
      EXPECT_NE(errors.find("was made for another input, output or configuration"),
                std::string::npos)
          << errors;
      EXPECT_EQ(Unchanged(*record, 5), 0);
      EXPECT_EQ(record->Recorded(), 0);
    }
    // The record was made anew for this configuration, and the old one is gone with it.
    config = before;
    if (out != outBefore) {
      std::filesystem::rename(out, outBefore);
      out = outBefore;
      daily = out + "/2017/obs_20170505.spe";
    }
    EXPECT_EQ(Unchanged(*Open(), 5), 0);
    RecordFiles(5);
  }
}

// Cut at every length, as a kill or a full disk may leave it: the whole frames before the cut
// are used, nothing after, the cut is said once and the file then ends at its good part.
TEST_F(RecordTest, ACutRecordKeepsWhatItHoldsWhole) {
  Open();
  const std::uintmax_t header = std::filesystem::file_size(RecordFile());
  RecordFiles(4);
  const std::string path = RecordFile();
  const std::string whole = ReadFile(path);
  int previous = 0;
  bool saidCut = false;
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    WriteFile(path, whole.substr(0, length));
    std::string errors;
    const auto record = Open(&errors);
    ASSERT_TRUE(record->Active()) << errors;
    const int unchanged = Unchanged(*record, 4);
    EXPECT_GE(unchanged, previous) << "a longer cut holds less";
    previous = unchanged;
    saidCut = saidCut || errors.find("is cut short or damaged after") != std::string::npos;
    // Within the header the record is made anew; beyond it, a cut frame is cut off and said.
    const std::uintmax_t kept = std::filesystem::file_size(path);
    EXPECT_EQ(kept, length < header ? header : kept);
    if (length >= header) {
      EXPECT_LE(kept, length);
      EXPECT_EQ(kept < length, errors != "") << errors;
    }
  }
  EXPECT_EQ(previous, 4);
  EXPECT_TRUE(saidCut);
}

// A flipped byte anywhere: no file is passed over on the strength of a damaged frame.
TEST_F(RecordTest, ADamagedByteCostsAReadingNeverAWrongPass) {
  RecordFiles(4);
  const std::string path = RecordFile();
  const std::string whole = ReadFile(path);
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE(at);
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    WriteFile(path, damaged);
    const auto record = Open();
    if (!record->Active()) {
      continue;
    }
    const InputDirectory day = record->EnterDirectory("day", DirectoryStatus(7));
    for (int n = 0; n < 4; ++n) {
      const InputVerdict verdict = record->Check(day, Name(n), Status(n)).verdict;
      EXPECT_TRUE(verdict == InputVerdict::kUnchanged || verdict == InputVerdict::kNew ||
                  verdict == InputVerdict::kDoubtful)
          << Name(n);
    }
  }
}

TEST_F(RecordTest, ASecondRunAtOnceWorksWithoutIt) {
  RecordFiles(3);
  const auto first = Open();
  ASSERT_TRUE(first->Active());
  std::string errors;
  const auto second = Open(&errors);
  EXPECT_FALSE(second->Active());
  EXPECT_NE(errors.find("is in use by another run; this run reads every file and records nothing"),
            std::string::npos)
      << errors;
  EXPECT_EQ(Unchanged(*second, 3), 0);
  second->Converted(second->EnterDirectory("day", DirectoryStatus(7)), Name(9), Status(9), kNow, 1u,
                    daily, true);
  EXPECT_EQ(second->EndScan(true), 0);
  EXPECT_EQ(Unchanged(*first, 3), 3);
}

// Files that are gone are dropped at the end of a whole scan, and the record rewritten to what
// it holds; entries recorded over and over stay within a bound.
TEST_F(RecordTest, StaysBoundedByWhatTheInputHolds) {
  RecordFiles(200);
  {
    const auto record = Open();
    record->BeginScan();
    EXPECT_EQ(Unchanged(*record, 20), 20);
    ASSERT_EQ(record->EndScan(true), 0);
  }
  const std::uintmax_t twenty = std::filesystem::file_size(RecordFile());
  {
    const auto record = Open();
    EXPECT_EQ(record->Recorded(), 20);
    EXPECT_EQ(Unchanged(*record, 200), 20);
  }
  // A watch that sees the same twenty files change a hundred times each.
  const auto record = Open();
  for (int round = 0; round < 100; ++round) {
    for (int n = 0; n < 20; ++n) {
      FileStatus status = Status(n);
      status.modifiedNs += round;
      record->Converted("day/" + Name(n), status, kNow, 1u, daily, true);
    }
    ASSERT_EQ(record->Flush(), 0);
    EXPECT_LT(std::filesystem::file_size(RecordFile()), twenty + 1100 * 100) << round;
  }
  record->Forget("day/" + Name(0));
  ASSERT_EQ(record->EndScan(false), 0);
}

TEST_F(RecordTest, ForgetsAFileAWatchSawRemoved) {
  {
    const auto record = Open();
    record->Converted("day/" + Name(0), Status(0), kNow, 1u, daily, true);
    record->Converted("day/" + Name(1), Status(1), kNow, 1u, daily, true);
    record->Forget("day/" + Name(0));
    ASSERT_EQ(record->Flush(), 0);
  }
  const auto record = Open();
  EXPECT_EQ(record->Recorded(), 1);
  EXPECT_EQ(record->Check("day/" + Name(0), Status(0)).verdict, InputVerdict::kNew);
  EXPECT_EQ(record->Check("day/" + Name(1), Status(1)).verdict, InputVerdict::kUnchanged);
}

TEST(RecordHeadDigest, TakesTheFirstBytesOnly) {
  TempDir dir;
  const std::string head(brisel::CONVERTED_HEAD_BYTES, 'h');
  WriteFile(dir / "a", head + "tail one");
  WriteFile(dir / "b", head + "another tail");
  WriteFile(dir / "c", "x" + head);
  std::uint64_t a = 0, b = 0, c = 0;
  FileStatus status;
  ASSERT_EQ(brisel::ReadHeadDigest(dir / "a", a, status), 0);
  EXPECT_EQ(status.size, static_cast<std::int64_t>(head.size() + 8));
  EXPECT_EQ(status.kind, PathKind::kRegular);
  ASSERT_EQ(brisel::ReadHeadDigest(dir / "b", b, status), 0);
  ASSERT_EQ(brisel::ReadHeadDigest(dir / "c", c, status), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(brisel::ReadHeadDigest(dir / "missing", a, status), 1);
  EXPECT_EQ(brisel::ReadHeadDigest(dir.path(), a, status), 1);
}

}  // namespace
