#include "platform/backup_file.h"

#include <cerrno>
#include <cstdint>

#include "platform/files.h"
#include "platform/hidden_file.h"
#include "platform/platform_common.h"

namespace brisel {

BackupResult CopyToNewFile(const UpdateFile& source, std::int64_t length, const std::string& path) {
  EntryStatus existing{};
  if (QueryEntry(path, existing) == 0) {  // anything of that name, a link included
    return BackupResult::kExists;
  }
  std::uint32_t permissions = 0;
  if (length < 0) {
    errno = EINVAL;
    return BackupResult::kFailed;
  }
  if (PermissionsOf(source, permissions) != 0) {
    return BackupResult::kFailed;
  }
  const NewFileOutcome created = CreateUnderHiddenName(
      path, [&](const UpdateFile& copy) { return CopyBytes(source, length, copy); }, permissions,
      true);
  switch (created.result) {
    case NewFileResult::kCreated:
      return BackupResult::kCreated;
    case NewFileResult::kExists:
      return BackupResult::kExists;
    case NewFileResult::kFailed:
      break;
  }
  return BackupResult::kFailed;
}

}  // namespace brisel
