// Every failure of the platform layer says its own reason in errno, never the one an earlier
// call left there: the reasons the programs print come from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/backup_file.h"
#include "platform/fault_harness.h"
#include "platform/files.h"
#include "platform/hidden_file.h"
#include "platform/output_file.h"
#include "platform/platform_common.h"
#include "platform/update_file.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kLeftOver = ENOSPC;  // what an earlier call might have left in errno

int HiddenNamesIn(const std::string& directory) {
  int hidden = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    hidden += entry.path().filename().string()[0] == '.' ? 1 : 0;
  }
  return hidden;
}

TEST(PlatformReasons, AFileOfAnotherKindIsNamedSo) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0700), 0);
  const struct {
    const char* kind;
    const char* name;
    int error;
  } cases[] = {{"a directory", "directory", EISDIR},
               {"a FIFO", "fifo", EINVAL},
               {"nothing", "missing", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    brisel::FileDescriptor file;
    errno = kLeftOver;
    EXPECT_EQ(brisel::OpenRegularDescriptor(dir / c.name, file), 1);
    EXPECT_EQ(errno, c.error);
  }
}

TEST(PlatformReasons, ACopyFromASourceThatEndsEarlySaysSo) {
  TempDir dir;
  WriteFile(dir / "source", "abc");
  WriteFile(dir / "target", "");
  brisel::UpdateFile source;
  brisel::UpdateFile target;
  ASSERT_EQ(brisel::OpenWithoutLock(dir / "source", source), brisel::UpdateOpen::kOpened);
  ASSERT_EQ(brisel::OpenWithoutLock(dir / "target", target), brisel::UpdateOpen::kOpened);
  errno = kLeftOver;
  EXPECT_EQ(brisel::CopyBytes(source, 8, target), 1);
  EXPECT_EQ(errno, EIO);

  // The backup copy that goes through it: nothing is left, and the reason is the copy's.
  errno = kLeftOver;
  EXPECT_EQ(brisel::CopyToNewFile(source, 8, dir / "copy").result, brisel::NewFileResult::kFailed);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(testsupport::Exists(dir / "copy"));
  errno = kLeftOver;
  EXPECT_EQ(brisel::CopyToNewFile(source, -1, dir / "copy").result, brisel::NewFileResult::kFailed);
  EXPECT_EQ(errno, EINVAL);
}

TEST(PlatformReasons, EachStepOfABackupCopyFailsWithItsOwnReason) {
  // Every fallible call of a backup copy, failed in turn with a reason of its own: the copy
  // fails with that reason and leaves nothing, neither the copy nor its temporary.
  TempDir dir;
  WriteFile(dir / "source", "abcdefgh");
  brisel::UpdateFile source;
  ASSERT_EQ(brisel::OpenWithoutLock(dir / "source", source), brisel::UpdateOpen::kOpened);
  brisel::ArmFaults(brisel::FaultPlan{brisel::FAULT_ALL_CALLS, 0, 0, false});
  ASSERT_EQ(brisel::CopyToNewFile(source, 8, dir / "counted").result,
            brisel::NewFileResult::kCreated);
  brisel::DisarmFaults();
  const std::int64_t calls = brisel::FaultCountsSoFar().counted;
  ASSERT_GT(calls, 5) << "create, lock, write, sync, close, link, sync, unlink at least";
  for (std::int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    const int reason = n % 2 == 0 ? EDQUOT : EROFS;
    brisel::ArmFaults(brisel::FaultPlan{brisel::FAULT_ALL_CALLS, n, reason, false});
    errno = kLeftOver;
    const brisel::NewFileOutcome copied = brisel::CopyToNewFile(source, 8, dir / "copy");
    brisel::DisarmFaults();
    const brisel::NewFileResult result = copied.result;
    if (result == brisel::NewFileResult::kCreated) {
      // The failed call is one the copy is made without (the removal of its temporary, the
      // last close of the file): it is given back all the same, never passed over.
      EXPECT_TRUE(copied.temporaryError == reason || copied.closeError == reason)
          << "the failed call is not told";
    }
    if (result == brisel::NewFileResult::kFailed) {
      EXPECT_EQ(errno, reason);
      EXPECT_FALSE(testsupport::Exists(dir / "copy"));
      EXPECT_EQ(HiddenNamesIn(dir.path()), 0) << "a failed copy leaves a temporary";
    } else {
      // A failure the copy can pass over (removing its temporary): the copy is whole.
      EXPECT_EQ(result, brisel::NewFileResult::kCreated);
      EXPECT_EQ(testsupport::ReadFile(dir / "copy"), "abcdefgh");
      ASSERT_EQ(::unlink((dir / "copy").c_str()), 0);
    }
    if (HiddenNamesIn(dir.path()) > 0) {
      // Only a temporary that could not be removed once the copy was made, and named: the
      // clean-up of a later run takes it.
      EXPECT_EQ(result, brisel::NewFileResult::kCreated);
      EXPECT_FALSE(copied.temporaryLeft.empty());
      EXPECT_EQ(copied.temporaryError, reason);
      EXPECT_EQ(brisel::RemoveStaleTemporaries(dir / "copy").failed, 0);
      EXPECT_EQ(HiddenNamesIn(dir.path()), 0) << "a temporary no later run removes";
    }
  }
}

