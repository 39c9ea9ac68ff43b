// Readers of a daily file beside a long conversion: the run locks a daily file only while it
// appends to it, so a reader waits for an append, never for the run. The conversion goes over
// hundreds of days, one of whose files gets an entry now and then; its standard output is read
// slowly, so that the run lasts some seconds. Meanwhile a probe measures the longest time the
// file stays locked against a reader, and the readers themselves (Brisel_Inspect --check,
// brisel.read_daily, the Octave reader) are run on it and timed against their time on a file
// nothing appends to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr milliseconds kWaitBound{1000};  // the sanitizers slow every step of the run
#else
constexpr milliseconds kWaitBound{100};
#endif

void Generate(const std::string& directory, const std::string& options) {
  const std::string command = std::string(BRISEL_MAKE_MFC) + " " + directory + " " + options;
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

// A reader: its name, its program, and the arguments that have it read a daily file.
struct Reader {
  const char* name;
  std::string program;
  std::function<std::vector<std::string>(const std::string& file)> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

std::vector<Reader> Readers() {
  std::vector<Reader> readers{{"Brisel_Inspect --check",
                               BRISEL_INSPECT,
                               [](const std::string& file) {
                                 return std::vector<std::string>{"--check", file};
                               },
                               {}}};
#ifdef BRISEL_PYTHON_PACKAGE_DIR
  readers.push_back({"brisel.read_daily",
                     BRISEL_PYTHON,
                     [](const std::string& file) {
                       return std::vector<std::string>{
                           "-c", "import brisel, sys; brisel.read_daily(sys.argv[1])", file};
                     },
                     {{"PYTHONPATH", BRISEL_PYTHON_PACKAGE_DIR}}});
#endif
  for (const char* octave : {"/usr/bin/octave-cli", "/usr/bin/octave"}) {
    if (::access(octave, X_OK) == 0) {
      readers.push_back({"the Octave reader",
                         octave,
                         [](const std::string& file) {
                           return std::vector<std::string>{
                               "--no-gui", "--quiet", "--no-window-system", "--eval",
                               "addpath('" BRISEL_MATLAB_DIR "'); brisel_read_daily('" + file +
                                   "');"};
                         },
                         {}});
      break;
    }
  }
  return readers;
}

// Starts `reader` on `file` three times at once and returns the median of the three times
// they took (a slow start on a busy machine does not move it); fails the test when one fails.
milliseconds MedianOfThreeAtOnce(const Reader& reader, const std::string& file) {
  const std::vector<std::string> arguments = reader.arguments(file);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      for (const auto& [name, value] : reader.environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      ::_exit(testsupport::ExecProgram(reader.program.c_str(), arguments));
    }
    children.push_back(child);
  }
  std::vector<milliseconds> took;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    took.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reader.name << ": " << status;
  }
  std::sort(took.begin(), took.end());
  return took[1];
}

// Three hundred days of ten files each, and the day 2017-05-05 (already converted once, so its
// daily file is there from the start) with a file in every tenth day's directory.
struct Campaign {
  TempDir dir;
  std::string in;
  std::string config;
  std::string out;
  std::string daily;  // the daily file that gets an entry now and then
};

void MakeCampaign(Campaign& c) {
  c.in = c.dir / "in";
  Generate(c.in, "--days 300 --per-day 10 --pixels 16 --start 2017-06-01");
  Generate(c.dir / "extra",
           "--days 1 --per-day 31 --pixels 16 --start 2017-05-05 --first-index "
           "900000");
  std::vector<fs::path> days;
  for (const auto& day : fs::directory_iterator(c.in)) {
    days.push_back(day.path());
  }
  std::sort(days.begin(), days.end());
  std::vector<fs::path> extra;
  for (const auto& file : fs::directory_iterator(c.dir / "extra/20170505")) {
    extra.push_back(file.path());
  }
  std::sort(extra.begin(), extra.end());
  c.config = c.dir / "converter.cfg";
  WriteFile(
      c.config,
      "detector size=16\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n");
  c.out = c.dir / "out";
  fs::create_directory(c.out);
  const std::string first = std::string(BRISEL_CONVERTER) + " " + c.config + " " +
                            extra[0].string() + " " + c.out + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(first.c_str()), 0);
  for (std::size_t i = 1; i < extra.size(); ++i) {
    fs::rename(extra[i], days[(i * 10) % days.size()] / extra[i].filename());
  }
  c.daily = c.out + "/2017/obs_20170505.spe";
  ASSERT_TRUE(fs::exists(c.daily));
}

