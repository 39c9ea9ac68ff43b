#include "platform/backup_file.h"

#include <cerrno>
#include <cstdint>

#include "platform/files.h"
#include "platform/hidden_file.h"
#include "platform/platform_common.h"

namespace brisel {

NewFileOutcome CopyToNewFile(const UpdateFile& source, std::int64_t length,
                             const std::string& path) {
  NewFileOutcome refused;
  EntryStatus existing{};
  if (QueryEntry(path, existing) == 0) {  // anything of that name, a link included
    refused.result = NewFileResult::kExists;
    return refused;
  }
  std::uint32_t permissions = 0;
  if (length < 0) {
    errno = EINVAL;
    return refused;
  }
  if (PermissionsOf(source, permissions) != 0) {
    return refused;
  }
  return CreateUnderHiddenName(
      path, [&](const UpdateFile& copy) { return CopyBytes(source, length, copy); }, permissions,
      true);
}

}  // namespace brisel
