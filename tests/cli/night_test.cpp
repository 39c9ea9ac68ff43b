// A station's nights, run by the converter itself with "skip converted": which files a night
// reads and which it passes over by the record of converted inputs, what its log and standard
// error say, and its status, over the faults of a file's identity, a vfat mount, failures named
// once, an input that holds nothing, and a month of nights with strays, a changed file, a late
// file, a kill and an empty input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"
#include "record/daily_reader.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

namespace fs = std::filesystem;

struct Night {
  int status = -1;     // exit status, -1 when killed
  std::string output;  // standard output: the log
  std::string errors;  // standard error
  // The files whose "Process" line the log holds.
  std::set<std::string> Read() const {
    std::set<std::string> read;
    for (std::size_t at = 0; (at = output.find("Process ", at)) != std::string::npos;) {
      const std::size_t end = output.find('\n', at);
      read.insert(output.substr(at + 8, end - at - 8));
      at = end;
    }
    return read;
  }
  // The last line of standard error, the summary.
  std::string Summary() const {
    const std::size_t start = errors.rfind('\n', errors.size() - 2);
    return start == std::string::npos ? errors : errors.substr(start + 1);
  }
  // How many lines of standard error name `path` as their subject.
  int Named(const std::string& path) const {
    int count = 0;
    for (std::size_t at = 0;
         (at = errors.find("Brisel_Converter: " + path + ": ", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  }
};

// Runs the converter with `arguments`; with `killAfter`, kills it with SIGKILL once that many
// bytes of its log have come (standard output is a pipe, so a run that prints more than the
// pipe holds waits for it meanwhile).
Night RunConverter(const std::vector<std::string>& arguments, std::size_t killAfter = 0) {
  TempDir scratch;
  const std::string errors = scratch / "stderr";
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
    ::_exit(testsupport::ExecProgram(BRISEL_CONVERTER, arguments));
  }
  ::close(ends[1]);
  Night night;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    night.output.append(buffer, static_cast<std::size_t>(n));
    if (killAfter > 0 && night.output.size() >= killAfter) {
      ::kill(pid, SIGKILL);
      killAfter = 0;
    }
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  night.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  night.errors = ReadFile(errors);
  return night;
}

// A 4-pixel MFC binary measurement of day `day` of May 2017, told apart by `id` (its header's
// file name field, which the entry keeps) and `level` (its spectrum).
std::string Measurement(int day, const char* id, float level = 1.0f) {
  MfcBinaryHeader header{};
  header.lastPixelIndex = 3;
  std::snprintf(header.dateText, sizeof header.dateText, "%02d.05.17", day);
  std::memcpy(header.startTimeText, "10:00:00", 8);
  std::memcpy(header.endTimeText, "10:00:30", 8);
  std::memcpy(header.measurementName, "dark", 4);
  std::memcpy(header.fileName, id, std::min<std::size_t>(std::strlen(id), sizeof header.fileName));
  header.scans = 1;
  header.summedExposureTime = 1.0f;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const float spectrum[4] = {level, level + 1, level + 2, level + 3};
  bytes.append(reinterpret_cast<const char*>(spectrum), sizeof spectrum);
  return bytes;
}

// Sets the access and modification times of `path` to `modified`, or to this very moment
// (to the nanosecond) when it is kNow.
constexpr std::time_t kNow = -1;
void SetTimes(const std::string& path, std::time_t modified) {
  const timespec time = modified == kNow ? timespec{0, UTIME_NOW} : timespec{modified, 0};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t HourAgo() { return std::time(nullptr) - 3600; }

// A station: its archive, its output tree and the configuration of its nights.
struct Station {
  TempDir dir;
  std::string in = dir / "in";
  std::string out = dir / "out";
  std::string config = dir / "night.cfg";
  explicit Station(const std::string& extra = std::string()) {
    fs::create_directories(in);
    fs::create_directories(out);
    WriteFile(config,
              "detector size=4\ndark=dark\noutput prefix=obs\noutput extension=spe\n"
              "skip converted=yes\nignore names=*.txt\n" +
                  extra);
  }
  // Writes the input file `relative`, settled an hour ago unless told otherwise.
  std::string Add(const std::string& relative, const std::string& bytes,
                  std::time_t modified = HourAgo()) {
    const std::string path = in + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    SetTimes(path, modified);
    return path;
  }
  Night Tonight(std::size_t killAfter = 0) const {
    return RunConverter({config, in, out}, killAfter);
  }
};

// Entries of every daily file under `out` by the file name their record holds; each file
// checked to be consistent.
std::map<std::string, int> EntriesByName(const std::string& out) {
  std::map<std::string, int> names;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".brisel") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) {
      continue;
    }
    brisel::DailyReader reader;
    EXPECT_EQ(brisel::OpenDailyReader(it->path().string(), reader), 0) << it->path();
    EXPECT_EQ(reader.state.condition, brisel::DailyCondition::kConsistent) << it->path();
    const std::string bytes = ReadFile(it->path().string());
    const std::size_t entry = 1264 + 16;
    for (std::size_t at = 8; at + entry <= bytes.size(); at += entry) {
      SpectrumRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      names[std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName))]++;
    }
  }
  return names;
}

