#include "record/daily_writer.h"

#include <cassert>
#include <cerrno>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/hidden_file.h"
#include "platform/system_reason.h"
#include "record/daily_reader.h"

namespace brisel {

// A daily file held open, under its exclusive lock, between appends.
struct DailyWriter::OpenDaily {
  std::string name;  // the name it was opened by, for messages
  UpdateFile file;
  FileIdentity identity{};
  DailyFileHeader header{};  // as the file holds it now
  std::int64_t size = 0;     // the file's length now
  EntryIndex* index = nullptr;
  bool inUse = false;              // a thread is appending to it
  std::vector<std::string> names;  // its names in byName_
  OpenList::iterator place;        // where it stands in open_
};

namespace {

// What came of opening a daily file for an append (as an int, the result of the steps).
enum class Opened { kReady = 0, kFailed = 1, kStopped = 2 };

int ReportIncompatiblePixels() {
  ReportPrintf("[Tarvik] Incompatible number of pixels between the input and the output files");
  return 1;
}

int ReportNotOpened(const std::string& name) {
  ReportPrintf("[Tarvik] Impossible to open output file %s\n", name.c_str());
  return 1;
}

// The write failure message, then the system's reason for `error`.
int ReportWriteFailure(const std::string& name, int error) {
  ReportPrintf("[Tarvik] Impossible to write output file %s\n", name.c_str());
  PrintSystemReason(name, error);
  return 1;
}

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
  ReportNotOpened(target.name);
  PrintSystemReason(target.name, error);
  return 1;
}

// Puts the file back as it was before the append: its old length and its old header. Both
// results are left unchecked on purpose: this runs only after a write already failed and was
// reported, and whatever part of the restore fails, the header still counts only complete
// entries (an entry is written before the header that counts it); bytes left beyond them are
// dropped by the next append.
void RestoreFile(const UpdateFile& file, std::int64_t end, const DailyFileHeader& header) {
  [[maybe_unused]] const int cut = TruncateFile(file, end);
  [[maybe_unused]] const int restored = WriteAt(file, &header, sizeof header, 0);
}

// Appends at `end`, the end of the counted entries: entry first, then the header that counts
// it, then the cut that drops any tail an interrupted append left. A reader that trusts the
// header therefore never sees an entry that is not complete, and a run killed at any moment
// leaves at most this one entry uncounted. The file stays open.
int WriteEntry(const std::string& name, const UpdateFile& file, const DailyFileHeader& header,
               std::int64_t end, std::int64_t size, const SpectrumRecord& record,
               std::span<const float> spectrum) {
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  const DailyFileHeader counted{header.recordCount + 1, header.pixelCount};
  if (WriteAt(file, &record, sizeof record, spectrum.data(), spectrum.size_bytes(), end) != 0 ||
      WriteAt(file, &counted, sizeof counted, 0) != 0 ||
      (size > end + entrySize && TruncateFile(file, end + entrySize) != 0)) {
    const int error = errno;
    RestoreFile(file, end, header);
    return ReportWriteFailure(name, error);
  }
  return 0;
}

// Refuses, with its message, a daily file that must not be appended to: another pixel count,
// a header that counts entries the file does not hold or leaves more than one uncounted, or a
// count with no room for one more. Returns 0 when the append may go on.
int CheckDailyFile(const std::string& name, const DailyFileHeader& header, std::int64_t size,
                   std::size_t pixels) {
  if (header.pixelCount < 0 || static_cast<std::size_t>(header.pixelCount) != pixels) {
    return ReportIncompatiblePixels();
  }
  const DailyFileState state = DailyStateOf(header, size);
  if (state.condition == DailyCondition::kDamaged) {
    ReportPrintf(
        "[Tarvik] Output file %s is damaged: its header counts more entries than it holds\n",
        name.c_str());
    return 1;
  }
  // One uncounted entry is what a run killed between an entry and its header leaves: the next
  // append takes its place. More than that, the header undercounts.
  if (BytesBeyondCount(state) > DailyEntrySize(header.pixelCount)) {
    ReportPrintf(
        "[Tarvik] Output file %s is damaged: it holds more entries than its header counts\n",
        name.c_str());
    return 1;
  }
  if (header.recordCount == std::numeric_limits<std::int32_t>::max()) {
    ReportPrintf("[Tarvik] Impossible to write output file %s\n", name.c_str());
    return 1;  // the count has no room for one more
  }
  return 0;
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

SharedReason DailyWriter::DirectoryReason(const DailyTarget& target, int error) const {
  const std::string directory = YearDirectoryName(outputPath_, target.day.year);
  return SharedReason{directory + '\n' + std::to_string(error), directory, error, false};
}

// Once for the whole run, whichever directory: a file system without locks is one reason.
SharedReason DailyWriter::NoLocksReason(const DailyTarget& target, int error) const {
  return SharedReason{"no locks\n" + std::to_string(error),
                      YearDirectoryName(outputPath_, target.day.year), error, true};
}

DailyWriter::~DailyWriter() = default;

DailyWriter::OpenDaily* DailyWriter::Acquire(const std::string& name) {
  const auto found = byName_.find(name);
  if (found == byName_.end()) {
    return nullptr;
  }
  OpenDaily* const daily = found->second;
  assert(!daily->inUse);  // one append at a time for one name
  open_.splice(open_.begin(), open_, daily->place);
  daily->inUse = true;
  return daily;
}

DailyWriter::OpenDaily* DailyWriter::Share(const std::string& name, const FileIdentity& identity) {
  for (const std::unique_ptr<OpenDaily>& other : open_) {
    if (other->identity.SameFile(identity) && !other->inUse) {
      other->inUse = true;
      other->names.push_back(name);
      byName_[name] = other.get();
      return other.get();
    }
  }
  return nullptr;
}

DailyWriter::OpenDaily* DailyWriter::Adopt(const std::string& name, UpdateFile file,
                                           const FileIdentity& identity) {
  auto daily = std::make_unique<OpenDaily>();
  daily->name = name;
  daily->file = std::move(file);
  daily->identity = identity;
  daily->index = &indexes_[{identity.device, identity.inode}];
  daily->inUse = true;
  daily->names.push_back(name);
  OpenDaily* const adopted = daily.get();
  byName_[name] = adopted;
  open_.push_front(std::move(daily));
  adopted->place = open_.begin();
  return adopted;
}

void DailyWriter::Detach(OpenDaily* daily, Closing& closing) {
  for (const std::string& name : daily->names) {
    byName_.erase(name);
  }
  closing.push_back(std::move(*daily->place));
  open_.erase(daily->place);
}

void DailyWriter::DetachIdle(std::size_t keep, Closing& closing) {
  // The ones used longest ago go first.
  for (auto it = open_.end(); open_.size() > keep && it != open_.begin();) {
    --it;
    OpenDaily* const daily = it->get();
    if (!daily->inUse) {
      it = std::next(it);
      Detach(daily, closing);
    }
  }
}

int DailyWriter::CloseDetached(Closing& closing) {
  // A close failure after appends that went well is told with the messages of the entry at
  // hand. Closed without the lock held: closing takes a system call.
  int failed = 0;
  for (const std::unique_ptr<OpenDaily>& daily : closing) {
    if (CloseUpdated(daily->file) != 0) {
      failed |= ReportWriteFailure(daily->name, errno);
    }
  }
  closing.clear();
  return failed;
}

void DailyWriter::Release(OpenDaily* daily, bool keep) {
  Closing closing;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    daily->inUse = false;
    if (!keep || lockWaits_ > 0) {
      Detach(daily, closing);
    }
    DetachIdle(keptFiles_, closing);
  }
  CloseDetached(closing);
}

int DailyWriter::Lock(const DailyTarget& target, const UpdateFile& file, AppendOutcome& outcome) {
  LockTry locked = TryLock(file, true);
  int error = errno;
  if (locked == LockTry::kLocked) {
    return 0;
  }
  if (locked == LockTry::kBusy) {
    // Another process holds it. Waiting while holding other daily files could wait for ever on
    // a run that waits for one of those: every one no thread is using goes first, and while
    // the wait lasts no file is kept after its append.
    Closing closing;
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      ++lockWaits_;
      DetachIdle(0, closing);
    }
    outcome.failed |= CloseDetached(closing);
    const int waited = WaitForLock(file, true);
    error = errno;
    const std::lock_guard<std::mutex> guard(mutex_);
    --lockWaits_;
    if (waited == 0) {
      return 0;
    }
    if (error == EINTR) {
      return static_cast<int>(Opened::kStopped);  // the stop cut the wait: nothing to tell
    }
  }
  ReportNotOpened(target.name);
  outcome.reason = NoLocksReason(target, error);
  return static_cast<int>(Opened::kFailed);
}

