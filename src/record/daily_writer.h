// Appending to daily files from a walk: the daily files a run keeps open between appends, at
// most a given number of them, the one used longest ago closed first; one file reached by two
// names (a link) is kept once, found by its identity. A kept file is locked only while a
// stretch of entries is appended to it and let go in between, its header and length read
// again each time it is locked, so that a reader waits for an append, never for the run. The
// one-entry append itself is record/daily_append.h. Private to the converter: it holds
// platform descriptors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/update_file.h"
#include "record/daily_format.h"
#include "record/daily_name.h"
#include "record/entry_index.h"
#include "record/record.h"

namespace brisel {

// Where a measurement goes.
struct DailyTarget {
  DailyDay day;
  std::string name;  // DailyFileName
};

// The target of `record`: its day (DayOfMeasurement, which may print the calendar's lines)
// and the daily file's name under `outputPath`.
[[nodiscard]] DailyTarget TargetOf(const ConverterConfig& config, const SpectrumRecord& record,
                                   const std::string& outputPath);

// What became of an entry handed to DailyWriter::Append.
enum class EntryFate {
  kNotWritten,      // refused with a message, or its daily file could not be had
  kAppended,        // appended to its daily file
  kSkippedCounted,  // skip converted: an equal entry was counted before this run
  kSkippedThisRun,  // skip converted: an equal entry was appended earlier in this run
};

// A system reason that concerns a whole directory, not one file: it is told once for all the
// files it hits.
struct SharedReason {
  std::string key;        // empty when there is none; equal keys are the same reason
  std::string directory;  // the year directory
  int error = 0;          // errno value
  bool noLocks = false;   // the file system there gives no locks
};

struct AppendOutcome {
  int failed = 0;  // 1 when a message was printed (the calendar's included), else 0
  EntryFate fate = EntryFate::kNotWritten;
  bool equalToCounted = false;  // appended although an equal entry was counted already
  SharedReason reason;          // told by the caller, once for every file it hits
};

// What came of taking the lock of a daily file (DailyWriter::Lock).
enum class DailyLock {
  kLocked,   // held: entries may be appended until it is let go
  kBusy,     // another process holds it, and the caller asked not to wait
  kFailed,   // refused with its message
  kStopped,  // a stop signal cut the wait for another process's lock; nothing was told
};

// Daily files kept open between appends: enough for every day of a campaign's flat directory of
// some months, where the days come in any order (a file reopened for each entry would cost
// several system calls an entry), and not so many that closing them at the end of a run over
// one directory per day costs more than it saves. The walk keeps fewer where the process may
// hold fewer files open.
inline constexpr std::size_t DAILY_FILES_KEPT = 128;

// Tells `reason` on standard error (or into the captured report): "<program>: <directory>:
// <the system's text>", with "locks are not supported here" after the directory for a file
// system without locks.
void TellSharedReason(const SharedReason& reason);

class DailyWriter {
 public:
  // Appends for `config` (its skip converted) under `outputPath`, which the writer keeps a
  // reference to; at most `keptFiles` daily files that no name holds locked stay open.
  DailyWriter(const ConverterConfig& config, const std::string& outputPath,
              std::size_t keptFiles = DAILY_FILES_KEPT);
  DailyWriter(const DailyWriter&) = delete;
  DailyWriter& operator=(const DailyWriter&) = delete;
  // Closes what is still open, without a word: call CloseAll first.
  ~DailyWriter();

  // Makes the daily file `target.name` ready for appends of `pixels` values an entry. Opens it:
  // a file kept open, one the run keeps under another name (found by its identity: the run's
  // own lock is never waited for), or the file itself, creating its year directory and the
  // file (header 0 entries and `pixels`) when missing. Then takes its exclusive lock, unless
  // another name of the file holds it already, and reads its header and length under it (the
  // stale temporaries of its creation are removed at its first lock in the run). A lock
  // another process holds is waited for only when `wait` says so, else kBusy, the file kept
  // open; a stop signal cuts the wait (kStopped, nothing told or written). A file that cannot
  // be opened, created, locked or read: its message (and the system's reason on standard
  // error, or in `outcome.reason` when it concerns the whole year directory), kFailed. Prints
  // through the report (see platform/system_reason.h). Calls for different names may run on
  // different threads at once; two calls for one name must not.
  [[nodiscard]] DailyLock Lock(const DailyTarget& target, std::size_t pixels, bool wait,
                               AppendOutcome& outcome);

  // Appends `record` and `spectrum` (`hash` their EntryFingerprint) to the daily file
  // `target.name`, which Lock holds for that name, filling `outcome`. One message and nothing
  // written when CheckDailyFile refuses the file; a failed write prints its message and puts
  // the file back (AppendEntry). With skip converted, an entry byte for byte equal to one the
  // file counts is not appended, after every check an append makes. The file stays locked
  // whatever happens, a failed one read again before the next append.
  void Append(const DailyTarget& target, const SpectrumRecord& record,
              std::span<const float> spectrum, std::uint64_t hash, AppendOutcome& outcome);

