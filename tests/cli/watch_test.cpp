// The watch mode of the converter, run as a station runs it, against the faults of the field:
// files written slowly, by rsync (a temporary and a rename, or in place), scp, cp and a mover's
// ".partial"; a burst that overflows the queue of events; a file made in a new directory at
// once; the limit of watches; a file system without events; kill -9 and SIGTERM, then a
// restart; the input root removed or unmounted and back; a file changed after its conversion.
// Each checks that every file is converted exactly once, into the right daily file, and what
// the status and standard error say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mfc/mfc_binary.h"
#include "record/daily_reader.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A 4-pixel MFC binary measurement of day `day` of May 2017, told apart by `id` (its header's
// file name field, which the entry keeps) and `level` (its spectrum).
std::string Measurement(int day, const std::string& id, float level = 1.0f) {
  MfcBinaryHeader header{};
  header.lastPixelIndex = 3;
  std::snprintf(header.dateText, sizeof header.dateText, "%02d.05.17", day);
  std::memcpy(header.startTimeText, "10:00:00", 8);
  std::memcpy(header.endTimeText, "10:00:30", 8);
  std::memcpy(header.measurementName, "dark", 4);
  std::memcpy(header.fileName, id.data(), std::min(id.size(), sizeof header.fileName));
  header.scans = 1;
  header.summedExposureTime = 1.0f;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const float spectrum[4] = {level, level + 1, level + 2, level + 3};
  bytes.append(reinterpret_cast<const char*>(spectrum), sizeof spectrum);
  return bytes;
}

// "W0000042": the id of file `n`, which its name and its entry carry.
std::string Id(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "W%07d", n);
  return id;
}

// Entries of every daily file under `out` by the file name their record holds, in the order
// they stand; each file checked to be consistent.
std::vector<std::string> Entries(const std::string& out) {
  std::vector<std::string> names;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".brisel") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    brisel::DailyReader reader;
    EXPECT_EQ(brisel::OpenDailyReader(file.string(), reader), 0) << file;
    EXPECT_EQ(reader.state.condition, brisel::DailyCondition::kConsistent) << file;
    const std::string bytes = ReadFile(file.string());
    for (std::size_t at = 8; at + 1280 <= bytes.size(); at += 1280) {
      SpectrumRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      names.emplace_back(record.fileName, strnlen(record.fileName, sizeof record.fileName));
    }
  }
  return names;
}

// Expects every id of `ids` exactly once among the entries under `out`, and nothing else.
void ExpectEachOnce(const std::string& out, std::vector<std::string> ids) {
  std::vector<std::string> entries = Entries(out);
  std::sort(entries.begin(), entries.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(entries.size(), ids.size());
  EXPECT_TRUE(entries == ids) << "entries differ from the files written";
}

// The files whose "Process" line a log holds, in order.
std::vector<std::string> Processed(const std::string& log) {
  std::vector<std::string> read;
  for (std::size_t at = 0; (at = log.find("Process ", at)) != std::string::npos;) {
    const std::size_t end = log.find('\n', at);
    read.push_back(log.substr(at + 8, end - at - 8));
    at = end;
  }
  return read;
}

// A station whose input is watched: its archive, output, configuration, and the watch itself,
// whose streams go to files.
class Station {
 public:
  explicit Station(const std::string& extra = std::string()) {
    fs::create_directories(in);
    fs::create_directories(out);
    WriteFile(config,
              "detector size=4\ndark=dark\noutput prefix=obs\noutput extension=spe\n"
              "skip converted=yes\nignore names=*.partial;*.txt\nwatch quiet period=0.5\n"
              "watch poll interval=0.3\n" +
                  extra);
  }
  ~Station() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the watch: `program` with `prefix` before it (a wrapper), and `environment` set.
  void Start(const std::vector<std::string>& prefix = {}, const char* environment = nullptr,
             const char* program = BRISEL_CONVERTER) {
    ++runs_;
    errorsBefore_ = Errors().size();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(output, 1);
      ::dup2(errors, 2);
      if (environment != nullptr) {
        ::putenv(const_cast<char*>(environment));
      }
      std::vector<std::string> arguments(prefix.begin() + (prefix.empty() ? 0 : 1), prefix.end());
      if (!prefix.empty()) {
        arguments.push_back(program);
      }
      for (const std::string& argument : {std::string("--watch"), config, in, out}) {
        arguments.push_back(argument);
      }
      ::_exit(testsupport::ExecProgram(prefix.empty() ? program : prefix[0].c_str(), arguments));
    }
    pid_ = pid;
  }
  // Waits until standard error holds `text` (since the last start), at most `seconds`.
  bool WaitForError(const std::string& text, int seconds = 20) const {
    return WaitUntil([&] { return Errors().find(text, errorsBefore_) != std::string::npos; },
                     seconds);
  }
  // Waits until the log holds `count` "Process" lines in all.
  bool WaitForProcessed(std::size_t count, int seconds = 30) const {
    return WaitUntil([&] { return Processed(Log()).size() >= count; }, seconds);
  }
  // Waits until the daily files hold `count` entries.
  bool WaitForEntries(std::size_t count, int seconds = 30) const {
    return WaitUntil([&] { return Entries(out).size() >= count; }, seconds);
  }
  // Sends `signal` and returns the exit status (-1 when the watch died of a signal).
  int Stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Log() const { return ReadFile(log); }
  std::string Errors() const { return ReadFile(err); }
  // Standard error since the last start.
  std::string ErrorsOfRun() const { return Errors().substr(errorsBefore_); }
  pid_t Pid() const { return pid_; }

  // Writes the input file `relative`, made whole at once.
  std::string Add(const std::string& relative, const std::string& bytes) const {
    const std::string path = in + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    return path;
  }

  TempDir dir;
  std::string in = dir / "in";
  std::string out = dir / "out";
  std::string config = dir / "watch.cfg";
  std::string log = dir / "watch.log";
  std::string err = dir / "watch.err";

 private:
  static bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  pid_t pid_ = 0;
  int runs_ = 0;
  std::size_t errorsBefore_ = 0;
};

