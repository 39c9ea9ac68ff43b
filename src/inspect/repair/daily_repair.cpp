#include "inspect/repair/daily_repair.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/repair/daily_duplicates.h"
#include "platform/backup_file.h"
#include "platform/hidden_file.h"
#include "platform/update_file.h"
#include "record/daily_reader.h"

namespace brisel {

namespace {

// A daily file opened for a change in place, under its exclusive lock.
struct Rewrite {
  std::string path;
  std::string backup;  // path + ".bak"
  UpdateFile file;
  DailyFileState state{};
  bool entriesMoved = false;   // the entries are no longer where they were
  bool headerChanged = false;  // the header no longer holds what it held
  bool failureTold = false;    // a failure was told that did not stop the change
};

// ": <the system's reason>" for an errno value, or "" when the failure left none.
std::string Reason(int error) { return error == 0 ? "" : std::string(": ") + std::strerror(error); }

constexpr std::int64_t kCompareChunk = std::int64_t{1} << 20;

// True when the file `other` holds exactly the `length` bytes of the open `file`.
[[nodiscard]] bool HoldsTheSameBytes(const UpdateFile& file, std::int64_t length,
                                     const std::string& other) {
  FileDescriptor copy;
  std::int64_t copyLength = 0;
  if (OpenRegularDescriptor(other, copy) != 0 || FileLength(copy, copyLength) != 0 ||
      copyLength != length) {
    return false;
  }
  std::vector<char> mine(static_cast<std::size_t>(std::min(length, kCompareChunk)));
  std::vector<char> theirs(mine.size());
  for (std::int64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min(length - done, kCompareChunk));
    if (ReadAt(file, mine.data(), size, done) != static_cast<std::int64_t>(size) ||
        ReadAt(copy, theirs.data(), size, done) != static_cast<std::int64_t>(size) ||
        std::memcmp(mine.data(), theirs.data(), size) != 0) {
      return false;
    }
    done += static_cast<std::int64_t>(size);
  }
  return true;
}

// Puts the bytes of the copy back over the file, which a failed step left with moved entries,
// so that no counted entry stays changed. Returns 0 when the file is as it was.
[[nodiscard]] int PutCopyBack(const Rewrite& rewrite) {
  UpdateFile copy;
  return OpenForReading(rewrite.backup, copy) == 0 &&
                 CopyBytes(copy, rewrite.state.length, rewrite.file) == 0 &&
                 TruncateFile(rewrite.file, rewrite.state.length) == 0
             ? 0
             : 1;
}

// A step after the backup failed (`error` its errno value, or 0). A file whose entries were
// moved already is put back as it was from its copy where that can be done.
[[nodiscard]] int ReportFailedStep(const Rewrite& rewrite, const char* what, int error) {
  const bool asItWas =
      (!rewrite.entriesMoved && !rewrite.headerChanged) || PutCopyBack(rewrite) == 0;
  Tell(rewrite.path, what + Reason(error) + "; " +
                         (asItWas ? "the file is as it was" : "the file may be changed") +
                         ", its copy is in " + rewrite.backup);
  return 1;
}

// Opens the file for update, reads its state and refuses a file that is not a daily file.
// Under the lock, the hidden partial copies that killed runs left beside it go. Returns 0 when
// the change may go on, else the status of the run.
[[nodiscard]] int OpenForRewrite(const std::string& path, bool force, const char* change,
                                 Rewrite& rewrite) {
  rewrite.path = path;
  rewrite.backup = path + ".bak";
  if (QueryPath(path) == PathKind::kOther) {
    Tell(path, "is not a regular file, so not a daily file");
    return 2;
  }
  errno = 0;
  const UpdateOpen opened = OpenForUpdate(path, rewrite.file);
  const int error = errno;
  if (opened == UpdateOpen::kMissing) {
    Tell(path, "no such file");
    return 2;
  }
  if (opened != UpdateOpen::kOpened) {
    Tell(path, "cannot open this file for update: " +
                   ReasonText(error, "it is not a regular file, or its lock cannot be had"));
    return 2;
  }
  std::string notDaily;
  errno = 0;
  if (ReadDailyState(rewrite.file, rewrite.state) != 0 ||
      JudgeDailyFile(rewrite.file, rewrite.state, force, notDaily) != 0) {
    Tell(path, "cannot read this file: " + ReasonText(errno, "the file ended early"));
    return 2;
  }
  if (!notDaily.empty()) {
    Tell(path, NotDailyText(notDaily) + ": cannot be " + change + ", left as it is");
    return 1;
  }
  const StaleTemporaries stale = RemoveStaleTemporaries(rewrite.backup);
  if (stale.failed > 0) {
    // The change goes on; the status tells the failure.
    Tell(path, "the temporary " + stale.left + " that an earlier run left cannot be removed" +
                   Reason(stale.error));
    rewrite.failureTold = true;
  }
  return 0;
}

// The backup a former run left: what it is, and what to do before this change can be made.
void ReportExistingBackup(const Rewrite& rewrite) {
  const std::string& path = rewrite.path;
  const std::string& backup = rewrite.backup;
  if (HoldsTheSameBytes(rewrite.file, rewrite.state.length, rewrite.backup)) {
    Tell(path, backup +
                   " exists already and holds the same bytes as the file (a run stopped before it "
                   "changed anything left it): remove " +
                   backup + " and run again; the file is left as it is");
    return;
  }
  Tell(path, backup +
                 " exists already: an earlier repair or removal of duplicates kept the file's "
                 "former bytes there, or was stopped after it did; if the file is not as it should "
                 "be, put the copy back (mv " +
                 backup + " " + path + "), else remove " + backup +
                 "; then run again; the file is left as it is");
}

// Copies the whole file to its backup, on disk before anything changes, so that no later step
// can lose a byte of the original. Returns 0 when the copy is in place.
[[nodiscard]] int KeepBackup(Rewrite& rewrite) {
  errno = 0;
  const NewFileOutcome copied = CopyToNewFile(rewrite.file, rewrite.state.length, rewrite.backup);
  if (copied.result == NewFileResult::kCreated) {
    if (!copied.temporaryLeft.empty()) {
      Tell(rewrite.path, "the copy's temporary " + copied.temporaryLeft + " cannot be removed" +
                             Reason(copied.temporaryError) + "; a later run removes it");
      rewrite.failureTold = true;
    }
    if (copied.closeError != 0) {
      // The copy was flushed to disk before: what it holds is there, and the change goes on.
      Tell(rewrite.path, "the copy " + rewrite.backup + " is on disk, but its last close failed" +
                             Reason(copied.closeError));
      rewrite.failureTold = true;
    }
    return 0;
  }
  if (copied.result == NewFileResult::kExists) {
    ReportExistingBackup(rewrite);
  } else {
    Tell(rewrite.path,
         "cannot write the copy " + rewrite.backup + Reason(errno) + "; the file is left as it is");
  }
  return 1;
}

// Sets the header's count to `entries` and cuts the file after them. Count first, cut second:
// the count never covers more than the entries already there, so an interruption between the
// two leaves a file that only has a tail. A failure puts the original header back.
[[nodiscard]] int SetCountAndCut(Rewrite& rewrite, std::int64_t entries) {
  const DailyFileHeader original = rewrite.state.header;
  const DailyFileHeader changed{static_cast<std::int32_t>(entries), original.pixelCount};
  const std::int64_t end =
      static_cast<std::int64_t>(DAILY_HEADER_SIZE) + entries * DailyEntrySize(original.pixelCount);
  errno = 0;
  if (WriteAt(rewrite.file, &changed, sizeof changed, 0) != 0) {
    const int error = errno;
    // The failed write may have written part of it; when putting it back fails too, the
    // report puts the copy back.
    rewrite.headerChanged = WriteAt(rewrite.file, &original, sizeof original, 0) != 0;
    return ReportFailedStep(rewrite, "cannot write the header", error);
  }
  if (rewrite.state.length > end && TruncateFile(rewrite.file, end) != 0) {
    const int error = errno;
    rewrite.headerChanged = WriteAt(rewrite.file, &original, sizeof original, 0) != 0;
    return ReportFailedStep(rewrite, "cannot cut the tail", error);
  }
  return 0;
}

[[nodiscard]] int CloseRewritten(Rewrite& rewrite) {
  errno = 0;
  if (CloseUpdated(rewrite.file) != 0) {
    Tell(rewrite.path,
         "closing the changed file failed" + Reason(errno) + "; its copy is in " + rewrite.backup);
    return 1;
  }
  return 0;
}

// Moves the entries that are not duplicates together at the front, in order. Returns 0, or 1
// when a read or write fails (the original is in the backup).
[[nodiscard]] int MoveKeptEntries(Rewrite& rewrite, const std::vector<DuplicateEntry>& duplicates) {
  const std::int64_t size = DailyEntrySize(rewrite.state.header.pixelCount);
  std::vector<char> entry(static_cast<std::size_t>(size));
  std::size_t next = 0;
  std::int64_t kept = 0;
  for (std::int64_t index = 0; index < rewrite.state.completeEntries; ++index) {
    if (next < duplicates.size() && duplicates[next].index == index) {
      ++next;
      continue;
    }
    if (kept != index) {
      rewrite.entriesMoved = true;
      errno = 0;
      const std::int64_t from = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + index * size;
      const std::int64_t to = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + kept * size;
      if (ReadAt(rewrite.file, entry.data(), entry.size(), from) != size ||
          WriteAt(rewrite.file, entry.data(), entry.size(), to) != 0) {
        return ReportFailedStep(rewrite, ("cannot move entry " + std::to_string(index)).c_str(),
                                errno);
      }
    }
    ++kept;
  }
  return 0;
}

}  // namespace

