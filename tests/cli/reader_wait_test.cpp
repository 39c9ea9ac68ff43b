// Readers of a daily file beside a long conversion: the run locks a daily file only while it
// appends to it, so a reader waits for an append, never for the run. The conversion goes over
// hundreds of days, one of whose files gets an entry now and then; its standard output is read
// slowly, so that the run lasts some seconds. Meanwhile a probe waits for a shared lock of the
// file again and again, as a reader does, and keeps its longest wait; and the readers
// themselves (Brisel_Inspect --check, brisel.read_daily, the Octave reader) are run on it and
// on a copy nothing locks, side by side, so that both see the same load of the machine and
// their difference is what the lock cost.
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

// Starts `reader` three times on `file` and three times on `idle`, all at once, and returns the
// median of the three times taken on `file` less the median of those on `idle`: what waiting
// for the lock of `file` cost, the load of the machine (a slow start) being the same for both.
// Fails the test when a run fails.
milliseconds LockCostBeside(const Reader& reader, const std::string& file,
                            const std::string& idle) {
  const auto start = Clock::now();
  std::vector<std::pair<pid_t, bool>> children;  // and whether it reads `file`
  for (int i = 0; i < 6; ++i) {
    const bool onFile = i % 2 == 0;
    const std::vector<std::string> arguments = reader.arguments(onFile ? file : idle);
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      for (const auto& [name, value] : reader.environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      ::_exit(testsupport::ExecProgram(reader.program.c_str(), arguments));
    }
    children.emplace_back(child, onFile);
  }
  // Each child's end is seen within a millisecond (a wait for any child would take those of
  // the other readers' threads).
  std::vector<milliseconds> took[2];
  while (!children.empty()) {
    for (auto it = children.begin(); it != children.end();) {
      int status = 0;
      const pid_t ended = ::waitpid(it->first, &status, WNOHANG);
      if (ended == 0) {
        ++it;
        continue;
      }
      took[it->second ? 1 : 0].push_back(
          std::chrono::duration_cast<milliseconds>(Clock::now() - start));
      EXPECT_TRUE(ended == it->first && WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << reader.name << ": " << status;
      it = children.erase(it);
    }
    ::usleep(1000);
  }
  if (took[0].size() != 3 || took[1].size() != 3) {
    ADD_FAILURE() << reader.name << ": a run of it was lost";
    return milliseconds{0};
  }
  for (auto& times : took) {
    std::sort(times.begin(), times.end());
  }
  return took[1][1] - took[0][1];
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

// While `probing`: the longest wait for a shared lock of `file`, taken again and again every
// half millisecond, as a reader that waits for the lock sees it. (A probe that tried without
// waiting and timed the span of its failed tries would count a moment it was not run, on a busy
// machine, as a span the file stayed locked.)
milliseconds LongestLockWait(const std::string& file, const std::atomic<bool>& probing) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  milliseconds longest{0};
  while (fd >= 0 && probing) {
    const auto asked = Clock::now();
    if (::flock(fd, LOCK_SH) != 0) {
      ADD_FAILURE() << "the probe's lock failed";
      break;
    }
    longest = std::max(longest, std::chrono::duration_cast<milliseconds>(Clock::now() - asked));
    ::flock(fd, LOCK_UN);
    ::usleep(500);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return longest;
}

// What one run beside the readers showed.
struct Beside {
  bool lasted = false;             // the run outlasted the readers
  int status = 0;                  // how it ended, once stopped
  milliseconds longest{0};         // the probe's longest wait
  std::vector<milliseconds> cost;  // each reader's cost of the lock
};

// Converts `c` on `threads` threads, and, once the run has appended to the daily file, runs the
// probe and the readers beside it; then stops the run and puts the daily file back as it was.
Beside RunBeside(const Campaign& c, int threads, const std::vector<Reader>& readers,
                 const std::string& idle) {
  Beside beside;
  std::thread drain;
  std::atomic<bool> running{false};
  const std::uintmax_t before = fs::file_size(c.daily);
  const pid_t child = StartSlowRun(c, threads, drain, running);
  if (child <= 0) {
    ADD_FAILURE() << "cannot start the run";
    return beside;
  }
  // The readers start once the run has appended to the file: from then on a run that kept it
  // locked between appends would hold them up.
  for (int i = 0; i < 10000 && running && fs::file_size(c.daily) == before; ++i) {
    ::usleep(1000);
  }
  std::atomic<bool> probing{true};
  beside.cost.resize(readers.size());
  std::thread reading([&] {
    std::vector<std::thread> each;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      each.emplace_back([&, i] { beside.cost[i] = LockCostBeside(readers[i], c.daily, idle); });
    }
    for (std::thread& thread : each) {
      thread.join();
    }
    probing = false;
  });
  beside.longest = LongestLockWait(c.daily, probing);
  reading.join();
  beside.lasted = running;
  ::kill(child, SIGTERM);
  drain.join();
  ::waitpid(child, &beside.status, 0);
  // Back to the one entry it had, for the next run.
  for (const auto& day : fs::directory_iterator(c.out + "/2017")) {
    fs::remove(day.path());
  }
  fs::copy_file(idle, c.daily);
  return beside;
}

// True when no wait of `beside` went beyond the bound.
bool WithinBound(const Beside& beside) {
  return beside.longest <= kWaitBound &&
         std::all_of(beside.cost.begin(), beside.cost.end(),
                     [](milliseconds cost) { return cost <= kWaitBound; });
}

TEST(ReadersBesideALongRun, WaitForAnAppendNeverForTheRun) {
  // Some seconds of runtime, for a reason: the run must outlast the readers' runs beside it,
  // and last long enough that a run that kept the file locked would show. On a loaded machine
  // a moment a waiter is not run counts as waiting, so a run over the bound is tried again,
  // twice at most: a run that keeps the file locked for long stretches fails every time.
  Campaign campaign;
  MakeCampaign(campaign);
  const std::vector<Reader> readers = Readers();
  const std::string idle = campaign.dir / "idle.spe";
  fs::copy_file(campaign.daily, idle);
  constexpr int kTries = 3;
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string tried;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      const Beside beside = RunBeside(campaign, threads, readers, idle);
      EXPECT_TRUE(beside.lasted) << "the run ended before the readers did: the test proves nothing";
      EXPECT_TRUE(WIFEXITED(beside.status) && WEXITSTATUS(beside.status) == 128 + SIGTERM)
          << beside.status;
      tried += "\n  try " + std::to_string(attempt) + ": the probe waited " +
               std::to_string(beside.longest.count()) + " ms at most";
      for (std::size_t i = 0; i < readers.size(); ++i) {
        tried += std::string(", ") + readers[i].name + " " +
                 std::to_string(beside.cost[i].count()) + " ms";
      }
      if (WithinBound(beside) || attempt == kTries) {
        EXPECT_TRUE(WithinBound(beside))
            << "a reader waited longer than " << kWaitBound.count() << " ms:" << tried;
        break;
      }
    }
    std::printf("%d threads:%s\n", threads, tried.c_str());
  }
}

}  // namespace