bool IsRoot() { return ::geteuid() == 0; }

// Runs `command` with /bin/sh; true when it exits 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A file written in pieces with pauses longer than the quiet period, kept open between them,
// is converted once, after its close, and never read half-written.
TEST(WatchScenario, FileWrittenSlowlyIsConvertedOnceAfterItsClose) {
  Station station;
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  const std::string bytes = Measurement(5, Id(1));
  const std::string path = station.in + "/slow.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (std::size_t at = 0; at < bytes.size(); at += 200) {
    const std::size_t size = std::min<std::size_t>(200, bytes.size() - at);
    ASSERT_EQ(::write(fd, bytes.data() + at, size), static_cast<ssize_t>(size));
    std::this_thread::sleep_for(milliseconds(800));  // the quiet period is 0.5 s
  }
  EXPECT_TRUE(Processed(station.Log()).empty()) << "read before its close:\n" << station.Log();
  ASSERT_EQ(::close(fd), 0);
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_EQ(station.Log(), "Process " + path + "\n");
  ExpectEachOnce(station.out, {Id(1)});
  EXPECT_EQ(station.Errors().find("[Tarvik]"), std::string::npos) << station.Errors();
}

// The ways files reach an archive: each tool's file is converted once, under its final name;
// the temporaries of rsync (".name.XXXXXX") and of a mover ("*.partial", ignored) are not.
TEST(WatchScenario, EachCopyToolsFileIsConvertedOnce) {
  if (!Shell("command -v rsync >/dev/null && command -v scp >/dev/null")) {
    GTEST_SKIP() << "rsync or scp is not installed (tools/install-deps.sh --test installs them)";
  }
  Station station;
  TempDir source;
  const struct {
    const char* tool;
    std::string command;  // copies $SOURCE to $TARGET
  } cases[] = {
      {"rsync: a temporary, then a rename", "rsync \"$SOURCE\" \"$TARGET\""},
      {"rsync --inplace", "rsync --inplace \"$SOURCE\" \"$TARGET\""},
      {"scp", "scp -q \"$SOURCE\" \"$TARGET\""},
      {"cp", "cp \"$SOURCE\" \"$TARGET\""},
      {"a mover: .partial, then a rename",
       "cp \"$SOURCE\" \"$TARGET.partial\" && sleep 0.3 && mv \"$TARGET.partial\" \"$TARGET\""},
  };
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  std::vector<std::string> ids;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string id = Id(++n);
    ids.push_back(id);
    const std::string from = source / id;
    WriteFile(from, Measurement(5, id));
    const std::string command = "SOURCE='" + from + "' TARGET='" + station.in + "/" + id +
                                ".bin' sh -c '" + c.command + "'";
    ASSERT_TRUE(Shell(command)) << command;
  }
  ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
  std::vector<std::string> read = Processed(station.Log());
  std::sort(read.begin(), read.end());
  std::vector<std::string> expected;
  for (const std::string& id : ids) {
    expected.push_back(station.in + "/" + id + ".bin");
  }
  EXPECT_EQ(read, expected) << station.Log();
  EXPECT_EQ(station.Errors().find("[Tarvik]"), std::string::npos) << station.Errors();
}