int RepairDailyFile(const std::string& path, bool force) {
  Rewrite rewrite;
  if (const int refused = OpenForRewrite(path, force, "repaired", rewrite); refused != 0) {
    return refused;
  }
  const DailyFileState& state = rewrite.state;
  if (state.condition == DailyCondition::kConsistent) {
    std::printf("%s: consistent, nothing to repair\n", path.c_str());
    return 0;
  }
  if (state.completeEntries > std::numeric_limits<std::int32_t>::max()) {
    Tell(path, "holds more entries than a header can count, left as it is");
    return 1;
  }
  if (KeepBackup(rewrite) != 0 || SetCountAndCut(rewrite, state.completeEntries) != 0 ||
      CloseRewritten(rewrite) != 0) {
    return 1;
  }
  const std::int64_t end = static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                           state.completeEntries * DailyEntrySize(state.header.pixelCount);
  std::printf(
      "%s: repaired: recordCount %d -> %lld, length %lld -> %lld (%lld bytes cut); the "
      "original is kept in %s\n",
      path.c_str(), state.header.recordCount, static_cast<long long>(state.completeEntries),
      static_cast<long long>(state.length), static_cast<long long>(end),
      static_cast<long long>(state.length - end), rewrite.backup.c_str());
  return rewrite.failureTold ? 1 : 0;
}

