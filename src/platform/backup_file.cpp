#include "platform/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/hidden_file.h"
#include "platform/platform_common.h"

namespace brisel {

namespace {

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

BackupResult CopyToNewFile(const UpdateFile& source, std::int64_t length, const std::string& path) {
  if (Exists(path)) {
    return BackupResult::kExists;
  }
  struct stat status {};
  if (length < 0 || ::fstat(source.Descriptor(), &status) != 0) {
    return BackupResult::kFailed;
  }
  const NewFileOutcome created = CreateUnderHiddenName(
      path, [&](const UpdateFile& copy) { return CopyBytes(source, length, copy); },
      static_cast<std::uint32_t>(status.st_mode & 0777), true);
  switch (created.result) {
    case NewFileResult::kCreated:
      return BackupResult::kCreated;
    case NewFileResult::kExists:
      return BackupResult::kExists;
    default:
      return BackupResult::kFailed;
  }
}

}  // namespace brisel