// A burst of 20,000 files into a queue lowered to 64 events overflows it: the watch says so,
// scans the input against the record, and converts every file once.
TEST(WatchScenario, BurstThatOverflowsTheQueueIsRescannedWithNoneLostOrDoubled) {
  const char* limit = "/proc/sys/fs/inotify/max_queued_events";
  if (!IsRoot()) {
    GTEST_SKIP() << "lowering " << limit << " needs root";
  }
  const std::string saved = ReadFile(limit);
  ASSERT_FALSE(saved.empty());
  Station station;
  WriteFile(limit, "64\n");
  station.Start();
  // The queue's size is taken when the watch opens its events: the value goes back at once.
  const bool watching = station.WaitForError("watching ");
  WriteFile(limit, saved);
  ASSERT_TRUE(watching) << station.Errors();
  // The burst comes while the watch cannot read (stopped), as when it is busy converting.
  fs::create_directories(station.in + "/burst");
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(::kill(station.Pid(), SIGSTOP), 0);
  std::vector<std::string> ids;
  for (int n = 0; n < 20000; ++n) {
    ids.push_back(Id(n));
    station.Add("burst/" + ids.back() + ".bin", Measurement(5 + n % 3, ids.back()));
  }
  ASSERT_EQ(::kill(station.Pid(), SIGCONT), 0);
  ASSERT_TRUE(station.WaitForEntries(ids.size(), 60))
      << Entries(station.out).size() << " entries, " << Processed(station.Log()).size()
      << " read\n"
      << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_NE(station.Errors().find("the queue of file events overflowed"), std::string::npos)
      << station.Errors();
  ExpectEachOnce(station.out, ids);
}

// mkdir -p of a year and a day, and a file in the day 1 ms later, before the watch can have
// watched the new directories: the new directory is watched, then scanned.
TEST(WatchScenario, FileMadeAtOnceInNewDirectoriesIsConverted) {
  Station station;
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  for (int n = 0; n < 5; ++n) {
    const std::string day = station.in + "/2017/0" + std::to_string(n);
    fs::create_directories(day);
    std::this_thread::sleep_for(milliseconds(1));
    WriteFile(day + "/" + Id(n) + ".bin", Measurement(5, Id(n)));
  }
  ASSERT_TRUE(station.WaitForEntries(5)) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, {Id(0), Id(1), Id(2), Id(3), Id(4)});
}

// The limit of watches exhausted (lowered to 2 in a user namespace of the watch's own, so that
// nothing else on the machine feels it): polling is said, and files in the directories beyond
// the limit are converted.
TEST(WatchScenario, WatchLimitExhaustedFallsBackToPolling) {
  if (!Shell("unshare -U -r true 2>/dev/null")) {
    GTEST_SKIP() << "no user namespace can be made here (unshare -U -r), where the limit of "
                    "watches can be lowered for the watch alone";
  }
  Station station;
  for (int n = 0; n < 4; ++n) {
    fs::create_directories(station.in + "/d" + std::to_string(n));
  }
  station.Start({"/usr/bin/unshare", "-U", "-r", "sh", "-c",
                 "echo 2 >/proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
  ASSERT_TRUE(station.WaitForError("the limit of file watches is reached")) << station.Errors();
  ASSERT_TRUE(station.WaitForError("polling every 0.3 s from now on")) << station.Errors();
  std::vector<std::string> ids;
  for (int n = 0; n < 4; ++n) {
    ids.push_back(Id(n));
    station.Add("d" + std::to_string(n) + "/" + ids.back() + ".bin", Measurement(5, ids.back()));
  }
  ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
}

// An input on a file system without events (the test copy's hook stands for NFS or a FUSE
// mount): polling is said at the start, and every file is converted once.
TEST(WatchScenario, FileSystemWithoutEventsIsPolled) {
  Station station;
  station.Add("old/" + Id(0) + ".bin", Measurement(5, Id(0)));
  station.Start({}, "BRISEL_TEST_WATCH=no-events", BRISEL_CONVERTER_WATCH);
  ASSERT_TRUE(station.WaitForError("is on a file system without events (a test): polling every "
                                   "0.3 s from now on"))
      << station.Errors();
  std::vector<std::string> ids = {Id(0)};
  for (int n = 1; n < 30; ++n) {
    ids.push_back(Id(n));
    station.Add("new/" + std::to_string(n % 3) + "/" + ids.back() + ".bin",
                Measurement(5, ids.back()));
  }
  ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
  EXPECT_EQ(Processed(station.Log()).size(), ids.size()) << station.Log();
}

// kill -9 while 5,000 files wait, then a restart: the restart converts what the record does not
// hold, and skip converted keeps what the killed watch appended from going in twice.
TEST(WatchScenario, KillWithFilesPendingThenRestartConvertsAllOnce) {
  Station station;
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  std::vector<std::string> ids;
  for (int n = 0; n < 5000; ++n) {
    ids.push_back(Id(n));
    station.Add(std::to_string(n % 4) + "/" + ids.back() + ".bin", Measurement(5, ids.back()));
  }
  station.WaitForProcessed(1000, 20);
  EXPECT_EQ(station.Stop(SIGKILL), -1);
  const std::size_t before = Processed(station.Log()).size();
  EXPECT_LT(before, ids.size()) << "nothing was pending at the kill";
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(ids.size(), 60)) << station.Errors();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
}

// SIGTERM during a burst: the first watch converted a prefix of the files in their order and
// ends with 143; the restart converts the rest.
TEST(WatchScenario, StopDuringBurstConvertsAPrefixAndTheRestAfterRestart) {
  Station station;
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  std::vector<std::string> ids;
  std::vector<std::string> paths;
  for (int n = 0; n < 3000; ++n) {
    ids.push_back(Id(n));
    paths.push_back(station.Add("burst/" + ids.back() + ".bin", Measurement(6, ids.back())));
  }
  ASSERT_TRUE(station.WaitForProcessed(100)) << station.Errors();
  EXPECT_EQ(station.Stop(SIGTERM), 143);
  const std::vector<std::string> first = Processed(station.Log());
  ASSERT_LT(first.size(), paths.size()) << "the stop came after the burst was converted";
  const auto differ = std::mismatch(first.begin(), first.end(), paths.begin());
  EXPECT_TRUE(differ.first == first.end())
      << "not a prefix in the files' order: " << (differ.first - first.begin()) << " "
      << (differ.first == first.end() ? "" : *differ.first);
  EXPECT_NE(station.Errors().find("the watch was stopped by SIGTERM"), std::string::npos);
  EXPECT_EQ(Entries(station.out).size(), first.size());
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(ids.size(), 60)) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
}