// Every way an input file can change, or seem to, after a night converted it: the next night
// reads it exactly when it may hold something else, and passes over a file that nothing
// touched. Each row converts two settled files, changes the first, and runs the next night.
TEST(NightIdentity, ANightReadsExactlyTheFilesThatMayHaveChanged) {
  const std::string sameSizeOther = Measurement(5, "A", 7.0f);
  const struct {
    const char* fault;
    const char* identity;  // the configuration's "file identity" line, if any
    bool fresh;            // the first file written just before the first night
    std::function<void(Station&, const std::string& a)> change;
    bool read;      // the next night reads the first file
    bool appended;  // and appends its entry again (said on standard error)
  } cases[] = {
      {"nothing changed", "", false, [](Station&, const std::string&) {}, false, false},
      {"a same-size rewrite within 2 s of the night that recorded it (the times left alike)",
       "file identity=size and mtime\n", true,
       [&](Station&, const std::string& a) {
         struct stat before {};
         ASSERT_EQ(::stat(a.c_str(), &before), 0);
         WriteFile(a, sameSizeOther);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
       },
       true, true},
      {"a same-size rewrite, the modification time set back (touch -r)", "", false,
       [&](Station&, const std::string& a) {
         WriteFile(a, sameSizeOther);
         SetTimes(a, HourAgo());
       },
       true, true},
      {"replaced by a rename, with the same size and modification time", "", false,
       [&](Station& s, const std::string& a) {
         const std::string temporary = s.in + "/day/.A.partial";
         WriteFile(temporary, sameSizeOther);
         SetTimes(temporary, HourAgo());
         ASSERT_EQ(::rename(temporary.c_str(), a.c_str()), 0);
       },
       true, true},
      {"removed, and a new file made under its name (its inode free to be taken again)", "", false,
       [&](Station&, const std::string& a) {
         ASSERT_EQ(::unlink(a.c_str()), 0);
         WriteFile(a, sameSizeOther);
         SetTimes(a, HourAgo());
       },
       true, true},
      {"a modification time in the future (a clock that runs behind the file server's)", "", false,
       [](Station&, const std::string& a) { SetTimes(a, std::time(nullptr) + 86400); }, true,
       false},
      {"its daily file removed, to convert the day again", "", false,
       [](Station& s, const std::string&) { fs::remove(s.out + "/2017/obs_20170505.spe"); }, true,
       false},
      {"the whole archive copied to a new disk (cp -a): compared by its first bytes", "", false,
       [](Station& s, const std::string&) {
         fs::rename(s.in, s.dir / "old");
         ASSERT_EQ(std::system(("cp -a " + s.dir / "old" + " " + s.in).c_str()), 0);
       },
       false, false},
      {"the archive copied, the file's content other with its size and time kept", "", false,
       [&](Station& s, const std::string& a) {
         fs::rename(s.in, s.dir / "old");
         ASSERT_EQ(std::system(("cp -a " + s.dir / "old" + " " + s.in).c_str()), 0);
         WriteFile(a, sameSizeOther);
         SetTimes(a, HourAgo());
       },
       true, true},
      {"size and mtime identity: the archive copied", "file identity=size and mtime\n", false,
       [](Station& s, const std::string&) {
         fs::rename(s.in, s.dir / "old");
         ASSERT_EQ(std::system(("cp -a " + s.dir / "old" + " " + s.in).c_str()), 0);
       },
       false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Station station(c.identity);
    const std::time_t first = c.fresh ? kNow : HourAgo();
    const std::string a = station.Add("day/a.BIN", Measurement(5, "A"), first);
    const std::string b = station.Add("other/b.BIN", Measurement(6, "B"));
    const Night one = station.Tonight();
    ASSERT_EQ(one.status, 0) << one.errors;
    ASSERT_EQ(one.Read(), (std::set<std::string>{a, b}));
    c.change(station, a);
    const Night two = station.Tonight();
    EXPECT_EQ(two.status, 0) << two.errors;
    EXPECT_EQ(two.Read().count(a), c.read ? 1u : 0u) << two.output;
    EXPECT_EQ(two.Read().count(b), 0u) << "a file nothing touched is read: " << two.output;
    EXPECT_EQ(two.errors.find(a + " changed since it was converted; its entry is appended again") !=
                  std::string::npos,
              c.appended)
        << two.errors;
    EXPECT_EQ(two.Summary().find("1 changed file appended again") != std::string::npos, c.appended)
        << two.errors;
    const bool copied = std::string(c.fault).find("copied") != std::string::npos;
    EXPECT_EQ(two.errors.find("(a copy or a restore of the input)") != std::string::npos,
              copied && std::string(c.identity).empty())
        << two.errors;
    // Whatever the night read or passed over, every file has its entry once, a changed one
    // both its entries.
    const std::map<std::string, int> entries = EntriesByName(station.out);
    EXPECT_EQ(entries.at("A"), c.appended ? 2 : 1);
    EXPECT_EQ(entries.at("B"), 1);
    // And the night after, nothing is read any more.
    for (const std::string& path : {a, b}) {
      SetTimes(path, HourAgo());
    }
    Night three = station.Tonight();
    if (!three.Read().empty()) {
      three = station.Tonight();  // setting the times back is itself a change
    }
    EXPECT_EQ(three.Read(), std::set<std::string>{}) << three.output;
  }
}

// Mounts the FAT image `image` on `mount` with the kernel's vfat through a loop device.
// Returns the command that unmounts it, or an empty one with what mount said in `why`. (FUSE's
// fusefat is no stand-in: it leaves a file's modification time as it was when it is written.)
std::string MountFat(const std::string& image, const std::string& mount, const TempDir& dir,
                     std::string& why) {
  const std::string log = dir / "mount.log";
  if (std::system(("mount -o loop " + image + " " + mount + " >" + log + " 2>&1").c_str()) == 0) {
    return "umount " + mount;
  }
  why = "mount -o loop: " + ReadFile(log);
  return std::string();
}

// A FAT file system keeps no inode numbers across mounts and times to 2 s: with "file
// identity=size and mtime" a night after a remount reads nothing, and a same-size rewrite right
// after a night is still read by the next one.
TEST(NightIdentity, AVfatMountIsKnownBySizeAndModificationTime) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a vfat image needs root";
  }
  TempDir dir;
  const std::string image = dir / "fat.img";
  const std::string mount = dir / "mnt";
  fs::create_directories(mount);
  const std::string make =
      "truncate -s 16M " + image + " && mkfs.vfat " + image + " >" + dir / "mkfs.log" + " 2>&1";
  if (std::system(make.c_str()) != 0) {
    GTEST_SKIP() << "cannot make a vfat image (mkfs.vfat, from dosfstools): "
                 << ReadFile(dir / "mkfs.log");
  }
  std::string why;
  std::string unmount = MountFat(image, mount, dir, why);
  if (unmount.empty()) {
    GTEST_SKIP() << "this machine cannot mount a vfat image: " << why;
  }
  struct Unmount {
    std::string& command;
    ~Unmount() {
      if (!command.empty()) {
        [[maybe_unused]] const int status = std::system((command + " 2>/dev/null").c_str());
      }
    }
  } atEnd{unmount};
  Station station("file identity=size and mtime\n");
  fs::remove_all(station.in);
  station.in = mount + "/in";
  const std::string a = station.Add("day/A.BIN", Measurement(5, "A"));
  const std::string b = station.Add("day/B.BIN", Measurement(5, "B"));
  ASSERT_EQ(station.Tonight().Read(), (std::set<std::string>{a, b}));
  ASSERT_EQ(std::system(unmount.c_str()), 0);
  unmount = MountFat(image, mount, dir, why);
  ASSERT_FALSE(unmount.empty()) << why;
  const Night remounted = station.Tonight();
  EXPECT_EQ(remounted.Read(), std::set<std::string>{}) << remounted.output;
  EXPECT_NE(remounted.Summary().find("0 files read, 2 files unchanged since the last run"),
            std::string::npos)
      << remounted.errors;
  // Within the same 2-second tick of FAT's clock the rewrite may leave the time as it was.
  WriteFile(a, Measurement(5, "A", 7.0f));
  const Night rewritten = station.Tonight();
  EXPECT_EQ(rewritten.Read(), std::set<std::string>{a}) << rewritten.output;
  EXPECT_EQ(EntriesByName(station.out).at("A"), 2);
}