int RemoveDuplicateEntries(const std::string& path, bool force) {
  Rewrite rewrite;
  if (const int refused = OpenForRewrite(path, force, "changed", rewrite); refused != 0) {
    return refused;
  }
  const DailyFileState& state = rewrite.state;
  if (state.condition != DailyCondition::kConsistent) {
    Tell(path, StateText(state) + "; repair it first, it is left as it is");
    return 1;
  }
  std::vector<DuplicateEntry> duplicates;
  if (FindDuplicates(rewrite.file, state, duplicates) != 0) {
    Tell(path, "cannot read this file: " + ReasonText(errno, "the file ended early"));
    return 2;
  }
  if (duplicates.empty()) {
    std::printf("%s: no duplicate entries, nothing to remove\n", path.c_str());
    return 0;
  }
  const std::int64_t kept = state.completeEntries - static_cast<std::int64_t>(duplicates.size());
  if (KeepBackup(rewrite) != 0 || MoveKeptEntries(rewrite, duplicates) != 0 ||
      SetCountAndCut(rewrite, kept) != 0 || CloseRewritten(rewrite) != 0) {
    return 1;
  }
  const std::int64_t end =
      static_cast<std::int64_t>(DAILY_HEADER_SIZE) + kept * DailyEntrySize(state.header.pixelCount);
  std::printf(
      "%s: removed %lld duplicate %s: recordCount %d -> %lld, length %lld -> %lld; the original "
      "is kept in %s\n",
      path.c_str(), static_cast<long long>(duplicates.size()),
      duplicates.size() == 1 ? "entry" : "entries", state.header.recordCount,
      static_cast<long long>(kept), static_cast<long long>(state.length),
      static_cast<long long>(end), rewrite.backup.c_str());
  return rewrite.failureTold ? 1 : 0;
}

}  // namespace brisel