// The input root moved away, or unmounted, then back with files old and new: the loss is
// said, the watch waits, scans again when the root is back, and converts what is new once.
TEST(WatchScenario, InputRootGoneAndBackIsRescanned) {
  const struct {
    const char* fault;
    bool mount;  // a tmpfs mounted on the input, unmounted, mounted again (root only)
  } cases[] = {{"the root moved away and back", false}, {"the root unmounted and mounted", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.mount && !IsRoot()) {
      std::printf("skipped: %s needs root to mount a tmpfs\n", c.fault);
      continue;
    }
    Station station;
    const std::string away = station.dir / "away";
    if (c.mount) {
      ASSERT_EQ(::mount("tmpfs", station.in.c_str(), "tmpfs", 0, nullptr), 0);
    }
    station.Add("a/" + Id(0) + ".bin", Measurement(5, Id(0)));
    station.Start();
    ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
    if (c.mount) {
      fs::create_directories(away);
      ASSERT_TRUE(Shell("cp -a '" + station.in + "/.' '" + away + "'"));
      ASSERT_EQ(::umount2(station.in.c_str(), MNT_DETACH), 0);
    } else {
      fs::rename(station.in, away);
    }
    ASSERT_TRUE(station.WaitForError("the input directory is gone")) << station.Errors();
    std::this_thread::sleep_for(milliseconds(700));
    WriteFile(away + "/a/" + Id(1) + ".bin", Measurement(5, Id(1)));
    if (c.mount) {
      ASSERT_EQ(::mount("tmpfs", station.in.c_str(), "tmpfs", 0, nullptr), 0);
      ASSERT_TRUE(Shell("cp -a '" + away + "/.' '" + station.in + "'"));
    } else {
      fs::rename(away, station.in);
    }
    ASSERT_TRUE(station.WaitForError("the input directory is back")) << station.Errors();
    ASSERT_TRUE(station.WaitForEntries(2)) << station.Errors();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(station.Stop(), 143);
    if (c.mount) {
      EXPECT_EQ(::umount2(station.in.c_str(), MNT_DETACH), 0);
    }
    ExpectEachOnce(station.out, {Id(0), Id(1)});
  }
}

// A file changed after it was converted is handled as a night handles it: read again, said on
// standard error, and its entry appended when it is new; a file touched only is read, not
// appended.
TEST(WatchScenario, FileChangedAfterItsConversionIsSaidAndAppendedIfNew) {
  Station station;
  const std::string path = station.Add(Id(1) + ".bin", Measurement(5, Id(1), 1.0f));
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  WriteFile(path, Measurement(5, Id(1), 9.0f));
  ASSERT_TRUE(station.WaitForEntries(2)) << station.Errors();
  ASSERT_TRUE(station.WaitForError(" changed since it was converted; its entry is appended again"))
      << station.Errors();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_EQ(Entries(station.out), (std::vector<std::string>{Id(1), Id(1)}));
  EXPECT_EQ(Processed(station.Log()), (std::vector<std::string>{path, path}));
}

}  // namespace
