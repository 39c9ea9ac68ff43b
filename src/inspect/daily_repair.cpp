#include "inspect/daily_repair.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "inspect/daily_listing.h"
#include "platform/backup_file.h"
#include "platform/update_file.h"
#include "record/daily_reader.h"
#include "record/daily_writer.h"

namespace {

int ReportUnchanged(const std::string& path, const std::string& backup, const char* what) {
  std::fprintf(stderr, "Brisel_Inspect: %s: %s; the file is as it was, its copy is in %s\n",
               path.c_str(), what, backup.c_str());
  return 1;
}

int RefuseBackup(const std::string& path, const std::string& backup, BackupResult result) {
  if (result == BackupResult::kExists) {
    std::fprintf(stderr,
                 "Brisel_Inspect: %s: %s exists already; move it away to repair the file, "
                 "which is left as it is\n",
                 path.c_str(), backup.c_str());
  } else {
    std::fprintf(stderr,
                 "Brisel_Inspect: %s: cannot write the copy %s; the file is left as it is\n",
                 path.c_str(), backup.c_str());
  }
  return 1;
}

}  // namespace

int RepairDailyFile(const std::string& path) {
  UpdateFile file;
  const UpdateOpen opened = OpenForUpdate(path, file);
  if (opened == UpdateOpen::kMissing) {
    std::fprintf(stderr, "Brisel_Inspect: %s: no such file\n", path.c_str());
    return 2;
  }
  if (opened != UpdateOpen::kOpened) {
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot open this file for update\n", path.c_str());
    return 2;
  }
  DailyFileState state{};
  if (ReadDailyState(file, state) != 0) {
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot read this file\n", path.c_str());
    return 2;
  }
  if (ConditionOf(state) == DailyCondition::kConsistent) {
    std::printf("%s: consistent, nothing to repair\n", path.c_str());
    return 0;
  }
  if (!HasUsableHeader(state)) {
    std::fprintf(stderr, "Brisel_Inspect: %s: %s: cannot be repaired, left as it is\n",
                 path.c_str(), StateText(state).c_str());
    return 1;
  }
  if (state.completeEntries > std::numeric_limits<std::int32_t>::max()) {
    std::fprintf(stderr,
                 "Brisel_Inspect: %s: holds more entries than a header can count, left as it is\n",
                 path.c_str());
    return 1;
  }

  // The copy comes first and is on disk before the file changes, so that no step below can
  // lose a byte of the original.
  const std::string backup = path + ".bak";
  const BackupResult copied = CopyToNewFile(file, state.length, backup);
  if (copied != BackupResult::kCreated) {
    return RefuseBackup(path, backup, copied);
  }
  const DailyFileHeader original = state.header;
  const DailyFileHeader repaired{static_cast<std::int32_t>(state.completeEntries),
                                 original.pixelCount};
  const std::int64_t end = static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                           state.completeEntries * DailyEntrySize(original.pixelCount);
  // Count first, cut second: the count never covers more than the entries already there, so an
  // interruption between the two leaves a file that only has a tail.
  if (WriteAt(file, &repaired, sizeof repaired, 0) != 0) {
    WriteAt(file, &original, sizeof original, 0);
    return ReportUnchanged(path, backup, "cannot write the header");
  }
  if (state.length > end && TruncateFile(file, end) != 0) {
    WriteAt(file, &original, sizeof original, 0);
    return ReportUnchanged(path, backup, "cannot cut the tail");
  }
  if (CloseUpdated(file) != 0) {
    std::fprintf(stderr,
                 "Brisel_Inspect: %s: closing the repaired file failed; its copy is in %s\n",
                 path.c_str(), backup.c_str());
    return 1;
  }
  std::printf(
      "%s: repaired: recordCount %d -> %d, length %lld -> %lld (%lld bytes cut); the "
      "original is kept in %s\n",
      path.c_str(), original.recordCount, repaired.recordCount,
      static_cast<long long>(state.length), static_cast<long long>(end),
      static_cast<long long>(state.length - end), backup.c_str());
  return 0;
}
