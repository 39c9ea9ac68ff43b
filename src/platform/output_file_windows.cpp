#include <cerrno>

#include "platform/output_file.h"
#include "platform/support_windows.h"
#include "platform/update_file.h"

namespace brisel {

namespace {

// The temporary leaves its hidden attribute behind before it takes the target's name, and
// goes under that name replacing what is there. MOVEFILE_WRITE_THROUGH is the nearest to
// flushing a directory that the system offers.
int PutInPlace(const std::wstring& name, const std::string& path) {
  const std::wstring target = WidePath(path);
  if (target.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return 1;
  }
  return ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                 ::MoveFileExW(name.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : 1;
}

ReplaceResult Failed(const std::wstring& name, int& error) {
  error = ErrnoOfSystemError(::GetLastError());
  if (!name.empty()) {
    ::DeleteFileW(name.c_str());
  }
  return ReplaceResult::kFailed;
}

}  // namespace

ReplaceResult ReplaceFileContent(const std::string& path, std::string_view bytes, int& error) {
  std::wstring name;
  FileDescriptor file;
  if (CreateHiddenBeside(path, name, file) != 0) {
    return Failed(std::wstring(), error);
  }
  // Opened without sharing, the temporary cannot be taken away while it is written.
  const bool written =
      WriteAt(file, bytes.data(), bytes.size(), 0) == 0 && ::FlushFileBuffers(HandleOf(file));
  if (CloseUpdated(file) != 0 || !written || PutInPlace(name, path) != 0) {
    if (::GetLastError() == ERROR_SUCCESS) {
      ::SetLastError(ERROR_WRITE_FAULT);
    }
    return Failed(name, error);
  }
  return ReplaceResult::kReplaced;
}

ReplaceResult ReplaceFileContentWith(const std::string& path,
                                     const std::function<int(const std::string&)>& fill,
                                     int& error) {
  std::wstring name;
  FileDescriptor file;
  if (CreateHiddenBeside(path, name, file) != 0) {
    return Failed(std::wstring(), error);
  }
  // The library opens the file by its name, which an unshared handle would refuse.
  if (CloseUpdated(file) != 0) {
    return Failed(name, error);
  }
  if (fill(NarrowName(name.c_str(), nullptr)) != 0) {
    ::DeleteFileW(name.c_str());
    return ReplaceResult::kFillFailed;
  }
  if (PutInPlace(name, path) != 0) {
    return Failed(name, error);
  }
  return ReplaceResult::kReplaced;
}

}  // namespace brisel
