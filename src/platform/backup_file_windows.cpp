#include <algorithm>
#include <vector>

#include "platform/backup_file.h"
#include "platform/platform_common.h"
#include "platform/support_windows.h"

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
  // Of the permissions, Windows keeps only the read-only attribute with the file; the rest
  // comes from the directory, which is the source's own for a copy beside it.
  const DWORD attributes = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                               ? FILE_ATTRIBUTE_READONLY
                               : FILE_ATTRIBUTE_NORMAL;
  std::wstring name;
  UpdateFile temporary;
  if (CreateHiddenBeside(path, name, temporary) != 0) {
    return BackupResult::kFailed;
  }
  bool written = CopyBytes(source, length, temporary) == 0 &&
                 ::FlushFileBuffers(HandleOf(temporary)) &&
                 SetAttributesOf(temporary, attributes) == 0;
  if (CloseUpdated(temporary) != 0) {
    written = false;
  }
  BackupResult result = BackupResult::kFailed;
  if (written) {
    // A rename within the directory; there is no flushing a directory on Windows, and
    // MOVEFILE_WRITE_THROUGH is the nearest to it that the system offers.
    const std::wstring target = WidePath(path);
    if (!target.empty() && ::MoveFileExW(name.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return BackupResult::kCreated;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      result = BackupResult::kExists;
    }
  }
  ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot go
  ::DeleteFileW(name.c_str());
  return result;
}
