/*
 * Tests, on real files in a temporary directory, how output paths are guarded and output files
 * replaced. Some tests ask CheckOutputTarget whether a path may be written, which turns on what
 * already lies there: inputs, daily files and files of another kind are refused with 2. The others
 * call WriteOutput and WriteOutputWith and expect the old file to be either swapped whole or left
 * untouched, with no temporary of their own behind. Listings of the directory before and after
 * show stray files.
 */
#include "inspect/common/output_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "daily_fixture.h"
#include "platform/fault_harness.h"
#include "support/test_support.h"

namespace brisel {
namespace {

using fixture::DailyBytes;
using fixture::HeaderBytes;
using fixture::RecordAt;
using testsupport::CaptureStderr;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Names with a leading dot are listed too, which is how a leftover temporary shows up. The
// iterator promises no order; the set makes two listings comparable.
std::set<std::string> NamesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class OutputTargetTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a test that stops early does not leave its fault armed
  // for the next one.
  void TearDown() override { DisarmFaults(); }

  // CheckOutputTarget of `path` for `kind` with the input, and what it said.
  int Check(const std::string& path, OutputKind kind, std::string& told) {
    // Neither of the two statuses expected of the check, so a call that gave no result fails the
    // comparison.
    int result = -1;
    told = CaptureStderr([&] { result = CheckOutputTarget(TargetOf(path, kind), {input}); });
    return result;
  }

  // Declared before `input`, which is built from it: members are initialised in the order of their
  // declaration.
  TempDir dir;
  // Only a name until a test writes the file. The test of replaceable files never does, so the
  // check also has to work when the input does not exist.
  const std::string input = dir / "roof_20170505.spe";
  // One spectrum record with the values 1 to 4. The refusal test compares files with these bytes
  // afterwards to show that they were not touched.
  const std::string daily =
      DailyBytes({{RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 6, 0, 0, 6, 1, 0), {1, 2, 3, 4}}}, 4);
};

