/*
 * Gives the same answers as the POSIX side from Windows handles: a path is opened, asked through
 * the handle, and the handle closed again. StatusOf fills the status both for a path and for a
 * file opened to be read, so the two agree. System errors are turned into errno, which is what
 * callers look at. Times are moved from the system's scale to nanoseconds since 1970 by one
 * function, the wall clock's included, so they can be compared.
 */
#include <cerrno>
#include <vector>

#include "platform/file_status.h"
#include "platform/support_windows.h"

namespace brisel {

namespace {

// FILETIME counts 100 ns from 1601-01-01; FileStatus counts ns from 1970-01-01.
constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;

// The epoch is taken off before the scaling, which keeps the product in range for present dates: a
// count of 116'444'736'000'000'001 gives 100 ns.
std::int64_t Nanoseconds(std::int64_t fileTime) { return (fileTime - kEpochDifference) * 100; }

// The status of the open `handle`. Returns 0, or 1 with errno set.
int StatusOf(HANDLE handle, FileStatus& status) {
  // Two queries are needed: the first has the size and the file index, the second the change time,
  // which the first lacks.
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  const bool known = ::GetFileInformationByHandle(handle, &information) &&
                     ::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times);
  if (!known) {
    SetErrnoFromLastError();
    return 1;
  }
  status.kind = KindOfHandle(handle);
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // make 4'294'967'301.
  status.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  status.modifiedNs = Nanoseconds(times.LastWriteTime.QuadPart);
  status.changedNs = Nanoseconds(times.ChangeTime.QuadPart);
  status.inode =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return 0;
}

}  // namespace

int QueryFileStatus(const std::string& path, FileStatus& status) {
  // Opened for its attributes only, which follows links and reads nothing; a directory opens
  // only with backup semantics.
  const HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 1;
  }
  const int result = StatusOf(handle, status);
  ::CloseHandle(handle);
  return result;
}

std::int64_t ReadFileHead(const std::string& path, void* head, std::size_t size,
                          FileStatus& status) {
  FileDescriptor file;
  if (OpenRegularDescriptor(path, file) != 0 || StatusOf(HandleOf(file), status) != 0) {
    return -1;
  }
  int error = 0;
  // The second buffer is unused. Failure is told through `error`, not through the count.
  const std::int64_t count = ReadInto(file, head, size, nullptr, 0, error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return count;
}

int ListDirectoryWithStatus(const std::string& path, const StatusListingVisitor& visit) {
  // The system has no query relative to an open directory: the joined path serves.
  const EntryStatusQuery status = [&path](const char* name, FileStatus& filled) {
    return QueryFileStatus(path + "/" + name, filled);
  };
  // The query refers to `path` and lives in this call, so a visitor must not keep it for later.
  return ListDirectory(path, [&](const char* name, PathKind hint) { visit(name, hint, status); });
}

std::int64_t WallClockNs() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return Nanoseconds(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
}

int CanonicalPath(const std::string& path, std::string& canonical) {
  const HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 1;
  }
  std::vector<wchar_t> name(MAX_PATH);
  DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED);
  // With too small a buffer the call returns the size it needs instead of the length written, so a
  // result not below the buffer's size means asking again.
  if (length >= name.size()) {
    name.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED);
  }
  // Taken before CloseHandle, which may replace the last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  // The second answer can still be too long if the path grew between the calls.
  if (length == 0 || length >= name.size()) {
    errno = ErrnoOfSystemError(error);
    return 1;
  }
  std::wstring text(name.data(), length);
  // The name comes with the long-path prefix, which the program's own paths never carry.
  if (text.rfind(L"\\\\?\\", 0) == 0) {
    text.erase(0, 4);
  }
  canonical = NarrowName(text.c_str(), nullptr);
  return canonical.empty() ? 1 : 0;
}

int FlushToDisk(const std::string& path) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  const HANDLE handle = OpenPath(path, GENERIC_WRITE, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 1;
  }
  const bool flushed = ::FlushFileBuffers(handle);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!flushed) {
    errno = ErrnoOfSystemError(error);
    return 1;
  }
  return 0;
}

}  // namespace brisel
