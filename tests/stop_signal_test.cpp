#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using brisel::InstallStopHandlers;
using brisel::StopSignal;
using brisel::StopSignalName;

namespace {

// Runs `body` in a forked child and returns its exit status (-1 when a signal ended it).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(StopSignals, FirstSignalIsRecordedAndTheRunGoesOn) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(InChild([signal] {
                InstallStopHandlers();
                if (StopSignal() != 0) {
                  return 1;
                }
                ::raise(signal);
                return StopSignal() == signal ? 0 : 2;
              }),
              0);
  }
}

TEST(StopSignals, SecondSignalEndsTheProcessAtOnceWith128PlusItsNumber) {
  EXPECT_EQ(InChild([] {
              InstallStopHandlers();
              ::raise(SIGINT);
              ::raise(SIGTERM);
              return 0;  // not reached
            }),
            128 + SIGTERM);
}

TEST(StopSignals, FileSizeSignalIsIgnored) {
  EXPECT_EQ(InChild([] {
              ::signal(SIGXFSZ, SIG_DFL);
              InstallStopHandlers();
              ::raise(SIGXFSZ);
              return 0;
            }),
            0);
}

// True when `signal` is blocked in the calling thread.
bool Blocked(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST(StopSignals, ThreadsStartedWithThemBlockedKeepThemBlockedAndTheCallerGetsItsMaskBack) {
  // A thread must never take a stop signal, not even in its first moments: it starts with
  // them blocked; the thread that started it takes them again afterwards.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ASSERT_FALSE(Blocked(signal));
    bool blockedInThread = false;
    std::thread worker;
    brisel::WithStopSignalsBlocked(
        [&] { worker = std::thread([&] { blockedInThread = Blocked(signal); }); });
    worker.join();
    EXPECT_TRUE(blockedInThread);
    EXPECT_FALSE(Blocked(signal));
  }
  // A mask is given back as it was, not emptied: what the caller blocked stays blocked.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &own, nullptr), 0);
  brisel::WithStopSignalsBlocked([] {});
  EXPECT_TRUE(Blocked(SIGTERM));
  EXPECT_FALSE(Blocked(SIGINT));
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &own, nullptr), 0);
}

TEST(StopSignals, NamesOfTheStopSignals) {
  EXPECT_STREQ(StopSignalName(SIGINT), "SIGINT");
  EXPECT_STREQ(StopSignalName(SIGTERM), "SIGTERM");
  EXPECT_STREQ(StopSignalName(SIGHUP), "SIGHUP");
}