  // Appends of several entries in a row to the daily file `name`, which Lock holds for that
  // name, each as DailyWriter::Append appends it: the file is found once for them all (one
  // turn of the writer's mutex, not two an entry) and is in use until the last one, so that a
  // call for another name of it waits meanwhile.
  class Appends;

  // Lets go of the lock that Lock took for `name` (the file stays locked while another of its
  // names holds it). The file stays open; beyond `keptFiles` the ones used longest ago are
  // closed. A failure to let go or to close is told by TellLateFailures.
  void LetGo(const std::string& name);

  // Tells the failures of letting go and of closing kept files since the last call: "[Tarvik]
  // Impossible to write output file %s\n" and the system's reason for each. Returns how many
  // were told. Cheap when there are none.
  [[nodiscard]] int TellLateFailures();

  // Closes every daily file kept, letting go of their locks, and tells what TellLateFailures
  // would and "[Tarvik] Impossible to write output file %s\n" and the system's reason for each
  // close that fails. Returns the number of failures told.
  [[nodiscard]] int CloseAll();

 private:
  struct OpenDaily;
  using OpenList = std::list<std::unique_ptr<OpenDaily>>;
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  enum class Opened { kReady, kFailed };
  class Use;

  [[nodiscard]] Opened OpenFile(const DailyTarget& target, std::size_t pixels, Use& use,
                                AppendOutcome& outcome);
  [[nodiscard]] Opened OpenOrCreate(const DailyTarget& target, std::size_t pixels, UpdateFile& file,
                                    AppendOutcome& outcome);
  [[nodiscard]] DailyLock LockFile(const DailyTarget& target, OpenDaily& daily, bool wait,
                                   AppendOutcome& outcome);
  [[nodiscard]] int ReadUnderLock(OpenDaily& daily, AppendOutcome& outcome);
  [[nodiscard]] int AdoptIndex(OpenDaily& daily);
  // 1 when skip converted passes over the entry (an equal one is counted), 0 when it is to be
  // appended, -1 after a read error of the index (told).
  [[nodiscard]] int Skip(OpenDaily& daily, const SpectrumRecord& record,
                         std::span<const float> spectrum, std::uint64_t hash,
                         AppendOutcome& outcome);
  // With mutex_ held:
  [[nodiscard]] OpenDaily* FindByName(std::unique_lock<std::mutex>& lock, const std::string& name);
  [[nodiscard]] OpenDaily* FindByIdentity(std::unique_lock<std::mutex>& lock,
                                          const std::string& name, const FileIdentity& identity);
  [[nodiscard]] OpenDaily* Keep(const std::string& name, UpdateFile file,
                                const FileIdentity& identity);
  // Takes `daily` out of the files kept, into `closing` (no memory taken).
  void Forget(OpenDaily* daily, OpenList& closing);
  // Takes out the files no call uses and no name holds locked, the one used longest ago first,
  // until at most `keep` files are kept.
  void TakeIdle(std::size_t keep, OpenList& closing);
  // Without it:
  // Gives back `daily` after a call: closed when `forget`, and files beyond those kept closed.
  void GiveBack(OpenDaily* daily, bool forget);
  void Close(OpenList& closing);
  void NoteLateFailure(const std::string& name, int error);

  [[nodiscard]] SharedReason DirectoryReason(const DailyTarget& target, int error) const;
  [[nodiscard]] SharedReason NoLocksReason(const DailyTarget& target, int error) const;

  const ConverterConfig& config_;
  const std::string& outputPath_;
  const std::size_t keptFiles_;
  std::mutex mutex_;               // guards what follows
  std::condition_variable given_;  // a file in use is given back
  OpenList open_;                  // most recently used first
  std::unordered_map<std::string, OpenDaily*> byName_;
  std::map<FileKey, EntryIndex> indexes_;
  std::set<FileKey> cleaned_;                              // stale temporaries removed
  std::vector<std::pair<std::string, int>> lateFailures_;  // name, errno
  int unnamedFailures_ = 0;        // late failures whose name could not be kept
  std::atomic<int> lateCount_{0};  // late failures noted and not yet told
};

class DailyWriter::Appends {
 public:
  Appends(DailyWriter& writer, const std::string& name);
  Appends(const Appends&) = delete;
  Appends& operator=(const Appends&) = delete;
  ~Appends();
  // DailyWriter::Append, for a `target` of the name given.
  void Append(const DailyTarget& target, const SpectrumRecord& record,
              std::span<const float> spectrum, std::uint64_t hash, AppendOutcome& outcome);

 private:
  DailyWriter& writer_;
  OpenDaily* daily_ = nullptr;
};

}  // namespace brisel