// Starts the conversion of `c` on `threads` threads, its standard output read by a thread that
// takes 1 KiB every 20 ms, so that the run lasts some seconds. `running` goes false once the
// run has ended.
pid_t StartSlowRun(const Campaign& c, int threads, std::thread& drain, std::atomic<bool>& running) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::setenv("BRISEL_THREADS", std::to_string(threads).c_str(), 1);
    ::_exit(testsupport::ExecProgram(BRISEL_CONVERTER, {c.config, c.in, c.out}));
  }
  ::close(ends[1]);
  running = true;
  drain = std::thread([fd = ends[0], &running] {
    char buffer[1024];
    while (::read(fd, buffer, sizeof buffer) > 0) {
      ::usleep(20000);
    }
    ::close(fd);
    running = false;
  });
  return child;
}

// While `probing`: the longest span in which a shared lock of `file` could not be had, trying
// every half millisecond, as a reader that waits for the lock would see it.
milliseconds LongestLockedSpan(const std::string& file, const std::atomic<bool>& probing) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  milliseconds longest{0};
  Clock::time_point lockedSince{};
  bool locked = false;
  while (probing) {
    const auto now = Clock::now();
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      ::flock(fd, LOCK_UN);
      locked = false;
    } else if (!locked) {
      locked = true;
      lockedSince = now;
    } else {
      longest = std::max(longest, std::chrono::duration_cast<milliseconds>(now - lockedSince));
    }
    ::usleep(500);
  }
  ::close(fd);
  return longest;
}

TEST(ReadersBesideALongRun, WaitForAnAppendNeverForTheRun) {
  // Some seconds of runtime, for a reason: the run must outlast the readers' runs beside it,
  // and last long enough that a run that kept the file locked would show.
  Campaign campaign;
  MakeCampaign(campaign);
  const std::vector<Reader> readers = Readers();
  const std::string idle = campaign.dir / "idle.spe";
  fs::copy_file(campaign.daily, idle);
  std::vector<milliseconds> alone(readers.size());
  std::vector<std::thread> timing;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    timing.emplace_back([&, i] { alone[i] = MedianOfThreeAtOnce(readers[i], idle); });
  }
  for (std::thread& thread : timing) {
    thread.join();
  }
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::thread drain;
    std::atomic<bool> running{false};
    const std::uintmax_t before = fs::file_size(campaign.daily);
    const pid_t child = StartSlowRun(campaign, threads, drain, running);
    ASSERT_GT(child, 0);
    std::atomic<bool> probing{true};
    std::vector<milliseconds> beside(readers.size());
    // The readers start once the run has appended to the file: from then on a run that kept it
    // locked between appends would hold them up.
    for (int i = 0; i < 10000 && running && fs::file_size(campaign.daily) == before; ++i) {
      ::usleep(1000);
    }
    std::thread reading([&] {
      std::vector<std::thread> each;
      for (std::size_t i = 0; i < readers.size(); ++i) {
        each.emplace_back([&, i] { beside[i] = MedianOfThreeAtOnce(readers[i], campaign.daily); });
      }
      for (std::thread& thread : each) {
        thread.join();
      }
      probing = false;
    });
    const milliseconds longest = LongestLockedSpan(campaign.daily, probing);
    reading.join();
    const bool lasted = running;
    ::kill(child, SIGTERM);
    drain.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(lasted) << "the run ended before the readers did: the test proves nothing";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_LE(longest, kWaitBound) << "the daily file stayed locked that long";
    for (std::size_t i = 0; i < readers.size(); ++i) {
      EXPECT_LE(beside[i] - alone[i], kWaitBound)
          << readers[i].name << ": " << beside[i].count() << " ms beside the run, "
          << alone[i].count() << " ms alone";
    }
    std::printf("%d threads: the file stayed locked %lld ms at most\n", threads,
                static_cast<long long>(longest.count()));
    // Back to the one entry it had, for the next run.
    for (const auto& day : fs::directory_iterator(campaign.out + "/2017")) {
      fs::remove(day.path());
    }
    fs::copy_file(idle, campaign.daily);
  }
}

}  // namespace
