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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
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

// The entries the headers of the daily files under `out` count, for waits while the watch
// appends (a file read meanwhile may be caught in the middle of an append: nothing is judged).
std::size_t CountedEntries(const std::string& out) {
  std::size_t counted = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(out, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == ".brisel") {
      it.disable_recursion_pending();
    } else if (it->path().extension() == ".spe") {
      std::int32_t count = 0;
      std::ifstream file(it->path(), std::ios::binary);
      file.read(reinterpret_cast<char*>(&count), sizeof count);
      counted += static_cast<std::size_t>(std::max(count, 0));
    }
  }
  return counted;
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

  // Starts the watch: `program` with `prefix` before it (a wrapper), and `environment` set
  // ("NAME=value" each; "WATCHDOG_PID=" gets the watch's own process number).
  void Start(const std::vector<std::string>& prefix = {},
             const std::vector<std::string>& environment = {},
             const char* program = BRISEL_CONVERTER) {
    ++runs_;
    errorsBefore_ = Errors().size();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(output, 1);
      ::dup2(errors, 2);
      for (std::string setting : environment) {
        if (setting == "WATCHDOG_PID=") {
          setting += std::to_string(::getpid());
        }
        ::putenv(::strdup(setting.c_str()));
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
    return WaitUntil([&] { return CountedEntries(out) >= count; }, seconds);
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
      << CountedEntries(station.out) << " entries, " << Processed(station.Log()).size() << " read\n"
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

// An input on a file system without events: a FUSE mount (bindfs) whose files change beneath
// it, as a server changes a network mount's, as the input or inside it, and the test copy's
// hook, which stands for one where the machine can make none. Polling is said at the start;
// every file is converted once.
TEST(WatchScenario, FileSystemWithoutEventsIsPolled) {
  const struct {
    const char* kind;
    bool fuse;
    const char* mountedAt;  // below the input root
    const char* said;
  } cases[] = {{"a FUSE mount", true, "", "is on a file system without file events (FUSE): "},
               {"a FUSE mount inside the input", true, "/remote",
                "/remote, inside the input, is on a file system without file events (FUSE): "},
               {"the test hook", false, "", "is on a file system without events (a test): "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Station station;
    // Where the files are written: beneath the mount (the watch never sees their events).
    std::string written = station.in;
    const std::string mount = station.in + c.mountedAt;
    if (c.fuse) {
      written = station.dir / "beneath";
      fs::create_directories(written);
      fs::create_directories(mount);
      if (!IsRoot() || !Shell("command -v bindfs >/dev/null && bindfs '" + written + "' '" + mount +
                              "' 2>/dev/null")) {
        std::printf("skipped: %s needs root, /dev/fuse and bindfs (tools/install-deps.sh --test)\n",
                    c.kind);
        continue;
      }
    }
    const auto add = [&](const std::string& relative, const std::string& id) {
      fs::create_directories(fs::path(written + "/" + relative).parent_path());
      WriteFile(written + "/" + relative, Measurement(5, id));
    };
    add("old/" + Id(0) + ".bin", Id(0));
    if (c.fuse) {
      station.Start();
    } else {
      station.Start({}, {"BRISEL_TEST_WATCH=no-events"}, BRISEL_CONVERTER_WATCH);
    }
    ASSERT_TRUE(station.WaitForError(std::string(c.said) + "polling every 0.3 s from now on"))
        << station.Errors();
    std::vector<std::string> ids = {Id(0)};
    for (int n = 1; n < 30; ++n) {
      ids.push_back(Id(n));
      add("new/" + std::to_string(n % 3) + "/" + ids.back() + ".bin", ids.back());
    }
    ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(station.Stop(), 143);
    if (c.fuse) {
      EXPECT_EQ(::umount2(mount.c_str(), 0), 0);
    }
    ExpectEachOnce(station.out, ids);
    EXPECT_EQ(Processed(station.Log()).size(), ids.size()) << station.Log();
  }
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

// A file system mounted inside the input, unmounted, then mounted again with files old and
// new: a mount makes no event, so the unmount is said and the watch polls from then on; the
// new file is converted once.
TEST(WatchScenario, FileSystemInsideTheInputUnmountedAndBackIsPolled) {
  if (!IsRoot()) {
    GTEST_SKIP() << "mounting a tmpfs inside the input needs root";
  }
  Station station;
  const std::string mount = station.in + "/sub";
  const std::string away = station.dir / "away";
  fs::create_directories(mount);
  ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", 0, nullptr), 0);
  station.Add("sub/a/" + Id(0) + ".bin", Measurement(5, Id(0)));
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  fs::create_directories(away);
  ASSERT_TRUE(Shell("cp -a '" + mount + "/.' '" + away + "'"));
  ASSERT_EQ(::umount2(mount.c_str(), MNT_DETACH), 0);
  // Said of the first directory of that file system whose watch ends: the mount or one below.
  ASSERT_TRUE(
      station.WaitForError(": a file system inside the input was unmounted: polling "
                           "every 0.3 s from now on"))
      << station.Errors();
  WriteFile(away + "/a/" + Id(1) + ".bin", Measurement(5, Id(1)));
  ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", 0, nullptr), 0);
  ASSERT_TRUE(Shell("cp -a '" + away + "/.' '" + mount + "'"));
  ASSERT_TRUE(station.WaitForEntries(2, 10)) << station.Errors();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_EQ(::umount2(mount.c_str(), MNT_DETACH), 0);
  ExpectEachOnce(station.out, {Id(0), Id(1)});
  EXPECT_EQ(station.Errors().find("the input directory is gone"), std::string::npos)
      << station.Errors();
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

// Every stop signal stops the watch cleanly: its status is 128 + the signal (the unit's clean
// stop), standard error says so and sums up the watch, and the record is kept: a restart
// reads nothing again.
TEST(WatchStop, EachStopSignalEndsCleanlyAndKeepsTheRecord) {
  const struct {
    int signal;
    const char* name;
    int status;
  } cases[] = {{SIGTERM, "SIGTERM", 143}, {SIGINT, "SIGINT", 130}, {SIGHUP, "SIGHUP", 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station station;
    station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
    station.Start();
    ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
    ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
    EXPECT_EQ(station.Stop(c.signal), c.status);
    EXPECT_NE(station.Errors().find(std::string("the watch was stopped by ") + c.name),
              std::string::npos)
        << station.Errors();
    EXPECT_NE(station.Errors().find("the whole watch: 1 file read, 1 entry appended, "),
              std::string::npos)
        << station.Errors();
    station.Start();
    ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
    EXPECT_EQ(station.Stop(c.signal), c.status);
    EXPECT_NE(station.ErrorsOfRun().find("the whole watch: 0 files read, 1 file unchanged since "
                                         "the last run, 0 entries appended, "),
              std::string::npos)
        << station.ErrorsOfRun();
    EXPECT_EQ(Processed(station.Log()).size(), 1u) << station.Log();
  }
}

// Files that arrive in their names' order give the daily files that runs over the same files
// in that order give, byte for byte; a night lists its directory in the system's order, so the
// runs here take one file each, in name order.
TEST(WatchDay, DailyFilesEqualRunsOverTheFilesInNameOrder) {
  Station station;
  station.Start();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  std::vector<std::string> paths;
  for (int n = 0; n < 12; ++n) {
    paths.push_back(station.Add("2017/05/" + Id(n) + ".bin",
                                Measurement(5 + n / 5, Id(n), static_cast<float>(n))));
    std::this_thread::sleep_for(milliseconds(n % 4 == 0 ? 300 : 5));
  }
  ASSERT_TRUE(station.WaitForEntries(paths.size())) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_EQ(Processed(station.Log()), paths);
  const std::string night = station.dir / "night";
  fs::create_directories(night);
  for (const std::string& path : paths) {
    ASSERT_TRUE(Shell(std::string(BRISEL_CONVERTER) + " '" + station.config + "' '" + path + "' '" +
                      night + "' >/dev/null 2>&1"));
  }
  int compared = 0;
  for (const char* day : {"20170505", "20170506", "20170507"}) {
    const std::string name = std::string("/2017/obs_") + day + ".spe";
    EXPECT_EQ(ReadFile(station.out + name), ReadFile(night + name)) << name;
    compared += ReadFile(night + name).empty() ? 0 : 1;
  }
  EXPECT_EQ(compared, 3);
}

// A reader of today's daily file never waits for the watch: between appends the file is held
// by no lock, shared or exclusive.
TEST(WatchDay, DailyFileIsNotLockedBetweenAppends) {
  Station station;
  station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  const std::string daily = station.out + "/2017/obs_20170505.spe";
  const int fd = ::open(daily.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the watch holds the daily file";
  ::close(fd);
  station.Add(Id(2) + ".bin", Measurement(5, Id(2)));
  ASSERT_TRUE(station.WaitForEntries(2)) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
}

// Standard error sums up the watch at every summary interval (the test copy's hook shortens
// the hour) and at its end.
TEST(WatchSummary, SaidEveryIntervalAndAtTheEnd) {
  Station station;
  station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
  station.Start({}, {"BRISEL_TEST_WATCH=summary=400"}, BRISEL_CONVERTER_WATCH);
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  const std::string interval = "watching " + station.in + ", the last 0.4 s: ";
  ASSERT_TRUE(station.WaitForError(interval + "1 file read, 1 entry appended")) << station.Errors();
  ASSERT_TRUE(station.WaitForError(interval + "0 files read, 0 entries appended"))
      << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  EXPECT_NE(station.Errors().find("the whole watch: 1 file read, 1 entry appended, "),
            std::string::npos)
      << station.Errors();
}

// A first start over a large backlog says what it has done at every summary interval while
// it converts the backlog, not only once it watches. Files made an hour ago are all ready at
// the first scan, which converts them in batches.
TEST(WatchSummary, SaidWhileTheBacklogIsConverted) {
  Station station;
  std::vector<std::string> ids;
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int n = 0; n < 5000; ++n) {
    ids.push_back(Id(n));
    fs::last_write_time(station.Add("day/" + ids.back() + ".bin", Measurement(5, ids.back())),
                        hourAgo);
  }
  station.Start({}, {"BRISEL_TEST_WATCH=summary=20"}, BRISEL_CONVERTER_WATCH);
  const std::string ready = "watching " + station.in + ": ";
  ASSERT_TRUE(station.WaitForError(ready, 60)) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  const std::string errors = station.Errors();
  const std::size_t summary = errors.find("watching " + station.in + ", the last 0.02 s: ");
  EXPECT_LT(summary, errors.find(ready)) << errors.substr(0, 2000);
  ExpectEachOnce(station.out, ids);
}

// What cannot be watched is said, with its status: a quiet period that is no number (2), an
// input that is no directory (2), a station whose record another watch holds (1).
TEST(WatchArguments, WhatCannotBeWatchedIsSaid) {
  Station station;
  const std::string file = station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
  Station other;
  const std::string held = other.dir / "held";
  other.Start();
  ASSERT_TRUE(other.WaitForError("watching ")) << other.Errors();
  const struct {
    const char* fault;
    std::vector<std::string> arguments;
    int status;
    const char* said;
  } cases[] = {
      {"a quiet period that is no number",
       {"--watch=soon", station.config, station.in, station.out},
       2,
       "--watch=soon: the quiet period is a number of seconds from 0 to 3600"},
      {"an input file",
       {"--watch", station.config, file, station.out},
       2,
       "a watch needs an input directory"},
      {"a record held by another watch",
       {other.config, other.in, "--watch", other.out},
       1,
       "cannot watch without the record of converted inputs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string errors = station.dir / "errors";
    std::string command = BRISEL_CONVERTER;
    for (const std::string& argument : c.arguments) {
      command += " '" + argument + "'";
    }
    const int status = std::system((command + " >/dev/null 2>'" + errors + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(ReadFile(errors).find(c.said), std::string::npos) << ReadFile(errors);
  }
  EXPECT_EQ(other.Stop(), 143);
}

// The help names the option and the keys; the keys take seconds within their limits, and a
// value that is none keeps the default, named with its line on standard error.
TEST(WatchArguments, HelpAndKeys) {
  TempDir dir;
  const std::string help = dir / "help";
  ASSERT_TRUE(Shell(std::string(BRISEL_CONVERTER) + " --help >'" + help + "'"));
  for (const char* named : {"--watch[=SECONDS]", "watch quiet period=", "watch poll interval="}) {
    EXPECT_NE(ReadFile(help).find(named), std::string::npos) << named;
  }
  // The lines of the watch fit the 79 columns of the screen's separators.
  const std::string text = ReadFile(help);
  for (std::size_t at = text.find("watch quiet period="), end;
       (end = text.find('\n', at)) != std::string::npos && at < text.find("ENVIRONMENT");
       at = end + 1) {
    EXPECT_LE(end - at, 79u) << text.substr(at, end - at);
  }
  const struct {
    const char* line;
    std::int32_t quietMs;
    std::int32_t pollMs;
    bool warned;
  } cases[] = {
      {"watch quiet period=2", 2000, CONFIG_WATCH_POLL_MS, false},
      {"watch quiet period=0.25 ", 250, CONFIG_WATCH_POLL_MS, false},
      {"watch quiet period=0", 0, CONFIG_WATCH_POLL_MS, false},
      {"watch poll interval=60", CONFIG_WATCH_QUIET_MS, 60000, false},
      {"watch quiet period=-1", CONFIG_WATCH_QUIET_MS, CONFIG_WATCH_POLL_MS, true},
      {"watch quiet period=5 s", CONFIG_WATCH_QUIET_MS, CONFIG_WATCH_POLL_MS, true},
      {"watch quiet period=3601", CONFIG_WATCH_QUIET_MS, CONFIG_WATCH_POLL_MS, true},
      {"watch poll interval=0.05", CONFIG_WATCH_QUIET_MS, CONFIG_WATCH_POLL_MS, true},
      {"watch poll interval=nan", CONFIG_WATCH_QUIET_MS, CONFIG_WATCH_POLL_MS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(dir / "c.cfg", std::string(c.line) + "\n");
    ConverterConfig config;
    const std::string errors =
        testsupport::CaptureStderr([&] { ASSERT_EQ(LoadConfig(dir / "c.cfg", config), 0); });
    EXPECT_EQ(config.watchQuietMs, c.quietMs);
    EXPECT_EQ(config.watchPollMs, c.pollMs);
    EXPECT_EQ(errors.find("c.cfg:1: ") != std::string::npos, c.warned) << errors;
  }
}

// Under a service manager: the watch says it is ready once the backlog is converted (with a
// status line of what it watches), that it is alive more often than its watchdog asks, and
// that it stops, on the socket NOTIFY_SOCKET names.
TEST(WatchService, TellsTheManagerReadyAliveAndStopping) {
  Station station;
  station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
  const std::string socketPath = station.dir / "notify";
  const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const timeval wait{0, 100000};
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
  station.Start({}, {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=400000", "WATCHDOG_PID="});
  std::vector<std::string> told;
  const auto listen = [&](int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      const ssize_t got = ::recv(listener, buffer, sizeof buffer, 0);
      if (got > 0) {
        told.emplace_back(buffer, static_cast<std::size_t>(got));
      }
    }
  };
  listen(3000);
  if (station.Errors().find("built without libsystemd") != std::string::npos) {
    ::close(listener);
    GTEST_SKIP() << "the converter is built without libsystemd (libsystemd-dev)";
  }
  const auto ready = std::find_if(told.begin(), told.end(), [](const std::string& message) {
    return message.rfind("READY=1\nSTATUS=watching ", 0) == 0;
  });
  ASSERT_NE(ready, told.end()) << station.Errors();
  EXPECT_NE(ready->find(station.in + ": 1 directory by their file events"), std::string::npos)
      << *ready;
  EXPECT_EQ(CountedEntries(station.out), 1u) << "ready before the backlog was converted";
  // Idle now: a watchdog of 0.4 s hears from the watch at least every 0.2 s or so.
  told.clear();
  listen(1000);
  EXPECT_GE(std::count(told.begin(), told.end(), std::string("WATCHDOG=1")), 4);
  EXPECT_EQ(station.Stop(), 143);
  told.clear();
  listen(200);
  EXPECT_NE(std::find(told.begin(), told.end(), std::string("STOPPING=1")), told.end());
  ::close(listener);
}

// A link back up the tree is followed once per scan, whether the watch takes events or polls;
// the file it leads to again is converted once.
TEST(WatchTree, LinkBackUpTheTreeIsScannedOnce) {
  const struct {
    const char* mode;
    bool polling;
  } cases[] = {{"events", false}, {"polling", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Station station;
    station.Add("a/" + Id(1) + ".bin", Measurement(5, Id(1)));
    fs::create_directory_symlink("..", station.in + "/a/up");
    if (c.polling) {
      station.Start({}, {"BRISEL_TEST_WATCH=no-events"}, BRISEL_CONVERTER_WATCH);
    } else {
      station.Start();
    }
    ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
    station.Add("a/" + Id(2) + ".bin", Measurement(5, Id(2)));
    ASSERT_TRUE(station.WaitForEntries(2)) << station.Errors();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(station.Stop(), 143);
    ExpectEachOnce(station.out, {Id(1), Id(2)});
    EXPECT_EQ(Processed(station.Log()).size(), 2u) << station.Log();
  }
}

// A watch that starts on an input holding far fewer files than were converted from it (a
// mount that failed) says so, and keeps the record for the files' return.
TEST(WatchTree, InputHoldingFarFewerFilesThanConvertedIsSaid) {
  Station station;
  std::vector<std::string> ids;
  for (int n = 0; n < 4; ++n) {
    ids.push_back(Id(n));
    station.Add("day/" + ids.back() + ".bin", Measurement(5, ids.back()));
  }
  station.Start();
  ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  EXPECT_EQ(station.Stop(), 143);
  const std::string away = station.dir / "away";
  fs::rename(station.in + "/day", away);
  station.Start();
  ASSERT_TRUE(
      station.WaitForError("the input holds 0 of the 4 files converted from it before: "
                           "is it mounted? The record keeps them"))
      << station.Errors();
  fs::rename(away, station.in + "/day");
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
}

// An output directory inside the input is left out of the watch, which says so: its daily
// files, changed by every append, are never taken for input.
TEST(WatchTree, OutputInsideTheInputIsLeftOut) {
  Station station;
  const std::string inside = station.in + "/daily";
  fs::create_directories(inside);
  station.Add(Id(1) + ".bin", Measurement(5, Id(1)));
  station.out = inside;
  station.Start();
  ASSERT_TRUE(station.WaitForError("the output directory lies inside the input"))
      << station.Errors();
  ASSERT_TRUE(station.WaitForEntries(1)) << station.Errors();
  station.Add(Id(2) + ".bin", Measurement(5, Id(2)));
  ASSERT_TRUE(station.WaitForEntries(2)) << station.Errors();
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(inside, {Id(1), Id(2)});
  EXPECT_EQ(Processed(station.Log()).size(), 2u) << station.Log();
  EXPECT_EQ(station.Errors().find("[Tarvik]"), std::string::npos) << station.Errors();
}

// The session is renewed (daily; every 0.3 s through the test copy's hook) with a scan against
// the record: nothing converted is read again or counted as unchanged, nothing that arrives
// meanwhile is lost, and a file closed before a scan keeps its close: it goes in once its time
// can be trusted (2 s), not after the quiet period of a file changed without a close (5 s).
// The last file lies in the input root, watched first at a scan: a file written in a directory
// while a scan re-adds the watches has no close to keep.
TEST(WatchTree, RenewedSessionsReadNothingTwiceAndLoseNothing) {
  Station station("watch quiet period=5\n");
  station.Start({}, {"BRISEL_TEST_WATCH=renew=300"}, BRISEL_CONVERTER_WATCH);
  ASSERT_TRUE(station.WaitForError("watching ")) << station.Errors();
  std::vector<std::string> ids;
  for (int n = 0; n < 40; ++n) {
    ids.push_back(Id(n));
    station.Add(std::to_string(n % 2) + "/" + ids.back() + ".bin", Measurement(5, ids.back()));
    std::this_thread::sleep_for(milliseconds(50));
  }
  ids.push_back(Id(40));
  station.Add(ids.back() + ".bin", Measurement(6, ids.back()));
  const auto closed = std::chrono::steady_clock::now();
  const std::string daily = station.out + "/2017/obs_20170506.spe";
  while (ReadFile(daily).size() < 8 + 1280 &&
         std::chrono::steady_clock::now() - closed < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closed, milliseconds(4000))
      << "the file waited for the quiet period: its close was lost at a scan";
  ASSERT_TRUE(station.WaitForEntries(ids.size())) << station.Errors();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(station.Stop(), 143);
  ExpectEachOnce(station.out, ids);
  EXPECT_EQ(Processed(station.Log()).size(), ids.size()) << station.Log();
  EXPECT_NE(station.Errors().find("the whole watch: 41 files read, 41 entries appended, 0 skipped "
                                  "as already converted, "),
            std::string::npos)
      << station.Errors();
}

}  // namespace
