#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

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

// Waits for the lock byte (see WINDOWS_LOCK_OFFSET); `flags` 0 asks for a shared lock.
int Lock(HANDLE handle, DWORD flags) {
  OVERLAPPED where = At(WINDOWS_LOCK_OFFSET);
  return ::LockFileEx(handle, flags, 0, 1, 0, &where) ? 0 : 1;
}

// Opens the existing `path` with `access` and takes its lock. Fills `file` on success; leaves
// the reason of a failed open in GetLastError.
int OpenLocked(const std::string& path, DWORD access, DWORD lockFlags, int descriptorFlags,
               UpdateFile& file) {
  const HANDLE handle = OpenPath(path, access, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    return 1;
  }
  UpdateFile opened;
  if (AdoptHandle(handle, descriptorFlags, opened) != 0) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return 1;
  }
  if (KindOfHandle(handle) != PathKind::kRegular || Lock(handle, lockFlags) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return 1;
  }
  file = std::move(opened);
  return 0;
}

}  // namespace

int WriteAllAt(const UpdateFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  if (offset < 0) {
    return 1;
  }
  const HANDLE handle = HandleOf(file);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED where = At(static_cast<std::uint64_t>(offset) + done);
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(size - done, kIoChunk));
    if (!::WriteFile(handle, bytes + done, wanted, &count, &where) || count == 0) {
      return 1;
    }
    done += count;
  }
  return 0;
}

UpdateOpen OpenForUpdate(const std::string& path, UpdateFile& file) {
  if (OpenLocked(path, GENERIC_READ | GENERIC_WRITE, LOCKFILE_EXCLUSIVE_LOCK, 0, file) == 0) {
    return UpdateOpen::kOpened;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? UpdateOpen::kMissing
                                                                        : UpdateOpen::kFailed;
}

int OpenForReading(const std::string& path, UpdateFile& file) {
  return OpenLocked(path, GENERIC_READ, 0, _O_RDONLY, file);
}

NewFileResult CreateUnderHiddenName(const std::string& path,
                                    const std::function<int(const UpdateFile&)>& fill,
                                    std::uint32_t permissions, bool durable) {
  // The content goes into a hidden file beside the target, opened without sharing so that no
  // other run can delete it while it is written, which is then renamed to the target's name: a
  // rename without MOVEFILE_REPLACE_EXISTING never replaces an existing file, and the name
  // appears complete. Of the permissions, Windows keeps only the read-only attribute with the
  // file; the rest comes from the directory.
  const DWORD attributes = permissions != kDefaultPermissions && (permissions & 0222) == 0
                               ? FILE_ATTRIBUTE_READONLY
                               : FILE_ATTRIBUTE_NORMAL;
  std::wstring name;
  UpdateFile temporary;
  if (CreateHiddenBeside(path, name, temporary) != 0) {
    return NewFileResult::kFailed;
  }
  bool written = fill(temporary) == 0 && (!durable || ::FlushFileBuffers(HandleOf(temporary))) &&
                 SetAttributesOf(temporary, attributes) == 0;
  if (CloseUpdated(temporary) != 0) {
    written = false;
  }
  NewFileResult result = NewFileResult::kFailed;
  if (written) {
    // There is no flushing a directory on Windows; MOVEFILE_WRITE_THROUGH is the nearest to it
    // that the system offers.
    const std::wstring target = WidePath(path);
    if (!target.empty() &&
        ::MoveFileExW(name.c_str(), target.c_str(), durable ? MOVEFILE_WRITE_THROUGH : 0)) {
      return NewFileResult::kCreated;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      result = NewFileResult::kExists;
    }
  }
  ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot go
  ::DeleteFileW(name.c_str());
  return result;
}

void RemoveStaleTemporaries(const std::string& path) {
  // A creation holds its temporary open without sharing, so deleting one in use fails; between
  // closing it and renaming it there is a short window, so only a temporary left unchanged for
  // ten minutes counts as stale.
  constexpr std::uint64_t kStaleAfter = 10ull * 60 * 10000000;  // in 100-nanosecond units
  const std::size_t cut = path.find_last_of("/\\:");
  const std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string prefix = "." + base + ".";
  std::vector<std::string> candidates;
  ListDirectory(directory.empty() ? std::string(".") : directory, [&](const char* entry) {
    const std::string name(entry);
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('.', prefix.size()) == std::string::npos) {
      candidates.push_back(directory + name);
    }
  });
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  for (const std::string& candidate : candidates) {
    const std::wstring wide = WidePath(candidate);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (wide.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        ticks(now) < ticks(data.ftLastWriteTime) + kStaleAfter) {
      continue;
    }
    ::DeleteFileW(wide.c_str());
  }
}

std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size, std::int64_t offset) {
  if (offset < 0) {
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
      return -1;
    }
    if (count == 0) {
      break;
    }
    done += count;
  }
  return static_cast<std::int64_t>(done);
}

int WriteBothAt(const UpdateFile& file, const char* first, std::size_t firstSize,
                const char* second, std::size_t secondSize, std::int64_t offset) {
  // A gathered write needs an unbuffered handle; two writes put the same bytes in place.
  if (WriteAllAt(file, first, firstSize, offset) != 0) {
    return 1;
  }
  return WriteAllAt(file, second, secondSize, offset + static_cast<std::int64_t>(firstSize));
}

int TruncateFile(const UpdateFile& file, std::int64_t size) {
  // Every read and write names its offset, so moving the file pointer here disturbs nothing.
  const HANDLE handle = HandleOf(file);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  return size >= 0 && ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle)
             ? 0
             : 1;
}

int CloseUpdated(UpdateFile& file) {
  const int fd = file.Release();
  return fd >= 0 && CloseDescriptor(fd) == 0 ? 0 : 1;
}

}  // namespace brisel
