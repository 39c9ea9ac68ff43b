#include "record/daily_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>

#include "platform/files.h"
#include "platform/hidden_file.h"
#include "platform/system_reason.h"
#include "record/daily_append.h"
#include "record/daily_reader.h"

namespace brisel {

// A daily file kept open between appends.
struct DailyWriter::OpenDaily {
  std::string name;  // the name it was opened by, for messages
  UpdateFile file;
  FileIdentity identity{};
  DailyFileHeader header{};  // as the file holds it, while `current`
  std::int64_t size = 0;     // the file's length, while `current`
  bool current = false;      // header and size were read under the lock held now
  int locks = 0;             // names whose stretch of appends holds its lock now
  bool inUse = false;        // a call for one of its names is under way
  EntryIndex* index = nullptr;
  std::vector<std::string> names;  // its names in byName_
  OpenList::iterator place;        // where it stands in open_
};

// A kept file in use by one call: given back when the call ends, however it ends, and then
// closed instead when `forget` says so.
class DailyWriter::Use {
 public:
  explicit Use(DailyWriter& writer) : writer_(writer) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    if (daily != nullptr) {
      writer_.GiveBack(daily, forget);
    }
  }

  OpenDaily* daily = nullptr;
  bool forget = false;

 private:
  DailyWriter& writer_;
};

namespace {

// A daily file that exists but cannot be opened for update: the pixel test still comes first,
// on what can be read of its header, then the open failure.
int ReportNotUpdatable(const DailyTarget& target, std::size_t pixels, int error) {
  FileDescriptor file;
  DailyFileHeader header{};
  // A header that cannot be read says nothing of the pixels: the open failure is reported. The
  // pixel count never changes once a file has it, so no lock is needed to read it.
  if (OpenRegularDescriptor(target.name, file) == 0 && ReadDailyHeader(file, header) == 0 &&
      (header.pixelCount < 0 || static_cast<std::size_t>(header.pixelCount) != pixels)) {
    return ReportIncompatiblePixels();
  }
  const int failed = ReportNotOpened(target.name);
  PrintSystemReason(target.name, error);
  return failed;
}

}  // namespace

DailyTarget TargetOf(const ConverterConfig& config, const SpectrumRecord& record,
                     const std::string& outputPath) {
  DailyTarget target;
  target.day = DayOfMeasurement(record, config.longitude);
  target.name = DailyFileName(config, outputPath, target.day);
  return target;
}

void TellSharedReason(const SharedReason& reason) {
  PrintSystemReason(
      reason.noLocks ? reason.directory + ": locks are not supported here" : reason.directory,
      reason.error);
}

DailyWriter::DailyWriter(const ConverterConfig& config, const std::string& outputPath,
                         std::size_t keptFiles)
    : config_(config), outputPath_(outputPath), keptFiles_(keptFiles > 0 ? keptFiles : 1) {}

DailyWriter::~DailyWriter() = default;

SharedReason DailyWriter::DirectoryReason(const DailyTarget& target, int error) const {
  const std::string directory = YearDirectoryName(outputPath_, target.day.year);
  return SharedReason{directory + '\n' + std::to_string(error), directory, error, false};
}

// Once for the whole run, whichever directory: a file system without locks is one reason.
SharedReason DailyWriter::NoLocksReason(const DailyTarget& target, int error) const {
  return SharedReason{"no locks\n" + std::to_string(error),
                      YearDirectoryName(outputPath_, target.day.year), error, true};
}

DailyWriter::OpenDaily* DailyWriter::FindByName(std::unique_lock<std::mutex>& lock,
                                                const std::string& name) {
  for (;;) {
    const auto found = byName_.find(name);
    if (found == byName_.end()) {
      return nullptr;
    }
    OpenDaily* const daily = found->second;
    if (!daily->inUse) {
      daily->inUse = true;
      open_.splice(open_.begin(), open_, daily->place);
      return daily;
    }
    // Another name of the same file is in a call: the run's own use, over in a moment.
    given_.wait(lock);
  }
}

DailyWriter::OpenDaily* DailyWriter::FindByIdentity(std::unique_lock<std::mutex>& lock,
                                                    const std::string& name,
                                                    const FileIdentity& identity) {
  // The run keeps this file already under another name (a link): its lock is the run's own,
  // and waiting for it would wait for ever.
  for (;;) {
    OpenDaily* same = nullptr;
    for (const std::unique_ptr<OpenDaily>& other : open_) {
      if (other->identity.SameFile(identity)) {
        same = other.get();
        break;
      }
    }
    if (same == nullptr) {
      return nullptr;
    }
    if (!same->inUse) {
      same->names.push_back(name);
      try {
        byName_[name] = same;
      } catch (...) {
        same->names.pop_back();
        throw;
      }
      same->inUse = true;
      open_.splice(open_.begin(), open_, same->place);
      return same;
    }
    given_.wait(lock);
  }
}