// Every file whose reading or writing ended with a message is named on standard error once,
// with what was wrong; the log keeps its lines as they are.
TEST(NightLog, EveryFileWithAMessageIsNamedOnceOnStandardError) {
  Station station;
  const std::string good = station.Add("day/good.BIN", Measurement(5, "G"));
  const std::string empty = station.Add("day/empty.BIN", "");
  const std::string wide = station.Add("day/wide.BIN", [] {
    std::string bytes = Measurement(5, "W");
    MfcBinaryHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    header.lastPixelIndex = 1023;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }());
  const std::string cut = station.Add("day/cut.BIN", Measurement(5, "C").substr(0, 300));
  const std::string otherDay = station.Add("late/other.BIN", Measurement(9, "O"));
  fs::create_directories(station.out + "/2017");
  WriteFile(station.out + "/2017/obs_20170509.spe", std::string("\0\0\0\0\x08\0\0\0", 8));
  const Night night = station.Tonight();
  EXPECT_EQ(night.status, 1);
  EXPECT_EQ(night.Named(good), 0) << night.errors;
  const struct {
    const std::string& path;
    const char* what;
  } cases[] = {{empty, "File "},
               {wide, "Problem with the size of the detector (1024,4)"},
               {cut, ": "},
               {otherDay, "Incompatible number of pixels between the input and the output files"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(night.Named(c.path), 1) << night.errors;
    EXPECT_NE(night.errors.find("Brisel_Converter: " + c.path + ": "), std::string::npos);
    const std::size_t line = night.errors.find("Brisel_Converter: " + c.path + ": ");
    EXPECT_NE(night.errors.substr(line, night.errors.find('\n', line) - line).find(c.what),
              std::string::npos)
        << night.errors;
  }
  EXPECT_NE(night.errors.find(otherDay +
                              ": Incompatible number of pixels between the input and "
                              "the output files (daily file " +
                              station.out + "/2017/obs_20170509.spe)"),
            std::string::npos)
      << night.errors;
  // A file that failed is read, and named, again every night until it is mended.
  const Night again = station.Tonight();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.Read(), (std::set<std::string>{empty, wide, cut, otherDay}));
  EXPECT_EQ(again.Named(wide), 1);
}