TEST(PlatformReasons, AStaleTemporaryThatCannotBeRemovedIsGivenBack) {
  // Two temporaries a killed run left beside "daily", and one that a live creation holds: the
  // stale ones go; a removal that fails is given back with its reason (the first of them, and
  // how many), the temporary left for a later run; the one in use is no failure.
  TempDir dir;
  const std::string daily = dir / "daily";
  WriteFile(daily, "entries");
  WriteFile(dir / ".daily.stale1", "x");
  WriteFile(dir / ".daily.stale2", "y");
  WriteFile(dir / ".daily.inuse1", "z");
  brisel::UpdateFile held;
  ASSERT_EQ(brisel::OpenWithoutLock(dir / ".daily.inuse1", held), brisel::UpdateOpen::kOpened);
  ASSERT_EQ(brisel::TryLock(held, true), brisel::LockTry::kLocked);
  const struct {
    const char* fault;
    int failAt;  // the n-th removal fails from then on, 0 none
    int failed;
  } cases[] = {{"every removal fails", 1, 2}, {"the second fails", 2, 1}, {"none fails", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / ".daily.stale1", "x");
    WriteFile(dir / ".daily.stale2", "y");
    brisel::ArmFaults(
        brisel::FaultPlan{brisel::FaultCallBit(brisel::FaultCall::kUnlink), c.failAt, EPERM, true});
    errno = kLeftOver;
    const brisel::StaleTemporaries stale = brisel::RemoveStaleTemporaries(daily);
    brisel::DisarmFaults();
    EXPECT_EQ(stale.failed, c.failed);
    EXPECT_EQ(HiddenNamesIn(dir.path()), 1 + c.failed) << "the one in use stays, and those failed";
    if (c.failed > 0) {
      EXPECT_EQ(stale.error, EPERM);
      EXPECT_TRUE(testsupport::Exists(stale.left)) << stale.left;
      EXPECT_NE(stale.left.find("/.daily.stale"), std::string::npos) << stale.left;
    } else {
      EXPECT_EQ(stale.left, "");
    }
  }
}

TEST(PlatformReasons, AStaleTemporaryThatCannotBeLookedAtIsGivenBackToo) {
  // A listing, an open or a lock of a temporary that fails would leave a stale one unseen, and a
  // later run that has no cause to come back to the file would never take it: each is given
  // back as one that could not be removed. One gone meanwhile is no failure.
  TempDir dir;
  const std::string daily = dir / "daily";
  WriteFile(daily, "entries");
  const struct {
    const char* fault;
    brisel::FaultCall call;
    int failAt;  // the n-th call of that kind fails
    bool persistent;
    int error;
    int failed;
    int left;              // temporaries left
    const char* leftName;  // what is given back: "*" for the pattern, "" for a temporary
  } cases[] = {
      {"the listing cannot be opened", brisel::FaultCall::kOpen, 1, false, EACCES, 1, 2, "*"},
      {"the listing breaks off", brisel::FaultCall::kRead, 1, false, EIO, 1, 2, "*"},
      {"one temporary cannot be opened", brisel::FaultCall::kOpen, 2, false, EMFILE, 1, 1, ""},
      {"no temporary can be opened", brisel::FaultCall::kOpen, 2, true, EIO, 2, 2, ""},
      {"a temporary gone meanwhile", brisel::FaultCall::kOpen, 2, false, ENOENT, 0, 1, nullptr},
      {"a lock that cannot be had at all", brisel::FaultCall::kLock, 1, false, ENOLCK, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / ".daily.stale1", "x");
    WriteFile(dir / ".daily.stale2", "y");
    brisel::ArmFaults(
        brisel::FaultPlan{brisel::FaultCallBit(c.call), c.failAt, c.error, c.persistent});
    const brisel::StaleTemporaries stale = brisel::RemoveStaleTemporaries(daily);
    brisel::DisarmFaults();
    EXPECT_EQ(stale.failed, c.failed);
    EXPECT_EQ(HiddenNamesIn(dir.path()), c.left);
    if (c.leftName == nullptr) {
      EXPECT_EQ(stale.left, "");
    } else {
      EXPECT_EQ(stale.error, c.error);
      if (std::string(c.leftName) == "*") {
        EXPECT_EQ(stale.left, dir / ".daily.*");
      } else {
        EXPECT_NE(stale.left.find("/.daily.stale"), std::string::npos) << stale.left;
        EXPECT_TRUE(testsupport::Exists(stale.left)) << stale.left;
      }
    }
    std::filesystem::remove(dir / ".daily.stale1");
    std::filesystem::remove(dir / ".daily.stale2");
  }
}

TEST(PlatformReasons, AnOutputOnAFileSystemWithoutLocksFailsAtOnceLeavingNothing) {
  // A lock that cannot be had at all is no lock another run holds: no temporary after
  // temporary is made for it, and the reason is the lock's.
  TempDir dir;
  WriteFile(dir / "out.svg", "old");
  brisel::ArmFaults(
      brisel::FaultPlan{brisel::FaultCallBit(brisel::FaultCall::kLock), 1, ENOLCK, true});
  int error = 0;
  EXPECT_EQ(brisel::ReplaceFileContent(dir / "out.svg", "new", error),
            brisel::ReplaceResult::kFailed);
  const std::int64_t opens =
      brisel::FaultCountsSoFar().byCall[static_cast<int>(brisel::FaultCall::kOpen)];
  brisel::DisarmFaults();
  EXPECT_EQ(error, ENOLCK);
  EXPECT_EQ(opens, 1) << "temporaries made one after the other";
  EXPECT_EQ(HiddenNamesIn(dir.path()), 0);
  EXPECT_EQ(testsupport::ReadFile(dir / "out.svg"), "old");
}

}  // namespace