TEST_F(OutputTargetTest, WhatIsNeverWrittenOver) {
  WriteFile(input, daily);
  WriteFile(dir / "other.spe", daily);
  WriteFile(dir / "empty-day.spe", HeaderBytes(0, 4));
  WriteFile(dir / "notes.txt", "observing log\n");
  // The link names end as the requested kind would, so the refusal has to come from what the path
  // leads to. Resolving the path is enough to unmask the symbolic link, but a hard link has no
  // target to follow: only the identity of the file, its device and inode, ties it to the input.
  ASSERT_EQ(::symlink(input.c_str(), (dir / "link.nc").c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), (dir / "hard.svg").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "out.nc").c_str(), 0755), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a check that
  // read the contents before looking at the file type could hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.svg").c_str(), 0600), 0);
  // The reasons also fix which rule speaks first: other.spe is no SVG file either, yet it must be
  // refused as a daily file. A header without records is enough to count as one.
  const struct {
    const char* fault;
    std::string path;
    OutputKind kind;
    std::string reason;
  } cases[] = {
      {"the input itself", input, OutputKind::kNetcdf,
       "the output is one of the inputs; nothing written"},
      {"a link to the input", dir / "link.nc", OutputKind::kNetcdf,
       "the output is the input " + input + " (the same file); nothing written"},
      {"a second name of the input", dir / "hard.svg", OutputKind::kSvg,
       "the output is the input " + input + " (the same file); nothing written"},
      {"a directory", dir / "out.nc", OutputKind::kNetcdf,
       "the output is a directory; nothing written"},
      {"a FIFO", dir / "fifo.svg", OutputKind::kSvg,
       "the output is not a regular file; nothing written"},
      {"another daily file", dir / "other.spe", OutputKind::kSvg,
       "the output is a daily file; nothing written over it"},
      {"a daily file of its header alone", dir / "empty-day.spe", OutputKind::kNetcdf,
       "the output is a daily file; nothing written over it"},
      {"a text file for netCDF", dir / "notes.txt", OutputKind::kNetcdf,
       "the output exists and is not a netCDF file; nothing written over it"},
      {"a text file for SVG", dir / "notes.txt", OutputKind::kSvg,
       "the output exists and is not an SVG file; nothing written over it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Taken again for each row, so the row that leaves a file behind is the one that fails.
    const std::set<std::string> before = NamesIn(dir.path());
    std::string told;
    EXPECT_EQ(Check(c.path, c.kind, told), 2);
    EXPECT_EQ(told, "Brisel_Inspect: " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(NamesIn(dir.path()), before);
  }
  // Equal listings would not show a file that was emptied or rewritten under its old name, so the
  // contents are compared as well.
  EXPECT_EQ(ReadFile(input), daily);
  EXPECT_EQ(ReadFile(dir / "other.spe"), daily);
}

TEST_F(OutputTargetTest, AFileOfTheKindBeingWrittenOrAnEmptyOneMayBeReplaced) {
  // The 8 bytes of the HDF5 signature and 100 zeros. The table puts it at offset 0, at 512 and at
  // 100; HDF5 looks for it at 0, 512 and then at doubled offsets, so at 100 it does not count.
  const std::string hdf5 = std::string("\x89HDF\r\n\x1a\n", 8) + std::string(100, '\0');
  // The contents decide. Blanks, a byte-order mark, an XML declaration or capitals before or in
  // the opening tag do no harm, but a shared beginning is not enough: "brisel-quicklook 1" passes
  // for a manifest and "brisel notes" does not.
  const struct {
    const char* what;
    std::string bytes;
    OutputKind kind;
    bool replaceable;
  } cases[] = {
      {"nothing there", "", OutputKind::kNetcdf, true},
      {"an empty file", "", OutputKind::kSvg, true},
      {"netCDF classic", std::string("CDF\x01", 4) + std::string(60, '\0'), OutputKind::kNetcdf,
       true},
      {"netCDF 64-bit offsets", std::string("CDF\x02", 4) + std::string(60, '\0'),
       OutputKind::kNetcdf, true},
      {"netCDF-4", hdf5, OutputKind::kNetcdf, true},
      {"HDF5 behind a user block", std::string(512, ' ') + hdf5, OutputKind::kNetcdf, true},
      {"HDF5 signature off the block boundaries", std::string(100, ' ') + hdf5, OutputKind::kNetcdf,
       false},
      {"netCDF for SVG", hdf5, OutputKind::kSvg, false},
      {"an SVG picture", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n",
       OutputKind::kSvg, true},
      {"an SVG picture with a byte-order mark", "\xef\xbb\xbf  <svg width=\"1\"></svg>",
       OutputKind::kSvg, true},
      {"an SVG picture for netCDF", "<svg></svg>", OutputKind::kNetcdf, false},
      {"XML that is no SVG", "<?xml version=\"1.0\"?><html></html>", OutputKind::kSvg, false},
      {"an HTML page", "<!DOCTYPE html>\n<html lang=\"en\"></html>\n", OutputKind::kHtml, true},
      {"an HTML page in capitals after blanks", "\n  <HTML><BODY></BODY></HTML>", OutputKind::kHtml,
       true},
      {"an SVG picture for a page", "<svg></svg>", OutputKind::kHtml, false},
      {"notes for a page", "Notes of the roof station\n", OutputKind::kHtml, false},
      {"a quicklook manifest", "brisel-quicklook 1\n", OutputKind::kManifest, true},
      {"a page for the manifest", "<!DOCTYPE html>", OutputKind::kManifest, false},
      {"notes for the manifest", "brisel notes\n", OutputKind::kManifest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No ending, so the name cannot hint at a kind.
    const std::string path = dir / "out";
    // The file of the row before has to go, or the row with nothing there would meet it. Removing
    // a missing file is no error.
    std::filesystem::remove(path);
    // The first two rows have the same empty bytes, so only this label tells a missing file from
    // an empty one; it must match the table word for word.
    if (std::string(c.what) != "nothing there") {
      WriteFile(path, c.bytes);
    }
    std::string told;
    EXPECT_EQ(Check(path, c.kind, told), c.replaceable ? 0 : 2);
    EXPECT_EQ(told.empty(), c.replaceable) << told;
  }
}

TEST_F(OutputTargetTest, AWriteReplacesTheFileWholeAndLeavesNoTemporary) {
  const std::string path = dir / "day.svg";
  WriteFile(path, "<svg>old</svg>");
  // Named like a temporary of day.svg and locked by nobody, as if its writer had died: the next
  // write is expected to clear it away.
  const std::string stale = dir / ".day.svg.AbCdEf";
  WriteFile(stale, "half of a picture of a killed run");
  const std::string live = dir / ".day.svg.XyZ123";
  WriteFile(live, "a picture being written by a run that is still going");
  // The lock is what marks a temporary as in use. flock ties it to this open descriptor, so even
  // another open in the same process finds the file locked; `holder` therefore has to live until
  // the checks are done.
  const FileDescriptor holder(::open(live.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.Descriptor(), LOCK_EX | LOCK_NB), 0);
  const std::set<std::string> before = NamesIn(dir.path());

  EXPECT_EQ(WriteOutput(TargetOf(path, OutputKind::kSvg), "<svg>new</svg>"), 0);
  EXPECT_EQ(ReadFile(path), "<svg>new</svg>");
  std::set<std::string> expected = before;
  expected.erase(".day.svg.AbCdEf");
  EXPECT_EQ(NamesIn(dir.path()), expected) << "the stale temporary gone, the held one kept";
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this is 0644. A file left at a private 0600 would fail here.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "the permissions of a plain create";
}

TEST_F(OutputTargetTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir / "day.svg";
  WriteFile(path, "<svg>old</svg>");
  // Armed only once the old picture is in place, so the fault is meant for the write under test.
  ArmFaults(FailingCall(FaultCall::kWrite, 1, ENOSPC));
  std::string told = CaptureStderr(
      [&] { EXPECT_EQ(WriteOutput(TargetOf(path, OutputKind::kSvg), "<svg>new</svg>"), 2); });
  EXPECT_EQ(told, "Brisel_Inspect: cannot write " + path + ": No space left on device\n");
  EXPECT_EQ(ReadFile(path), "<svg>old</svg>");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"day.svg"});

  // A library that writes by name: its failure, and a success that made the file anew.
  told = CaptureStderr([&] {
    // A callback that returns nonzero makes the call return 2. Nothing is printed on its behalf,
    // so telling the user is left to the callback, and the half-written temporary must be gone.
    EXPECT_EQ(WriteOutputWith(TargetOf(path, OutputKind::kSvg),
                              [](const std::string& temporary) {
                                WriteFile(temporary, "half");
                                return 1;
                              }),
              2);
  });
  EXPECT_EQ(told, "");
  EXPECT_EQ(ReadFile(path), "<svg>old</svg>");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"day.svg"});
  EXPECT_EQ(WriteOutputWith(TargetOf(path, OutputKind::kSvg),
                            [](const std::string& temporary) {
                              // Removing and creating again gives the name a new file. The
                              // replacement has to go by that name; a descriptor opened before the
                              // callback would still refer to the removed file.
                              std::filesystem::remove(temporary);
                              WriteFile(temporary, "<svg>by name</svg>");
                              return 0;
                            }),
            0);
  EXPECT_EQ(ReadFile(path), "<svg>by name</svg>");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"day.svg"});
}