TEST(NightLog, AnInputThatHoldsNothingIsNoGoodNight) {
  Station station;
  const Night nothing = station.Tonight();
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.errors.find(station.in + ": the input holds no file: is it mounted?"),
            std::string::npos)
      << nothing.errors;
  // Without skip converted an empty directory is converted as ever, with status 0.
  WriteFile(station.dir / "plain.cfg", "detector size=4\n");
  EXPECT_EQ(RunConverter({station.dir / "plain.cfg", station.in, station.out}).status, 0);

  for (int n = 0; n < 6; ++n) {
    station.Add("day/" + std::to_string(n) + ".BIN", Measurement(5, std::to_string(n).c_str()));
  }
  ASSERT_EQ(station.Tonight().status, 0);
  // Half the files gone is a smaller archive; fewer is a mount that failed, and the record
  // keeps what it holds for the night the files are back.
  for (int n = 0; n < 3; ++n) {
    fs::rename(station.in + "/day/" + std::to_string(n) + ".BIN",
               station.dir / (std::to_string(n) + ".BIN"));
  }
  const Night half = station.Tonight();
  EXPECT_EQ(half.status, 0) << half.errors;
  fs::rename(station.dir / "0.BIN", station.in + "/day/0.BIN");
  fs::rename(station.dir / "1.BIN", station.in + "/day/1.BIN");
  fs::rename(station.dir / "2.BIN", station.in + "/day/2.BIN");
  // The half night dropped the three: they are read once more.
  EXPECT_EQ(station.Tonight().Read().size(), 3u);
  fs::rename(station.in, station.dir / "away");
  fs::create_directories(station.in);
  const Night unmounted = station.Tonight();
  EXPECT_EQ(unmounted.status, 1);
  EXPECT_NE(unmounted.errors.find(station.in +
                                  ": the input holds 0 of the 6 files converted from it before: "
                                  "is it mounted?"),
            std::string::npos)
      << unmounted.errors;
  fs::remove(station.in);
  fs::rename(station.dir / "away", station.in);
  const Night back = station.Tonight();
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.Read(), std::set<std::string>{});
  EXPECT_NE(back.Summary().find("0 files read, 6 files unchanged since the last run"),
            std::string::npos)
      << back.errors;
}

