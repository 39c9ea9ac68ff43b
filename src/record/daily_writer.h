// Appending to daily files from a walk: a bounded set of daily files stays open, each under its
// lock and with its entry index, so that measurements of several days in any order are appended
// without opening a file for each. Entries for different daily files may be appended from
// different threads at once. Private to the converter: it holds platform descriptors.
#pragma once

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
DailyTarget TargetOf(const ConverterConfig& config, const SpectrumRecord& record,
                     const std::string& outputPath);

// What became of an entry handed to DailyWriter::Append.
enum class EntryFate {
  kNotWritten,      // refused with a message, or the run was asked to stop while waiting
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
  // Appends for `config` (its detector size, skip converted) under `outputPath`, which the
  // writer keeps a reference to; at most `keptFiles` daily files stay open between appends, the
  // one used longest ago closed first.
  DailyWriter(const ConverterConfig& config, const std::string& outputPath,
              std::size_t keptFiles = DAILY_FILES_KEPT);
  DailyWriter(const DailyWriter&) = delete;
  DailyWriter& operator=(const DailyWriter&) = delete;
  // Closes what is still open, without a word: call CloseAll first.
  ~DailyWriter();

  // Appends `record` and `spectrum` (the detector size of values; `hash` their EntryFingerprint) to
  // the daily file `target.name`, creating its year directory and the file (header 0 entries
  // and the detector size) when missing. The file is locked from its header read until it is
  // closed; the entry goes in first and the header counts it only then, and the file is cut to
  // the end of the new entry. One message and nothing written when the file's pixel count
  // differs (no line end), when it cannot be opened for update, or when its header counts more
  // entries than it holds or fewer than one short of what it holds; a failed write prints its
  // message and leaves the file as it was. A failed open, read, write, cut or close tells the
  // system's reason on standard error after its message, except a reason that concerns the
  // whole year directory (one that is missing, cannot be made or takes no file, a file system
  // without locks), which goes into `reason` for the caller to tell. With skip converted, an
  // entry byte for byte equal to one the file counts is not appended, after every check an
  // append makes. A lock held by another process is waited for only after every other daily
  // file this writer holds and no thread is using is closed; a stop signal cuts the wait
  // short, and nothing is then printed or written, for that entry and every later one of that
  // file. Prints through the report (see
  // platform/system_reason.h). Calls for different target names may run on different threads
  // at once; two calls for one name must not.
  AppendOutcome Append(const DailyTarget& target, const SpectrumRecord& record,
                       std::span<const float> spectrum, std::uint64_t hash);

  // Closes every daily file held, releasing the locks. Prints "[Tarvik] Impossible to write
  // output file %s\n" and the system's reason for each close that fails; returns 1 then, else 0.
  int CloseAll();

 private:
  struct OpenDaily;
  using OpenList = std::list<std::unique_ptr<OpenDaily>>;
  using Closing = std::vector<std::unique_ptr<OpenDaily>>;  // taken out, to be closed
  int Open(const DailyTarget& target, std::size_t pixels, OpenDaily*& daily,
           AppendOutcome& outcome);
  int OpenOrCreate(const DailyTarget& target, std::size_t pixels, UpdateFile& file,
                   AppendOutcome& outcome);
  int Lock(const DailyTarget& target, const UpdateFile& file, AppendOutcome& outcome);
  int Take(const std::string& name, UpdateFile file, const FileIdentity& identity,
           OpenDaily*& daily);
  int Skip(OpenDaily& daily, const SpectrumRecord& record, std::span<const float> spectrum,
           std::uint64_t hash, AppendOutcome& outcome);
  // With mutex_ held:
  OpenDaily* Acquire(const std::string& name);
  OpenDaily* Share(const std::string& name, const FileIdentity& identity);
  OpenDaily* Adopt(const std::string& name, UpdateFile file, const FileIdentity& identity);
  void Detach(OpenDaily* daily, Closing& closing);
  void DetachIdle(std::size_t keep, Closing& closing);
  // Without it:
  int CloseDetached(Closing& closing);
  void Release(OpenDaily* daily, bool keep);

  SharedReason DirectoryReason(const DailyTarget& target, int error) const;
  SharedReason NoLocksReason(const DailyTarget& target, int error) const;

  const ConverterConfig& config_;
  const std::string& outputPath_;
  const std::size_t keptFiles_;
  std::mutex mutex_;  // guards what follows
  OpenList open_;     // most recently used first
  std::unordered_map<std::string, OpenDaily*> byName_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, EntryIndex> indexes_;  // by device, inode
  std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned_;  // stale temporaries removed
  std::set<std::pair<std::uint64_t, std::uint64_t>> stopped_;  // a stop cut a lock wait
  int lockWaits_ = 0;  // threads waiting for a lock: nothing idle is kept meanwhile
};

}  // namespace brisel
