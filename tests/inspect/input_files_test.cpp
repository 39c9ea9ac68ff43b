/*
 * Checks how input files are found, opened and judged before their entries are used. DailyStateOf
 * derives a state from a header and a length alone, so the tests of StateText,
 * CountedCompleteEntries and ReportPartlyTaken need no files. The tests of FindDailyFiles and
 * OpenInput build real directory trees with links, FIFOs and closed permissions, and compare the
 * result, the files found and the messages. Cases that depend on a denied permission run in an
 * unprivileged child, because file modes do not hold root back; the child reports through its exit
 * status or its output.
 */
#include "inspect/common/input_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "daily_fixture.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

namespace brisel {
namespace {

using fixture::DailyBytes;
using fixture::HeaderBytes;
using fixture::RecordAt;
using testsupport::CaptureStderr;
using testsupport::TempDir;
using testsupport::WriteFile;

// One entry of 4 pixels takes 1280 bytes, as the expected messages show: two whole entries make a
// tail of 2560.
constexpr std::int64_t kEntryBytes = testsupport::EntryBytes(4);

DailyFileState State(std::int32_t recordCount, std::int32_t pixelCount, std::int64_t length) {
  return DailyStateOf(DailyFileHeader{recordCount, pixelCount}, length);
}

// A count larger than the complete entries is damage; a count that is covered, with bytes left
// over, is only a tail. The complete entries are the length less 8, divided by 1280 and rounded
// down: with a count of 1 and 8 + 2 * 1280 + 3 bytes the tail is 1283 bytes and holds 1 complete
// entry. A negative pixel count gives no usable entry size, so no entries are mentioned, and below
// 8 bytes only the length is.
TEST(InspectState, EachConditionInWords) {
  const struct {
    const char* fault;
    DailyFileState state;
    const char* text;
  } cases[] = {
      {"consistent", State(2, 4, 8 + 2 * kEntryBytes), "consistent"},
      {"counts more than it holds", State(3, 4, 8 + 2 * kEntryBytes),
       "damaged: the header counts 3 entries, the file holds 2 complete ones"},
      {"one of each, and a cut entry", State(1, 4, 8 + 100),
       "damaged: the header counts 1 entry, the file holds 0 complete ones and 100 bytes more"},
      {"one complete entry", State(2, 4, 8 + kEntryBytes + 1),
       "damaged: the header counts 2 entries, the file holds 1 complete one and 1 byte more"},
      {"negative count", State(-1, 4, 8 + kEntryBytes),
       "damaged: negative record count -1, the file holds 1 complete one"},
      {"negative pixel count", State(1, -4, 8 + kEntryBytes), "damaged: negative pixel count -4"},
      {"shorter than its header", State(0, 0, 5),
       "damaged: 5 bytes, shorter than the 8-byte header"},
      {"one byte", State(0, 0, 1), "damaged: 1 byte, shorter than the 8-byte header"},
      {"a partial tail", State(2, 4, 8 + 2 * kEntryBytes + 7),
       "tail of 7 bytes beyond the counted entries"},
      {"a whole entry beyond the count", State(1, 4, 8 + 2 * kEntryBytes + 3),
       "tail of 1283 bytes beyond the counted entries, holding 1 complete entry"},
      {"two whole entries beyond the count", State(0, 4, 8 + 2 * kEntryBytes),
       "tail of 2560 bytes beyond the counted entries, holding 2 complete entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(StateText(c.state), c.text);
  }
}

// Names are compared byte by byte, so the B of B.spe (0x42) comes before the d of deeper (0x64)
// and the r of roof (0x72), and a directory takes its turn among the files beside it. Names that
// start with a dot are passed over, directories as well as files. No ending is required: x and top
// are taken.
TEST(InspectFind, DirectoriesAreWalkedInByteOrderOfTheNames) {
  TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  for (const char* sub : {"/2018", "/2017", "/2017/deeper", "/.hidden"}) {
    ASSERT_EQ(::mkdir((out + sub).c_str(), 0755), 0);
  }
  for (const char* file :
       {"/2018/b_20180101.spe", "/2017/roof_20170506.spe", "/2017/roof_20170505.spe", "/2017/B.spe",
        "/2017/deeper/x", "/2017/.roof_20170505.spe.AbCdEf", "/.hidden/y", "/top"}) {
    WriteFile(out + file, "");
  }
  ASSERT_EQ(::mkfifo((out + "/2017/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", (out + "/2017/dangling").c_str()), 0);
  // This link leads back to out, so a walk that followed it would come round to 2017 again and
  // again.
  ASSERT_EQ(::symlink("..", (out + "/2017/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (out + "/2017/loop").c_str()), 0);
  std::vector<std::string> files;
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(FindDailyFiles(out, files), 0); }), "")
      << "a FIFO, a link that leads nowhere, one back up and a loop of links are passed over";
  const std::vector<std::string> expected = {out + "/2017/B.spe",
                                             out + "/2017/deeper/x",
                                             out + "/2017/roof_20170505.spe",
                                             out + "/2017/roof_20170506.spe",
                                             out + "/2018/b_20180101.spe",
                                             out + "/top"};
  EXPECT_EQ(files, expected);
}

// Dotted names are passed over in the walk but taken when the user names them. The failing call
// adds nothing and leaves the name found before it in the list.
TEST(InspectFind, NamedFilesAreTakenAsTheyAreAndMissingOnesReported) {
  TempDir dir;
  WriteFile(dir / ".named", "");
  std::vector<std::string> files;
  EXPECT_EQ(FindDailyFiles(dir / ".named", files), 0);
  EXPECT_EQ(FindDailyFiles(dir / "missing", files), 1);
  EXPECT_EQ(files, std::vector<std::string>{dir / ".named"});
}

TEST(InspectFind, AnUnlistableDirectoryIsReportedAndTheRestWalked) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
  WriteFile(dir / "a/x.spe", "");
  WriteFile(dir / "b/y.spe", "");
  ASSERT_EQ(::chmod((dir / "a").c_str(), 0), 0);
  testsupport::OpenToAll(dir / "b");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // A failed expectation inside the child would be lost to this process, so the child turns its
  // verdict into an exit status: 0 for the expected result and list.
  const auto child = testsupport::RunUnprivileged([&] {
    std::vector<std::string> files;
    const int result = FindDailyFiles(dir.path(), files);
    return result == 1 && files == std::vector<std::string>{dir / "b/y.spe"} ? 0 : 1;
  });
  ::chmod((dir / "a").c_str(), 0755);
  EXPECT_EQ(child.exitStatus, 0);
}

TEST(InspectFind, AnEntryThatCannotBeExaminedIsToldAndFailsTheWalk) {
  // A directory that can be listed but not searched: its names are there, their status is not.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "shut").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  WriteFile(dir / "shut/day.spe", HeaderBytes(3, 4));
  WriteFile(dir / "open/day.spe", HeaderBytes(0, 4));
  testsupport::OpenToAll(dir.path());
  // Read permission without search: the names in shut can be listed, but asking for the status of
  // day.spe is denied. The mode is set after OpenToAll, so that call cannot undo it.
  ASSERT_EQ(::chmod((dir / "shut").c_str(), 0644), 0);
  const auto child = testsupport::RunUnprivileged([&] {
    std::vector<std::string> files;
    std::string told = CaptureStderr([&] {
      // Standard output is not captured here, so these three lines come first in child.output and
      // the captured messages follow when told is written. The walk, the named path and OpenInput
      // each give 1 and the same reason.
      std::printf("walk %d\n", FindDailyFiles(dir.path(), files));
      std::printf("named %d\n", FindDailyFiles(dir / "shut/day.spe", files));
      OpenedInput input;
      std::printf("opened %d\n", OpenInput(dir / "shut/day.spe", false, input));
      std::fflush(stdout);
    });
    for (const std::string& file : files) {
      told += "found " + file + "\n";
    }
    std::fputs(told.c_str(), stdout);
    return 0;
  });
  ::chmod((dir / "shut").c_str(), 0755);
  const std::string reason = ": cannot examine this path: Permission denied\n";
  EXPECT_EQ(child.output,
            "walk 1\nnamed 1\nopened 1\n"
            "Brisel_Inspect: " +
                dir / "shut/day.spe" + reason + "Brisel_Inspect: " + dir / "shut/day.spe" + reason +
                "Brisel_Inspect: " + dir / "shut/day.spe" + reason + "found " +
                dir / "open/day.spe" + "\n");
}

// A chain of `levels` directories below `top`, each named by 200 letters, made one level at a
// time relative to the one above, so that it goes deeper than any path the system takes; and
// its removal the same way (a removal by path cannot reach its bottom).
std::string DeepName() { return std::string(200, 'd'); }

// Returns an open descriptor of the deepest directory, which the caller has to close, or -1 once a
// step fails; the levels made until then stay. Each parent is closed after the step down, so the
// number of open descriptors does not grow with the depth.
int MakeDeep(const std::string& top, int levels) {
  int descriptor = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && descriptor >= 0; ++i) {
    const int made = ::mkdirat(descriptor, DeepName().c_str(), 0755);
    const int deeper =
        made == 0 ? ::openat(descriptor, DeepName().c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(descriptor);
    descriptor = deeper;
  }
  return descriptor;
}

// Takes over the descriptor and closes it. Each round opens the parent through ".." and removes by
// name the directory it came from. For 22 levels that is 22 removals; the next round reaches the
// directory above the top, where no such name is expected, and the failed unlinkat ends the loop.
void RemoveDeep(int descriptor, const char* file) {
  ::unlinkat(descriptor, file, 0);
  while (descriptor >= 0) {
    const int up = ::openat(descriptor, "..", O_RDONLY | O_DIRECTORY);
    ::close(descriptor);
    descriptor = up;
    if (descriptor < 0 || ::unlinkat(descriptor, DeepName().c_str(), AT_REMOVEDIR) != 0) {
      break;
    }
  }
  if (descriptor >= 0) {
    ::close(descriptor);
  }
}

TEST(InspectFind, AFileBelowAPathLongerThanTheSystemTakesIsTold) {
  TempDir dir;
  WriteFile(dir / "beside.spe", HeaderBytes(0, 4));
  // Each level adds a slash and 200 letters, so 22 levels add 4422 characters, more than the 4096
  // bytes Linux allows a path, however short the name of the temporary directory.
  const int deepest = MakeDeep(dir.path(), 22);
  ASSERT_GE(deepest, 0);
  const int file = ::openat(deepest, "day.spe", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  std::vector<std::string> files;
  int result = 0;
  const std::string told = CaptureStderr([&] { result = FindDailyFiles(dir.path(), files); });
  RemoveDeep(deepest, "day.spe");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(files, std::vector<std::string>{dir / "beside.spe"});
  // The walk lists every directory it can name; the first name too long is told.
  std::string tooLong = dir.path();
  // The limit of 4096 includes the closing NUL, so 4095 characters still pass and the first path
  // of 4096 or more is refused. From a temporary path of 20 characters that is level 21, with
  // 4241.
  while (tooLong.size() < 4096) {
    tooLong += "/" + DeepName();
  }
  EXPECT_EQ(told,
            "Brisel_Inspect: " + tooLong + ": cannot examine this path: File name too long\n");
}

TEST(InspectFind, TheOutputOfAModeIsLeftOutOfTheWalkButNotWhenNamed) {
  TempDir dir;
  WriteFile(dir / "a.spe", "");
  WriteFile(dir / "day.nc", "");
  // A hard link shares the inode of the file, so the output has to be recognized by its identity
  // and not by its name for both to be left out.
  ASSERT_EQ(::link((dir / "day.nc").c_str(), (dir / "link.nc").c_str()), 0);
  DirectoryId output{};
  ASSERT_EQ(QueryDirectoryId(dir / "day.nc", output), 0);
  std::vector<std::string> files;
  EXPECT_EQ(FindDailyFiles(dir.path(), files, output), 0);
  EXPECT_EQ(files, std::vector<std::string>{dir / "a.spe"}) << "the output and a link to it";
  files.clear();
  EXPECT_EQ(FindDailyFiles(dir / "day.nc", files, output), 0);
  EXPECT_EQ(files, std::vector<std::string>{dir / "day.nc"}) << "named: its refusal is the mode's";
}

TEST(InspectOpen, EachFileThatCannotBeReadIsToldWithItsOwnReason) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  WriteFile(dir / "short.spe", HeaderBytes(1, 4) + std::string(100, '\0'));
  const struct {
    const char* fault;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir / "missing", "no such file"},
      {"a directory", dir / "sub", "is a directory, not a daily file"},
      {"a FIFO, never opened for reading", dir / "fifo",
       "is not a regular file, so not a daily file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // With errno at 0, a message built from errno alone would end in "Success"; the search for
    // that word below makes sure it does not appear.
    errno = 0;
    OpenedInput input;
    int result = 0;
    const std::string told = CaptureStderr([&] { result = OpenInput(c.path, false, input); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(told, "Brisel_Inspect: " + c.path + ": " + c.message + "\n");
    EXPECT_EQ(told.find("Success"), std::string::npos);
  }
  OpenedInput input;
  // A readable file that is no daily file is not a failure to open: the result is 0, and notDaily
  // carries the reason for the caller.
  EXPECT_EQ(OpenInput(dir / "short.spe", false, input), 0);
  EXPECT_EQ(input.notDaily, "100 bytes after the header, not the start of a record");
}

TEST(InspectOpen, AnUnreadableFileGivesTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "locked.spe", HeaderBytes(0, 4));
  // The directory is opened to all so that the path can be examined and the refusal comes from
  // opening the file, which has a message of its own.
  testsupport::OpenToAll(dir.path());
  ASSERT_EQ(::chmod((dir / "locked.spe").c_str(), 0), 0);
  const auto child = testsupport::RunUnprivileged([&] {
    OpenedInput input;
    std::string told;
    int result = 0;
    told = CaptureStderr([&] { result = OpenInput(dir / "locked.spe", false, input); });
    return result == 1 && told == "Brisel_Inspect: " + dir / "locked.spe" +
                                      ": cannot open this file for reading: Permission denied\n"
               ? 0
               : 1;
  });
  EXPECT_EQ(child.exitStatus, 0);
}

// An error number of 0 has no reason to give, so the second argument is used; for ENOENT the
// system's text is returned and the second argument ignored.
TEST(InspectReason, NeverTheTextOfNoFailure) {
  EXPECT_EQ(ReasonText(0, "the file ended early"), "the file ended early");
  EXPECT_EQ(ReasonText(ENOENT, "unused"), "No such file or directory");
}

// The entries taken are the smaller of the count and the complete entries, and not below 0: a
// count of 3 over one entry gives 1, a count of -1 gives 0. With a count of 1 and 8 + 3 * 1280 + 9
// bytes the tail is 2569 bytes, and 1 entry is taken, or 3 with those beyond the count. INT_MAX
// entries of 1280 bytes come to about 2.7e12 bytes, which needs 64-bit arithmetic.
TEST(InspectTaken, AnExportTakesTheCountedEntriesTheFileHoldsWhole) {
  // `told` is the line of the exports that take the counted entries; `beyond` what --csv and
  // --json, which also take the complete entries beyond the count, say instead.
  const struct {
    const char* fault;
    DailyFileState state;
    std::int64_t taken;
    const char* told;    // nullptr: nothing said
    const char* beyond;  // nullptr: nothing said
  } cases[] = {
      {"consistent", State(2, 4, 8 + 2 * kEntryBytes), 2, nullptr, nullptr},
      {"counts three over one entry and 500 bytes", State(3, 4, 8 + kEntryBytes + 500), 1,
       "damaged: the header counts 3 entries, the file holds 1 complete one and 500 bytes more; "
       "1 entry taken: the counted entries it holds whole",
       "damaged: the header counts 3 entries, the file holds 1 complete one and 500 bytes more; "
       "1 entry taken: the counted entries it holds whole"},
      {"a count of INT_MAX over one entry", State(2147483647, 4, 8 + kEntryBytes), 1,
       "damaged: the header counts 2147483647 entries, the file holds 1 complete one; 1 entry "
       "taken: the counted entries it holds whole",
       "damaged: the header counts 2147483647 entries, the file holds 1 complete one; 1 entry "
       "taken: the counted entries it holds whole"},
      {"an uncounted entry after the counted ones", State(1, 4, 8 + 2 * kEntryBytes), 1,
       "tail of 1280 bytes beyond the counted entries, holding 1 complete entry; 1 entry taken: "
       "the counted entries it holds whole",
       "tail of 1280 bytes beyond the counted entries, holding 1 complete entry; 2 entries taken: "
       "the counted entries it holds whole and 1 beyond the count, marked as not counted"},
      {"two uncounted entries and a cut one", State(1, 4, 8 + 3 * kEntryBytes + 9), 1,
       "tail of 2569 bytes beyond the counted entries, holding 2 complete entries; 1 entry taken: "
       "the counted entries it holds whole",
       "tail of 2569 bytes beyond the counted entries, holding 2 complete entries; 3 entries "
       "taken: the counted entries it holds whole and 2 beyond the count, marked as not counted"},
      {"a tail shorter than an entry", State(1, 4, 8 + kEntryBytes + 100), 1,
       "tail of 100 bytes beyond the counted entries; 1 entry taken: the counted entries it holds "
       "whole",
       "tail of 100 bytes beyond the counted entries; 1 entry taken: the counted entries it holds "
       "whole"},
      {"nothing whole", State(1, 4, 8 + 10), 0,
       "damaged: the header counts 1 entry, the file holds 0 complete ones and 10 bytes more; no "
       "entry taken: the counted entries it holds whole",
       "damaged: the header counts 1 entry, the file holds 0 complete ones and 10 bytes more; no "
       "entry taken: the counted entries it holds whole"},
      {"a negative count", State(-1, 4, 8 + kEntryBytes), 0,
       "damaged: negative record count -1, the file holds 1 complete one; no entry taken: the "
       "counted entries it holds whole",
       "damaged: negative record count -1, the file holds 1 complete one; 1 entry taken: the "
       "counted entries it holds whole and 1 beyond the count, marked as not counted"},
  };
  const auto line = [](const char* told) {
    return told == nullptr ? std::string() : "Brisel_Inspect: f.spe: " + std::string(told) + "\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(CountedCompleteEntries(c.state), c.taken);
    bool said = false;
    std::string told = CaptureStderr([&] { said = ReportPartlyTaken("f.spe", c.state); });
    EXPECT_EQ(said, c.told != nullptr);
    EXPECT_EQ(told, line(c.told));
    // The third argument asks for the entries beyond the count as well. In both forms the return
    // value has to say whether a line was written.
    told = CaptureStderr([&] { said = ReportPartlyTaken("f.spe", c.state, true); });
    EXPECT_EQ(said, c.beyond != nullptr);
    EXPECT_EQ(told, line(c.beyond));
  }
}

// The line feed, the carriage return and the bytes 0x1b, 0x7f and 0xe9 come out as escapes, so the
// message stays on one line. The printable "[2J" after the escape byte is kept as it is.
TEST(InspectTaken, TheNameIsWrittenEscaped) {
  // A name may hold what would end the line and start a forged one, or a terminal command.
  const std::string told = CaptureStderr([&] {
    EXPECT_TRUE(ReportPartlyTaken("a\nBrisel_Inspect: b\r\x1b[2J\x7f\xe9.spe",
                                  State(2, 4, 8 + kEntryBytes)));
  });
  EXPECT_EQ(told,
            "Brisel_Inspect: a\\nBrisel_Inspect: b\\r\\x1b[2J\\x7f\\xe9.spe: damaged: the header "
            "counts 2 entries, the file holds 1 complete one; 1 entry taken: the counted entries "
            "it holds whole\n");
}

}  // namespace
}  // namespace brisel
