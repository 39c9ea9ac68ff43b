#include "walk/thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/processors.h"
#include "support/test_support.h"

using brisel::ConverterThreadCount;
using brisel::ParseThreadCount;
using brisel::UsableProcessorCount;
using brisel::WALK_MAX_THREADS;

namespace {

using testsupport::CaptureStderr;

TEST(ThreadCountSetting, TakesOnlyAWholeNumberInRange) {
  const struct {
    const char* fault;
    const char* setting;
    int count;
  } cases[] = {{"not set", nullptr, 0},
               {"set but empty", "", 0},
               {"one thread", "1", 1},
               {"several digits", "12", 12},
               {"leading zero", "08", 8},
               {"the largest count", "256", WALK_MAX_THREADS},
               {"zero threads", "0", 0},
               {"one past the largest", "257", 0},
               {"far too many, would overflow an int", "99999999999999999999", 0},
               {"negative", "-4", 0},
               {"plus sign", "+4", 0},
               {"blank before", " 4", 0},
               {"blank after", "4 ", 0},
               {"trailing text", "4x", 0},
               {"not a number", "all", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(ParseThreadCount(c.setting), c.count);
  }
}

// Runs ConverterThreadCount with BRISEL_THREADS as given (null: unset) and returns the count,
// with what it printed on standard error in `errors`.
int CountWith(const char* setting, std::string& errors) {
  if (setting == nullptr) {
    ::unsetenv("BRISEL_THREADS");
  } else {
    ::setenv("BRISEL_THREADS", setting, 1);
  }
  int count = 0;
  errors = CaptureStderr([&] { count = ConverterThreadCount(); });
  ::unsetenv("BRISEL_THREADS");
  return count;
}

TEST(ConverterThreadCount, DefaultIsTheUsableProcessorsAndTheVariableOverridesIt) {
  const int usable = UsableProcessorCount();
  ASSERT_GE(usable, 1);
  std::string errors;
  EXPECT_EQ(CountWith(nullptr, errors), std::min(usable, WALK_MAX_THREADS));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(CountWith("1", errors), 1);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(CountWith("200", errors), 200);
  EXPECT_EQ(errors, "");
}

TEST(ConverterThreadCount, UnusableValueWarnsOnceAndTakesTheDefault) {
  const int usable = std::min(UsableProcessorCount(), WALK_MAX_THREADS);
  for (const char* setting : {"0", "many", "", "1000"}) {
    SCOPED_TRACE(setting);
    std::string errors;
    EXPECT_EQ(CountWith(setting, errors), usable);
    EXPECT_EQ(errors, "Brisel_Converter: BRISEL_THREADS=" + std::string(setting) +
                          " is not a thread count from 1 to 256; using " + std::to_string(usable) +
                          "\n");
  }
}

TEST(UsableProcessorCount, FollowsTheAffinityOfTheProcess) {
  // In a child, so that the test process keeps its own processors.
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) {
    ++first;
  }
  for (const int wanted : {1, 2}) {
    if (wanted > CPU_COUNT(&all)) {
      continue;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = first, taken = 0; taken < wanted; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      }
      if (::sched_setaffinity(0, sizeof some, &some) != 0) {
        ::_exit(100);
      }
      ::_exit(UsableProcessorCount());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), wanted);
  }
}

}  // namespace