int DailyWriter::OpenOrCreate(const DailyTarget& target, std::size_t pixels, UpdateFile& file,
                              AppendOutcome& outcome) {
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
    opened = OpenWithoutLock(target.name, file);
    if (opened == UpdateOpen::kMissing) {
      // Why the file could not be made tells more than its absence; it concerns the directory.
      outcome.reason = madeError != 0        ? DirectoryReason(target, madeError)
                       : created.lockRefused ? NoLocksReason(target, createError)
                                             : DirectoryReason(target, createError);
      ReportNotOpened(target.name);
      return static_cast<int>(Opened::kFailed);
    }
  }
  if (opened != UpdateOpen::kOpened) {
    const int error = errno;
    if (madeError != 0) {
      outcome.reason = DirectoryReason(target, madeError);  // the year path is no directory
      ReportNotOpened(target.name);
    } else {
      ReportNotUpdatable(target, pixels, error);
    }
    return static_cast<int>(Opened::kFailed);
  }
  return static_cast<int>(Opened::kReady);
}

int DailyWriter::Open(const DailyTarget& target, std::size_t pixels, OpenDaily*& daily,
                      AppendOutcome& outcome) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    daily = Acquire(target.name);
  }
  UpdateFile file;
  FileIdentity identity{};
  if (daily != nullptr) {
    return static_cast<int>(Opened::kReady);
  }
  if (const int opened = OpenOrCreate(target, pixels, file, outcome); opened != 0) {
    return opened;
  }
  if (QueryIdentity(file, identity) != 0) {
    ReportWriteFailure(target.name, errno);
    return static_cast<int>(Opened::kFailed);
  }
  {
    // The run holds this file already under another name (a link): the lock is the run's own,
    // and waiting for it would wait for ever.
    const std::lock_guard<std::mutex> guard(mutex_);
    // An entry of this file whose lock wait a stop cut was not written: no later one may be,
    // even once the lock is let go, or the file would no longer hold its entries in walk order.
    if (stopped_.count({identity.device, identity.inode}) != 0) {
      return static_cast<int>(Opened::kStopped);
    }
    if ((daily = Share(target.name, identity)) != nullptr) {
      return static_cast<int>(Opened::kReady);
    }
  }
  if (const int locked = Lock(target, file, outcome); locked != 0) {
    if (locked == static_cast<int>(Opened::kStopped)) {
      const std::lock_guard<std::mutex> guard(mutex_);
      stopped_.insert({identity.device, identity.inode});
    }
    return locked;
  }
  return Take(target.name, std::move(file), identity, daily);
}

