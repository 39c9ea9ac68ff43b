#include <cstdint>

#include "platform/backup_file.h"
#include "platform/hidden_file.h"
#include "platform/platform_common.h"
#include "platform/support_windows.h"

namespace brisel {

namespace {

// Anything of that name, a link included (its target is not asked).
bool Exists(const std::string& path) {
  const std::wstring wide = WidePath(path);
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

BackupResult CopyToNewFile(const UpdateFile& source, std::int64_t length, const std::string& path) {
  if (Exists(path)) {
    return BackupResult::kExists;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (length < 0 || !::GetFileInformationByHandle(HandleOf(source), &information)) {
    return BackupResult::kFailed;
  }
  const std::uint32_t permissions =
      (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  const NewFileOutcome created = CreateUnderHiddenName(
      path, [&](const UpdateFile& copy) { return CopyBytes(source, length, copy); }, permissions,
      true);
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