DailyWriter::OpenDaily* DailyWriter::Keep(const std::string& name, UpdateFile file,
                                          const FileIdentity& identity) {
  auto daily = std::make_unique<OpenDaily>();
  daily->name = name;
  daily->file = std::move(file);
  daily->identity = identity;
  daily->index = &indexes_[{identity.device, identity.inode}];
  daily->names.push_back(name);
  daily->inUse = true;
  OpenDaily* const kept = daily.get();
  open_.push_front(std::move(daily));
  kept->place = open_.begin();
  try {
    byName_[name] = kept;
  } catch (...) {
    open_.pop_front();
    throw;
  }
  return kept;
}

void DailyWriter::Forget(OpenDaily* daily, OpenList& closing) {
  for (const std::string& name : daily->names) {
    byName_.erase(name);
  }
  closing.splice(closing.end(), open_, daily->place);
}

void DailyWriter::TakeIdle(std::size_t keep, OpenList& closing) {
  // The ones used longest ago go first; a file in use or locked stays.
  for (auto it = open_.end(); open_.size() > keep && it != open_.begin();) {
    --it;
    OpenDaily* const daily = it->get();
    if (!daily->inUse && daily->locks == 0) {
      it = std::next(it);
      Forget(daily, closing);
    }
  }
}

void DailyWriter::GiveBack(OpenDaily* daily, bool forget) {
  OpenList closing;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    daily->inUse = false;
    if (forget) {
      Forget(daily, closing);
    }
    TakeIdle(keptFiles_, closing);
  }
  given_.notify_all();
  Close(closing);
}

void DailyWriter::Close(OpenList& closing) {
  // Closed without the lock held: closing takes a system call, and on a network file system
  // it is where a delayed write error shows. It is told at the next entry's turn.
  for (const std::unique_ptr<OpenDaily>& daily : closing) {
    if (CloseUpdated(daily->file) != 0) {
      NoteLateFailure(daily->name, errno);
    }
  }
  closing.clear();
}

void DailyWriter::NoteLateFailure(const std::string& name, int error) {
  const std::lock_guard<std::mutex> guard(mutex_);
  try {
    lateFailures_.emplace_back(name, error);
  } catch (...) {
    lateFailures_.clear();  // its memory cannot be had: told without its name
    ++unnamedFailures_;
  }
  lateCount_.fetch_add(1, std::memory_order_release);
}

int DailyWriter::TellLateFailures() {
  if (lateCount_.load(std::memory_order_acquire) == 0) {
    return 0;
  }
  std::vector<std::pair<std::string, int>> failures;
  int unnamed = 0;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    failures.swap(lateFailures_);
    unnamed = std::exchange(unnamedFailures_, 0);
    lateCount_.store(0, std::memory_order_relaxed);
  }
  int told = unnamed;
  for (const auto& [name, error] : failures) {
    told += ReportWriteFailure(name, error);
  }
  if (unnamed > 0) {
    PrintOperatorNote("daily files could not be closed, and the memory to tell which is short");
  }
  return told;
}

DailyWriter::Opened DailyWriter::OpenOrCreate(const DailyTarget& target, std::size_t pixels,
                                              UpdateFile& file, AppendOutcome& outcome) {
  // An existing year directory is the normal case; a failed creation shows in the open below.
  const int madeError =
      MakeDirectory(YearDirectoryName(outputPath_, target.day.year)) != 0 ? errno : 0;
  UpdateOpen opened = OpenWithoutLock(target.name, file);
  if (opened == UpdateOpen::kMissing) {
    const DailyFileHeader fresh{0, static_cast<std::int32_t>(pixels)};
    // Losing a race to another run that creates the file first is fine: it is opened below.
    const NewFileOutcome created = CreateWithContent(target.name, &fresh, sizeof fresh);
    const int createError = errno;
    if (!created.temporaryLeft.empty()) {
      PrintSystemReason(created.temporaryLeft + ": cannot be removed", created.temporaryError);
      outcome.failed = 1;
    }
    if (created.closeError != 0) {
      // Its header is checked again under the lock before anything is appended.
      PrintSystemReason(target.name, created.closeError);
      outcome.failed = 1;
    }
    opened = OpenWithoutLock(target.name, file);
    if (opened == UpdateOpen::kMissing) {
      // Why the file could not be made tells more than its absence; it concerns the directory.
      outcome.reason = madeError != 0        ? DirectoryReason(target, madeError)
                       : created.lockRefused ? NoLocksReason(target, createError)
                                             : DirectoryReason(target, createError);
      outcome.failed = ReportNotOpened(target.name);
      return Opened::kFailed;
    }
  }
  if (opened != UpdateOpen::kOpened) {
    const int error = errno;
    if (madeError != 0) {
      outcome.reason = DirectoryReason(target, madeError);  // the year path is no directory
      outcome.failed = ReportNotOpened(target.name);
    } else {
      outcome.failed = ReportNotUpdatable(target, pixels, error);
    }
    return Opened::kFailed;
  }
  return Opened::kReady;
}