int DailyWriter::Take(const std::string& name, UpdateFile file, const FileIdentity& identity,
                      OpenDaily*& daily) {
  // Under the lock no creation of this file can be under way: what a killed run left goes, at
  // the first open in this run (a listing of the directory, not to be made at every reopen).
  bool first = false;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    first = cleaned_.insert({identity.device, identity.inode}).second;
  }
  if (first) {
    RemoveStaleTemporaries(name, file);
  }
  DailyFileHeader header{};
  std::int64_t size = 0;
  if (ReadDailyHeader(file, header) != 0 || FileLength(file, size) != 0) {
    ReportWriteFailure(name, errno);
    return static_cast<int>(Opened::kFailed);
  }
  const std::lock_guard<std::mutex> guard(mutex_);
  daily = Adopt(name, std::move(file), identity);
  daily->header = header;
  daily->size = size;
  return static_cast<int>(Opened::kReady);
}

int DailyWriter::Skip(OpenDaily& daily, const SpectrumRecord& record,
                      std::span<const float> spectrum, std::uint64_t hash, AppendOutcome& outcome) {
  EntryIndex& index = *daily.index;
  EntryIndex::Match match = EntryIndex::Match::kNone;
  if ((!index.Describes(daily.identity, daily.header.recordCount, daily.size) &&
       index.Build(daily.file, daily.identity, daily.header, daily.size) != 0) ||
      index.Find(daily.file, daily.header.pixelCount, hash, record, std::as_bytes(spectrum),
                 match) != 0) {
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

AppendOutcome DailyWriter::Append(const DailyTarget& target, const SpectrumRecord& record,
                                  std::span<const float> spectrum, std::uint64_t hash) {
  AppendOutcome outcome;
  outcome.failed = target.day.month == 0 || target.day.day == 0 ? 1 : 0;
  OpenDaily* daily = nullptr;
  const auto opened = static_cast<Opened>(Open(target, spectrum.size(), daily, outcome));
  if (opened != Opened::kReady) {
    outcome.failed |= opened == Opened::kFailed ? 1 : 0;
    return outcome;
  }
  // Held under its lock since it was opened, the file still has the header and size read then.
  if (CheckDailyFile(target.name, daily->header, daily->size, spectrum.size()) != 0) {
    outcome.failed = 1;
    Release(daily, false);
    return outcome;
  }
  if (const int skipped = Skip(*daily, record, spectrum, hash, outcome); skipped != 0) {
    Release(daily, skipped > 0);
    return outcome;
  }
  const std::int64_t end = DailyEntryOffset(daily->header.pixelCount, daily->header.recordCount);
  const std::int64_t size = end + DailyEntrySize(daily->header.pixelCount);
  if (WriteEntry(target.name, daily->file, daily->header, end, daily->size, record, spectrum) !=
      0) {
    outcome.failed = 1;
    Release(daily, false);
    return outcome;
  }
  daily->index->Add(hash, daily->header.recordCount, daily->header.recordCount + 1, size);
  ++daily->header.recordCount;
  daily->size = size;
  outcome.fate = EntryFate::kAppended;
  Release(daily, true);
  return outcome;
}

int DailyWriter::CloseAll() {
  Closing closing;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    DetachIdle(0, closing);
  }
  return CloseDetached(closing);
}

}  // namespace brisel
