#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/support_windows.h"

namespace brisel {

namespace {

constexpr std::size_t kReadChunk = std::size_t{1} << 30;  // a ReadFile takes a 32-bit count

// Opens `path` for reading when it is a regular file. Its status is asked first, through a
// handle that reads nothing, so that no device or pipe is ever opened for reading; the second
// check closes the gap in which the path could be replaced by one.
HANDLE OpenRegularHandle(const std::string& path) {
  const PathKind kind = QueryPath(path);  // sets errno when the path cannot be asked
  if (kind != PathKind::kRegular) {
    if (kind != PathKind::kMissing) {
      errno = kind == PathKind::kDirectory ? EISDIR : EINVAL;
    }
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = OpenPath(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return INVALID_HANDLE_VALUE;
  }
  if (KindOfHandle(handle) != PathKind::kRegular) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Reads from the current position until `data` is full or the file ends; a failed read sets
// `error` to its errno value and ends the reading.
std::int64_t ReadPart(HANDLE handle, char* data, std::size_t size, int& error) {
  std::int64_t total = 0;
  while (size > 0) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(size, kReadChunk));
    if (!::ReadFile(handle, data, wanted, &count, nullptr)) {
      error = ErrnoOfSystemError(::GetLastError());
      break;
    }
    if (count == 0) {
      break;
    }
    total += count;
    data += count;
    size -= count;
  }
  return total;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      // As in the destructor: a close whose result counts goes through CloseUpdated.
      [[maybe_unused]] const int closed = CloseDescriptor(fd_);
    }
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    // A descriptor left to go out of scope was only read from, or its writing failed already;
    // a close whose result counts goes through CloseUpdated.
    [[maybe_unused]] const int closed = CloseDescriptor(fd_);
  }
}

PathKind QueryPath(const std::string& path) {
  // Opened for its attributes only, which follows links and reads nothing; a directory opens
  // only with backup semantics.
  const HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return PathKind::kMissing;
  }
  const PathKind kind = KindOfHandle(handle);
  ::CloseHandle(handle);
  return kind;
}

int QueryEntry(const std::string& path, EntryStatus& status) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (wide.empty()) {
    errno = EINVAL;  // not a name in the code page of the arguments
    return 1;
  }
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    SetErrnoFromLastError();
    return 1;
  }
  status.names = 1;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    status.kind = PathKind::kOther;
    return 0;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = PathKind::kDirectory;
    return 0;
  }
  status.kind = PathKind::kRegular;
  const HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &information)) {
    status.names = information.nNumberOfLinks;
  }
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
  }
  return 0;
}

int QueryDirectoryId(const std::string& path, DirectoryId& id) {
  const HANDLE handle = OpenPath(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 1;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL known = ::GetFileInformationByHandle(handle, &information);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!known) {
    errno = ErrnoOfSystemError(error);
    return 1;
  }
  id = {information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  return 0;
}

int OpenRegularDescriptor(const std::string& path, FileDescriptor& file) {
  const HANDLE handle = OpenRegularHandle(path);
  if (handle == INVALID_HANDLE_VALUE) {
    return 1;
  }
  if (AdoptHandle(handle, _O_RDONLY, file) != 0) {
    errno = EMFILE;  // the C runtime's table of descriptors is full
    return 1;
  }
  return 0;
}

int OpenRegularFile(const std::string& path, OpenedFile& opened, FoundAs) {
  // The status is asked first whatever the caller found: a link put there since is followed.
  FileDescriptor file;
  std::int64_t length = 0;
  BY_HANDLE_FILE_INFORMATION information{};
  if (OpenRegularDescriptor(path, file) != 0 || FileLength(file, length) != 0) {
    return 1;
  }
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) {
    SetErrnoFromLastError();
    return 1;
  }
  opened.file = std::move(file);
  opened.length = length;
  opened.names = information.nNumberOfLinks;
  return 0;
}

int FileLength(const FileDescriptor& file, std::int64_t& length) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(file), &size)) {
    SetErrnoFromLastError();
    return 1;
  }
  length = static_cast<std::int64_t>(size.QuadPart);
  return 0;
}

std::int64_t ReadInto(const FileDescriptor& file, void* first, std::size_t firstSize, void* second,
                      std::size_t secondSize, int& error) {
  error = 0;
  const HANDLE handle = HandleOf(file);
  const std::int64_t firstRead = ReadPart(handle, static_cast<char*>(first), firstSize, error);
  if (firstRead < static_cast<std::int64_t>(firstSize)) {
    return firstRead;
  }
  return firstRead + ReadPart(handle, static_cast<char*>(second), secondSize, error);
}

int ListDirectory(const std::string& path, const std::function<void(const char* name)>& visit) {
  return ListDirectory(path, [&](const char* name, PathKind) { visit(name); });
}

int ListDirectory(const std::string& path, const EntryKindVisitor& visit) {
  std::wstring pattern = WidePath(path);
  if (pattern.empty()) {
    errno = EINVAL;
    return 1;
  }
  if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // Only the root of a drive can hold nothing at all, not even "." and "..".
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && QueryPath(path) == PathKind::kDirectory) {
      return 0;
    }
    errno = ErrnoOfSystemError(error);
    return 1;
  }
  int result = 0;
  for (;;) {
    // A link or other reparse point says nothing of what it leads to.
    PathKind hint = PathKind::kMissing;
    const DWORD attributes = entry.dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0) {
      hint =
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kRegular;
    }
    visit(NarrowName(entry.cFileName, entry.cAlternateFileName).c_str(), hint);
    if (!::FindNextFileW(find, &entry)) {
      const DWORD error = ::GetLastError();
      result = error == ERROR_NO_MORE_FILES ? 0 : 1;
      if (result != 0) {
        errno = ErrnoOfSystemError(error);
      }
      break;
    }
  }
  ::FindClose(find);
  return result;
}

int MakeDirectory(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) {
    errno = EINVAL;
    return 1;
  }
  if (::CreateDirectoryW(wide.c_str(), nullptr)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS && QueryPath(path) == PathKind::kDirectory) {
    return 0;
  }
  errno = ErrnoOfSystemError(error);
  return 1;
}

}  // namespace brisel