DailyWriter::Opened DailyWriter::OpenFile(const DailyTarget& target, std::size_t pixels, Use& use,
                                          AppendOutcome& outcome) {
  UpdateFile file;
  if (OpenOrCreate(target, pixels, file, outcome) != Opened::kReady) {
    return Opened::kFailed;
  }
  FileIdentity identity{};
  if (QueryIdentity(file, identity) != 0) {
    outcome.failed = ReportWriteFailure(target.name, errno);
    return Opened::kFailed;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  use.daily = FindByIdentity(lock, target.name, identity);
  if (use.daily == nullptr) {
    use.daily = Keep(target.name, std::move(file), identity);
  }
  return Opened::kReady;
}

int DailyWriter::ReadUnderLock(OpenDaily& daily, AppendOutcome& outcome) {
  // Under the lock no creation of this file can be under way: what a killed run left goes, at
  // the first lock in this run (a listing of the directory, not to be made at every one).
  bool first = false;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    first = cleaned_.insert({daily.identity.device, daily.identity.inode}).second;
  }
  if (first) {
    // One that cannot be removed is said and fails the entry's file; the entry goes on.
    const StaleTemporaries stale = RemoveStaleTemporaries(daily.name, daily.file);
    if (stale.failed > 0) {
      PrintSystemReason(stale.left + ": cannot be removed", stale.error);
      outcome.failed = 1;
    }
  }
  // Let go since the last stretch, the file may have been appended to or repaired by another
  // process: what it holds is read again.
  if (ReadDailyHeader(daily.file, daily.header) != 0 || FileLength(daily.file, daily.size) != 0) {
    daily.current = false;
    return 1;
  }
  daily.current = true;
  return 0;
}

DailyLock DailyWriter::LockFile(const DailyTarget& target, OpenDaily& daily, bool wait,
                                AppendOutcome& outcome) {
  if (daily.locks > 0) {
    ++daily.locks;  // another name of the file holds its lock: the same lock
    return DailyLock::kLocked;
  }
  LockTry locked = TryLock(daily.file, true);
  int error = errno;
  if (locked == LockTry::kBusy) {
    if (!wait) {
      return DailyLock::kBusy;
    }
    locked = WaitForLock(daily.file, true) == 0 ? LockTry::kLocked : LockTry::kFailed;
    error = errno;
    if (locked == LockTry::kFailed && error == EINTR) {
      return DailyLock::kStopped;  // the stop cut the wait: nothing to tell
    }
  }
  if (locked != LockTry::kLocked) {
    outcome.failed = ReportNotOpened(target.name);
    outcome.reason = NoLocksReason(target, error);
    return DailyLock::kFailed;
  }
  daily.locks = 1;
  if (ReadUnderLock(daily, outcome) != 0) {
    outcome.failed = ReportWriteFailure(target.name, errno);
    return DailyLock::kFailed;
  }
  return DailyLock::kLocked;
}

DailyLock DailyWriter::Lock(const DailyTarget& target, std::size_t pixels, bool wait,
                            AppendOutcome& outcome) {
  Use use(*this);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    use.daily = FindByName(lock, target.name);
  }
  if (use.daily == nullptr && OpenFile(target, pixels, use, outcome) != Opened::kReady) {
    outcome.failed = 1;
    return DailyLock::kFailed;
  }
  const int heldBefore = use.daily->locks;
  DailyLock locked = DailyLock::kFailed;
  try {
    locked = LockFile(target, *use.daily, wait, outcome);
  } catch (...) {
    use.forget = use.daily->locks > heldBefore;  // closing lets go of the lock just taken
    throw;
  }
  if (locked == DailyLock::kFailed) {
    outcome.failed = 1;
    // Nothing else holds a file that could not be locked or read under its lock: it is closed,
    // which also lets go of a lock taken before the read failed.
    use.forget = heldBefore == 0;
    use.daily->locks = heldBefore;
  }
  return locked;
}