// A month of nights over one station, each night's status, log and standard error checked: the
// files of each new day are read and nothing else, except a stray file until it is removed, a
// file changed after it was converted, a late file for an old day, the files a killed night
// left unrecorded, and an empty input while the archive is not mounted.
TEST(NightLog, AMonthOfNights) {
  Station station;
  std::set<std::string> pending;  // read by the next night
  std::map<std::string, int> expected;
  const auto addDay = [&](int day, int files) {
    for (int n = 0; n < files; ++n) {
      char id[32];  // 8 characters: the whole file name field of a record
      std::snprintf(id, sizeof id, "D%02dF%03d", day, n);
      char name[32];
      std::snprintf(name, sizeof name, "201705%02d/M%04d.BIN", day, n);
      pending.insert(station.Add(name, Measurement(day, id)));
      expected[id] = 1;
    }
  };
  std::string stray;
  for (int night = 1; night <= 30; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    if (night == 16) {
      // The archive is back, with the day that came while it was away.
      fs::remove(station.in);
      fs::rename(station.dir / "archive", station.in);
      addDay(15, 3);
    }
    addDay(night, 3);
    int status = 0;
    std::size_t killAfter = 0;
    std::vector<std::string> said;  // lines standard error must hold
    if (night == 3) {
      stray = station.Add("20170503/notes.dat", "written by hand");
      station.Add("20170503/notes.txt", "ignored");
      pending.insert(stray);
    }
    if (night == 3 || night == 4) {
      status = 1;
      said.push_back(stray + ": ");
    }
    if (night == 4) {
      pending.insert(stray);
    }
    if (night == 5) {
      fs::remove(stray);
    }
    if (night == 7) {
      const std::string changed = station.Add("20170502/M0001.BIN", Measurement(2, "D02F001", 9));
      pending.insert(changed);
      said.push_back(changed + " changed since it was converted; its entry is appended again");
      expected["D02F001"] = 2;
    }
    if (night == 10) {
      char id[] = "D05F099";
      pending.insert(station.Add("20170505/M0099.BIN", Measurement(5, id)));
      expected[id] = 1;
    }
    if (night == 12) {
      addDay(12, 3000);  // enough that the night is still at work when it is killed
      killAfter = 1000;
    }
    if (night == 15) {
      fs::rename(station.in, station.dir / "archive");
      fs::create_directories(station.in);
      status = 1;
      said.push_back("the input holds 0 of the");
      pending.clear();
    }
    const Night tonight = station.Tonight(killAfter);
    if (killAfter > 0) {
      EXPECT_EQ(tonight.status, -1) << "the night ended before it was killed";
      continue;  // the next night reads again what this one left unrecorded
    }
    EXPECT_EQ(tonight.status, status) << tonight.errors;
    for (const std::string& line : said) {
      EXPECT_NE(tonight.errors.find(line), std::string::npos) << line << "\n" << tonight.errors;
    }
    if (night == 13) {
      // After the kill: every file of that night is read again, none appended twice.
      EXPECT_GE(tonight.Read().size(), pending.size());
    } else {
      EXPECT_EQ(tonight.Read(), pending);
    }
    EXPECT_EQ(tonight.errors.find("changed since it was converted") != std::string::npos,
              night == 7)
        << tonight.errors;
    // Standard error: a line for each thing said, and the summary.
    EXPECT_EQ(tonight.errors.find("Brisel_Converter: " + station.in + ": the input holds "),
              night == 15 ? tonight.errors.find("Brisel_Converter: " + station.in + ": the input")
                          : std::string::npos);
    pending.clear();
  }
  EXPECT_EQ(EntriesByName(station.out), expected);
}

TEST(NightLog, AStopSaysTheNextNightResumesIt) {
  Station station;
  for (int n = 0; n < 3000; ++n) {
    station.Add("20170505/M" + std::to_string(n) + ".BIN", Measurement(5, "S"));
  }
  TempDir scratch;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    const int fd = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::_exit(testsupport::ExecProgram(BRISEL_CONVERTER, {station.config, station.in, station.out}));
  }
  ::close(ends[1]);
  char buffer[512];
  ASSERT_GT(::read(ends[0], buffer, sizeof buffer), 0);
  ::kill(pid, SIGTERM);
  while (::read(ends[0], buffer, sizeof buffer) > 0) {
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  const std::string errors = ReadFile(scratch / "stderr");
  EXPECT_NE(errors.find("; the next run of this command resumes it (\"skip converted=yes\" is "
                        "set), appending nothing twice"),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("to resume without duplicates"), std::string::npos) << errors;
}

}  // namespace
