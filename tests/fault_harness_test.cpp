#include "platform/fault_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/update_file.h"
#include "support/test_support.h"

using brisel::ArmFaults;
using brisel::DisarmFaults;
using brisel::FailingCall;
using brisel::FAULT_ALL_CALLS;
using brisel::FaultCall;
using brisel::FaultCallBit;
using brisel::FaultCalls;
using brisel::FaultCountsSoFar;
using brisel::FaultPlan;
using brisel::FaultStrikes;

namespace {

class FaultHarness : public ::testing::Test {
 protected:
  void TearDown() override { DisarmFaults(); }
};

// Which of `calls`, made in order, the armed harness fails (1-based), each failure checked for
// the plan's errno.
std::vector<int> Struck(const FaultPlan& plan, const std::vector<FaultCall>& calls) {
  ArmFaults(plan);
  std::vector<int> struck;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    errno = 0;
    if (FaultStrikes(calls[i])) {
      EXPECT_EQ(errno, plan.error != 0 ? plan.error : EIO) << "call " << i + 1;
      struck.push_back(static_cast<int>(i) + 1);
    } else {
      EXPECT_EQ(errno, 0) << "a call that is not failed leaves errno alone";
    }
  }
  DisarmFaults();
  return struck;
}

TEST_F(FaultHarness, FailsTheNthCountedCallOnly) {
  const std::vector<FaultCall> calls = {FaultCall::kOpen,  FaultCall::kRead,  FaultCall::kWrite,
                                        FaultCall::kWrite, FaultCall::kClose, FaultCall::kWrite};
  const FaultCalls writesAndCloses =
      FaultCallBit(FaultCall::kWrite) | FaultCallBit(FaultCall::kClose);
  const struct {
    const char* fault;
    FaultPlan plan;
    std::vector<int> struck;
  } cases[] = {
      {"the first call of all", {FAULT_ALL_CALLS, 1, EIO, false}, {1}},
      {"the fourth call of all", {FAULT_ALL_CALLS, 4, ENOSPC, false}, {4}},
      {"the last call", {FAULT_ALL_CALLS, 6, EDQUOT, false}, {6}},
      {"beyond the last call: nothing fails", {FAULT_ALL_CALLS, 7, EIO, false}, {}},
      {"count only", {FAULT_ALL_CALLS, 0, EIO, false}, {}},
      {"the second write, other kinds not counted", FailingCall(FaultCall::kWrite, 2, EIO), {4}},
      {"the third of writes and closes", {writesAndCloses, 3, EIO, false}, {5}},
      {"from the second write on", {FaultCallBit(FaultCall::kWrite), 2, ENOSPC, true}, {4, 6}},
      {"no errno given: EIO", FailingCall(FaultCall::kOpen, 1, 0), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(Struck(c.plan, calls), c.struck);
  }
}

TEST_F(FaultHarness, CountsEveryKindWhileArmedAndNothingDisarmed) {
  EXPECT_FALSE(FaultStrikes(FaultCall::kWrite)) << "never armed";
  ArmFaults(FailingCall(FaultCall::kClose, 0, EIO));
  EXPECT_FALSE(FaultStrikes(FaultCall::kWrite));
  EXPECT_FALSE(FaultStrikes(FaultCall::kWrite));
  EXPECT_FALSE(FaultStrikes(FaultCall::kClose));
  DisarmFaults();
  EXPECT_FALSE(FaultStrikes(FaultCall::kClose)) << "disarmed: not counted";
  const brisel::FaultCounts counts = FaultCountsSoFar();
  EXPECT_EQ(counts.counted, 1) << "only closes are counted";
  EXPECT_EQ(counts.struck, 0);
  EXPECT_EQ(counts.byCall[static_cast<int>(FaultCall::kWrite)], 2);
  EXPECT_EQ(counts.byCall[static_cast<int>(FaultCall::kClose)], 1);
  ArmFaults(FailingCall(FaultCall::kClose, 1, EIO));
  EXPECT_EQ(FaultCountsSoFar().byCall[static_cast<int>(FaultCall::kWrite)], 0)
      << "arming starts the counts again";
}

TEST_F(FaultHarness, OneCallFailsAmongManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 2000;
  ArmFaults(FailingCall(FaultCall::kRead, kThreads * kCallsEach / 2, EIO));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        if (FaultStrikes(FaultCall::kRead)) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(FaultCountsSoFar().counted, kThreads * kCallsEach);
  EXPECT_EQ(FaultCountsSoFar().struck, 1);
}

TEST_F(FaultHarness, PlatformCallsFailWithTheErrnoAsked) {
  // Each call of the platform layer below fails as the system's own failure would: its result
  // says so and errno holds the reason the plan gave.
  testsupport::TempDir dir;
  const std::string path = dir / "file";
  testsupport::WriteFile(path, "abcd");
  brisel::UpdateFile file;
  ASSERT_EQ(brisel::OpenWithoutLock(path, file), brisel::UpdateOpen::kOpened);
  char bytes[4];
  const struct {
    const char* what;
    FaultCall call;
    int error;
    std::function<int()> run;  // 1 when the call failed
  } cases[] = {
      {"open", FaultCall::kOpen, EMFILE,
       [&] {
         brisel::UpdateFile other;
         return brisel::OpenWithoutLock(path, other) == brisel::UpdateOpen::kFailed ? 1 : 0;
       }},
      {"read", FaultCall::kRead, EIO,
       [&] { return brisel::ReadAt(file, bytes, 4, 0) < 0 ? 1 : 0; }},
      {"write", FaultCall::kWrite, ENOSPC, [&] { return brisel::WriteAt(file, "x", 1, 0); }},
      {"gathered write", FaultCall::kWrite, EDQUOT,
       [&] { return brisel::WriteAt(file, "x", 1, "y", 1, 0); }},
      {"truncate", FaultCall::kTruncate, EFBIG, [&] { return brisel::TruncateFile(file, 2); }},
      {"lock", FaultCall::kLock, ENOLCK,
       [&] { return brisel::TryLock(file, true) == brisel::LockTry::kFailed ? 1 : 0; }},
      {"mkdir", FaultCall::kMakeDirectory, EACCES,
       [&] { return brisel::MakeDirectory(dir / "made"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArmFaults(FailingCall(c.call, 1, c.error));
    errno = 0;
    EXPECT_EQ(c.run(), 1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(FaultCountsSoFar().struck, 1);
    DisarmFaults();
  }
  EXPECT_EQ(testsupport::ReadFile(path), "abcd") << "no failed write or cut changed the file";
  EXPECT_FALSE(testsupport::Exists(dir / "made"));

  // A write the system takes no byte of has no errno of its own: the reason is set, never the
  // one an earlier call left; once or every time, gathered or not.
  for (const bool persistent : {false, true}) {
    for (const bool gathered : {false, true}) {
      SCOPED_TRACE(std::string(persistent ? "every write" : "one write") +
                   (gathered ? ", gathered" : ""));
      ArmFaults({FaultCallBit(FaultCall::kWrite), 1, 0, persistent});
      errno = EACCES;
      const int failed =
          gathered ? brisel::WriteAt(file, "x", 1, "y", 1, 0) : brisel::WriteAt(file, "x", 1, 0);
      EXPECT_EQ(failed, 1);
      EXPECT_EQ(errno, ENOSPC);
      DisarmFaults();
      ASSERT_EQ(brisel::WriteAt(file, "abcd", 4, 0), 0);
    }
  }
  ArmFaults(FailingCall(FaultCall::kRead, 1, 0));
  EXPECT_EQ(brisel::ReadAt(file, bytes, 4, 0), 0) << "a read that finds nothing is the end";
  DisarmFaults();

  // A failed close has let go of the descriptor all the same.
  ArmFaults(FailingCall(FaultCall::kClose, 1, EIO));
  const int fd = file.Descriptor();
  EXPECT_EQ(brisel::CloseUpdated(file), 1);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

}  // namespace
