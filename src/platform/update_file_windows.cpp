#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/fault_harness.h"
#include "platform/platform_common.h"
#include "platform/support_windows.h"
#include "platform/update_file.h"

namespace brisel {

namespace {

constexpr std::size_t kIoChunk = std::size_t{1} << 30;  // a ReadFile or WriteFile takes 32 bits

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Opens the existing regular file `path` with `access`. Fills `file` on success; sets errno
// (ENOENT for a missing file) on failure.
int OpenRegular(const std::string& path, DWORD access, int descriptorFlags, UpdateFile& file) {
  const HANDLE handle = OpenPath(path, access, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 1;
  }
  UpdateFile opened;
  if (AdoptHandle(handle, descriptorFlags, opened) != 0) {
    errno = EMFILE;  // the C runtime's table of descriptors is full
    return 1;
  }
  if (KindOfHandle(handle) != PathKind::kRegular) {
    errno = EINVAL;
    return 1;
  }
  file = std::move(opened);
  return 0;
}

int WriteAllAt(const UpdateFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return 1;
  }
  const HANDLE handle = HandleOf(file);
  std::size_t done = 0;
  while (done < size) {
    if (FaultStrikes(FaultCall::kWrite)) {
      return 1;
    }
    OVERLAPPED where = At(static_cast<std::uint64_t>(offset) + done);
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(size - done, kIoChunk));
    if (!::WriteFile(handle, bytes + done, wanted, &count, &where)) {
      SetErrnoFromLastError();
      return 1;
    }
    if (count == 0) {
      errno = ENOSPC;  // a write that takes nothing, as on POSIX systems
      return 1;
    }
    done += count;
  }
  return 0;
}

}  // namespace

UpdateOpen OpenWithoutLock(const std::string& path, UpdateFile& file) {
  if (OpenRegular(path, GENERIC_READ | GENERIC_WRITE, 0, file) == 0) {
    return UpdateOpen::kOpened;
  }
  return errno == ENOENT ? UpdateOpen::kMissing : UpdateOpen::kFailed;
}

int OpenForReading(const std::string& path, UpdateFile& file) {
  UpdateFile opened;
  if (OpenRegular(path, GENERIC_READ, _O_RDONLY, opened) != 0 || WaitForLock(opened, false) != 0) {
    return 1;
  }
  file = std::move(opened);
  return 0;
}

int QueryIdentity(const UpdateFile& file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) {
    SetErrnoFromLastError();
    return 1;
  }
  identity = {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
      information.nNumberOfLinks};
  return 0;
}

int Unlock(const UpdateFile& file) {
  // The lock byte that TryLock takes (see WINDOWS_LOCK_OFFSET).
  OVERLAPPED where = At(WINDOWS_LOCK_OFFSET);
  if (FaultStrikes(FaultCall::kLock)) {
    return 1;
  }
  if (!::UnlockFileEx(HandleOf(file), 0, 1, 0, &where)) {
    SetErrnoFromLastError();
    return 1;
  }
  return 0;
}

LockTry TryLock(const UpdateFile& file, bool exclusive) {
  // The lock byte (see WINDOWS_LOCK_OFFSET), never the data.
  OVERLAPPED where = At(WINDOWS_LOCK_OFFSET);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(HandleOf(file), flags, 0, 1, 0, &where)) {
    return LockTry::kLocked;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION) {
    return LockTry::kBusy;
  }
  // A file system without byte-range locks says so in one of two ways.
  errno = error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION
              ? ENOLCK
              : ErrnoOfSystemError(error);
  return LockTry::kFailed;
}

int QueryStamp(const UpdateFile& file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) {
    SetErrnoFromLastError();
    return 1;
  }
  const auto length = (static_cast<std::int64_t>(information.nFileSizeHigh) << 32) |
                      static_cast<std::int64_t>(information.nFileSizeLow);
  // A FILETIME counts 100 ns from 1601-01-01.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const FILETIME& time = information.ftLastWriteTime;
  const std::int64_t written =
      ((static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) -
       kFrom1601To1970) *
      100;
  stamp = {length, written, written};
  return 0;
}

void AdviseScatteredReads(const UpdateFile&) {}

std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size, std::int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const HANDLE handle = HandleOf(file);
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED where = At(static_cast<std::uint64_t>(offset) + done);
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(size - done, kIoChunk));
    if (!::ReadFile(handle, bytes + done, wanted, &count, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      SetErrnoFromLastError();
      return -1;
    }
    if (count == 0) {
      break;
    }
    done += count;
  }
  return static_cast<std::int64_t>(done);
}

int WriteAt(const UpdateFile& file, const void* data, std::size_t size, std::int64_t offset) {
  return WriteAllAt(file, static_cast<const char*>(data), size, offset);
}

int WriteAt(const UpdateFile& file, const void* first, std::size_t firstSize, const void* second,
            std::size_t secondSize, std::int64_t offset) {
  // A gathered write needs an unbuffered handle; two writes put the same bytes in place.
  if (WriteAllAt(file, static_cast<const char*>(first), firstSize, offset) != 0) {
    return 1;
  }
  return WriteAllAt(file, static_cast<const char*>(second), secondSize,
                    offset + static_cast<std::int64_t>(firstSize));
}

int TruncateFile(const UpdateFile& file, std::int64_t size) {
  // Every read and write names its offset, so moving the file pointer here disturbs nothing.
  const HANDLE handle = HandleOf(file);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (size < 0) {
    errno = EINVAL;
    return 1;
  }
  if (::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle)) {
    return 0;
  }
  SetErrnoFromLastError();
  return 1;
}

int CloseUpdated(UpdateFile& file) {
  const int fd = file.Release();
  if (fd < 0) {
    errno = EBADF;
    return 1;
  }
  return CloseDescriptor(fd);  // the C runtime's close sets errno
}

void PauseBeforeLockTry(long milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

int PermissionsOf(const UpdateFile& file, std::uint32_t& permissions) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) {
    SetErrnoFromLastError();
    return 1;
  }
  permissions = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return 0;
}

}  // namespace brisel