TEST_F(OutputTargetTest, ADirectoryThatCannotBeWrittenSaysWhy) {
  const std::string closed = dir / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  WriteFile(closed + "/day.svg", "<svg>old</svg>");
  // Lets the unprivileged child get through the temporary directory, so that `closed` alone causes
  // the refusal. That one loses its write permission only after day.svg has been put into it.
  testsupport::OpenToAll(dir.path());
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  // Root ignores permission bits, so the write is tried without privileges; otherwise a run as
  // root would succeed and prove nothing.
  const auto child = testsupport::RunUnprivileged([&] {
    std::string told;
    int result = 0;
    told = CaptureStderr(
        [&] { result = WriteOutput(TargetOf(closed + "/day.svg", OutputKind::kSvg), "<svg/>"); });
    // The child's verdict travels as its exit status, 0 for the expected result and message. The
    // message must name the output the user asked for, not a temporary.
    return result == 2 && told == "Brisel_Inspect: cannot write " + closed +
                                      "/day.svg: Permission denied\n"
               ? 0
               : 1;
  });
  ::chmod(closed.c_str(), 0755);
  // Write permission was given back first, so that the directory can be emptied when the fixture
  // goes.
  EXPECT_EQ(child.exitStatus, 0);
  EXPECT_EQ(ReadFile(closed + "/day.svg"), "<svg>old</svg>");
}

}  // namespace
}  // namespace brisel