int DailyWriter::AdoptIndex(OpenDaily& daily) {
  // The file's entry index is taken as it stands when it still describes the file (the same
  // count and length as at its last use); else it is built again from what the file holds.
  EntryIndex& index = *daily.index;
  if (index.Describes(daily.identity, daily.header.recordCount, daily.size)) {
    return 0;
  }
  return index.Build(daily.file, daily.identity, daily.header, daily.size);
}

int DailyWriter::Skip(OpenDaily& daily, const SpectrumRecord& record,
                      std::span<const float> spectrum, std::uint64_t hash, AppendOutcome& outcome) {
  EntryIndex::Match match = EntryIndex::Match::kNone;
  if (AdoptIndex(daily) != 0 || daily.index->Find(daily.file, daily.header.pixelCount, hash, record,
                                                  std::as_bytes(spectrum), match) != 0) {
    outcome.failed = ReportWriteFailure(daily.name, errno);
    return -1;
  }
  if (match == EntryIndex::Match::kNone) {
    return 0;
  }
  if (config_.skipConverted == 0) {
    outcome.equalToCounted = true;
    return 0;
  }
  outcome.fate = match == EntryIndex::Match::kThisRun ? EntryFate::kSkippedThisRun
                                                      : EntryFate::kSkippedCounted;
  return 1;
}

void DailyWriter::Append(const DailyTarget& target, const SpectrumRecord& record,
                         std::span<const float> spectrum, std::uint64_t hash,
                         AppendOutcome& outcome) {
  Appends appends(*this, target.name);
  appends.Append(target, record, spectrum, hash, outcome);
}

DailyWriter::Appends::Appends(DailyWriter& writer, const std::string& name) : writer_(writer) {
  std::unique_lock<std::mutex> lock(writer_.mutex_);
  daily_ = writer_.FindByName(lock, name);
}

DailyWriter::Appends::~Appends() {
  if (daily_ != nullptr) {
    writer_.GiveBack(daily_, false);
  }
}

void DailyWriter::Appends::Append(const DailyTarget& target, const SpectrumRecord& record,
                                  std::span<const float> spectrum, std::uint64_t hash,
                                  AppendOutcome& outcome) {
  outcome.failed |= target.day.month == 0 || target.day.day == 0 ? 1 : 0;
  assert(daily_ != nullptr && daily_->locks > 0);  // Lock came first
  if (daily_ == nullptr || daily_->locks == 0) {
    outcome.failed = ReportNotOpened(target.name);
    return;
  }
  assert(std::find(daily_->names.begin(), daily_->names.end(), target.name) != daily_->names.end());
  OpenDaily& daily = *daily_;
  if (!daily.current && writer_.ReadUnderLock(daily, outcome) != 0) {
    outcome.failed = ReportWriteFailure(target.name, errno);
    return;
  }
  if (CheckDailyFile(target.name, daily.header, daily.size, spectrum.size()) != 0) {
    outcome.failed = 1;
    return;
  }
  if (const int skipped = writer_.Skip(daily, record, spectrum, hash, outcome); skipped != 0) {
    daily.current = daily.current && skipped > 0;
    return;
  }
  if (AppendEntry(target.name, daily.file, daily.header, daily.size, record, spectrum) != 0) {
    outcome.failed = 1;
    daily.current = false;  // read again before the next append
    return;
  }
  const std::int32_t place = daily.header.recordCount;
  ++daily.header.recordCount;
  daily.size = DailyEntryOffset(daily.header.pixelCount, daily.header.recordCount);
  outcome.fate = EntryFate::kAppended;
  try {
    daily.index->Add(hash, place, daily.header.recordCount, daily.size);
  } catch (...) {
    daily.index->Forget();  // built again when it is needed
  }
}

void DailyWriter::LetGo(const std::string& name) {
  Use use(*this);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    use.daily = FindByName(lock, name);
  }
  assert(use.daily != nullptr && use.daily->locks > 0);  // Lock came first
  if (use.daily == nullptr || use.daily->locks == 0) {
    return;  // nothing held for that name
  }
  OpenDaily& daily = *use.daily;
  if (--daily.locks > 0) {
    return;  // another name of the file is in a stretch of appends
  }
  daily.current = false;
  if (Unlock(daily.file) != 0) {
    NoteLateFailure(daily.name, errno);
    use.forget = true;  // closing it lets go of the lock
  }
}

int DailyWriter::CloseAll() {
  OpenList closing;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    byName_.clear();
    closing.splice(closing.end(), open_);
  }
  Close(closing);
  return TellLateFailures();
}

}  // namespace brisel
