#include "platform/support_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace brisel {

namespace {

// Paths from this length on get the long-path prefix: the plain form stops at MAX_PATH, and a
// directory must leave room for a file name of 8.3 inside it.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;
constexpr int kUniqueNameTries = 100;
// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

// The errno value that tells each system error code the layer meets; every other one is EIO.
// The C runtime's messages know the classic values only, so ENOSYS stands for "not supported"
// and ENOSPC for a quota, which has no EDQUOT here.
struct SystemErrorMeaning {
  DWORD code;
  int error;
};
constexpr SystemErrorMeaning kSystemErrorMeanings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {kDiskQuotaExceeded, ENOSPC},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_BAD_PATHNAME, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_LOCKED, ENOLCK},
    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_INVALID_FUNCTION, ENOSYS},
    {ERROR_OPERATION_ABORTED, EINTR},
};

std::uint64_t uniqueCounter = 0;

std::wstring Widen(const std::string& text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int size =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) !=
      size) {
    return {};
  }
  return wide;
}

// `text` in the ANSI code page, when that code page holds every character of it.
bool NarrowExactly(const wchar_t* text, std::string& narrow) {
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* const lossy = utf8 ? nullptr : &defaulted;  // UTF-8 takes no default character
  const int size = ::WideCharToMultiByte(CP_ACP, flags, text, -1, nullptr, 0, nullptr, lossy);
  if (size <= 0 || defaulted) {
    return false;
  }
  std::string converted(static_cast<std::size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_ACP, flags, text, -1, converted.data(), size, nullptr, lossy) !=
          size ||
      defaulted) {
    return false;
  }
  converted.resize(static_cast<std::size_t>(size) - 1);  // the terminator
  narrow = std::move(converted);
  return true;
}

std::string NarrowNearest(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string converted(static_cast<std::size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_ACP, 0, text, -1, converted.data(), size, nullptr, nullptr) !=
      size) {
    return {};
  }
  converted.resize(static_cast<std::size_t>(size) - 1);
  return converted;
}

// Six letters and digits that differ from call to call and from process to process.
std::string UniqueSuffix() {
  std::uint64_t mixed = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                        ::GetTickCount64() ^ (++uniqueCounter * 0x9E3779B97F4A7C15u);
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9u;
  mixed ^= mixed >> 27;
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(6, '\0');
  for (char& digit : suffix) {
    digit = kDigits[mixed % 36];
    mixed /= 36;
  }
  return suffix;
}

}  // namespace

int ErrnoOfSystemError(DWORD code) {
  for (const SystemErrorMeaning& meaning : kSystemErrorMeanings) {
    if (meaning.code == code) {
      return meaning.error;
    }
  }
  return EIO;
}

void SetErrnoFromLastError() { errno = ErrnoOfSystemError(::GetLastError()); }

std::wstring WidePath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) {
    return wide;
  }
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return wide;  // the call that takes it reports what is wrong with it
  }
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return wide;
  }
  full.resize(length);
  if (full.size() < kPlainPathLimit || full.rfind(L"\\\\.\\", 0) == 0) {
    return wide;
  }
  if (full.rfind(L"\\\\", 0) == 0) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::string NarrowName(const wchar_t* name, const wchar_t* shortName) {
  std::string narrow;
  if (NarrowExactly(name, narrow)) {
    return narrow;
  }
  if (shortName != nullptr && shortName[0] != L'\0' && NarrowExactly(shortName, narrow)) {
    return narrow;
  }
  return NarrowNearest(name);
}

HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

PathKind KindOfHandle(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return PathKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    return PathKind::kMissing;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                        : PathKind::kRegular;
}

HANDLE HandleOf(const FileDescriptor& file) {
  // Asked only of an open descriptor: the C runtime treats a bad one as a programming error.
  if (!file.IsOpen()) {
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(::_get_osfhandle(file.Descriptor()));
}

int AdoptHandle(HANDLE handle, int flags, FileDescriptor& file) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    ::CloseHandle(handle);
    return 1;
  }
  file = FileDescriptor(fd);
  return 0;
}

int CloseDescriptor(int fd) {
  // The system drops the locks of a closed handle only in its own time, which would keep the
  // next run waiting; a descriptor without the lock just fails the unlock.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(WINDOWS_LOCK_OFFSET);
    where.OffsetHigh = static_cast<DWORD>(WINDOWS_LOCK_OFFSET >> 32);
    ::UnlockFileEx(handle, 0, 1, 0, &where);
  }
  return ::_close(fd) == 0 ? 0 : 1;
}

int CreateHiddenBeside(const std::string& path, std::wstring& name, FileDescriptor& file) {
  const std::size_t cut = path.find_last_of("/\\:");
  const std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
    const std::wstring candidate = WidePath(directory + "." + base + "." + UniqueSuffix());
    if (candidate.empty()) {
      errno = EINVAL;
      return 1;
    }
    const HANDLE handle = ::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (AdoptHandle(handle, 0, file) != 0) {
        ::DeleteFileW(candidate.c_str());
        errno = EMFILE;
        return 1;
      }
      name = candidate;
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = ErrnoOfSystemError(error);
      return 1;
    }
  }
  errno = EEXIST;
  return 1;
}

int SetAttributesOf(const FileDescriptor& file, DWORD attributes) {
  FILE_BASIC_INFO information{};  // times of 0 are left as they are
  information.FileAttributes = attributes;
  if (!::SetFileInformationByHandle(HandleOf(file), FileBasicInfo, &information,
                                    sizeof information)) {
    SetErrnoFromLastError();
    return 1;
  }
  return 0;
}

FileHandle OpenTemporaryStream() {
  wchar_t directory[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  wchar_t name[MAX_PATH] = {};
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"brs", 0, name) == 0) {
    return nullptr;
  }
  // GetTempFileNameW has made the file; it is opened again to be deleted when closed.
  const HANDLE handle =
      ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, TRUNCATE_EXISTING,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return nullptr;
  }
  FileDescriptor file;
  if (AdoptHandle(handle, 0, file) != 0) {
    return nullptr;
  }
  FileHandle stream(::_fdopen(file.Descriptor(), "w+b"));
  if (stream) {
    [[maybe_unused]] const int owned = file.Release();  // the stream closes it now
  }
  return stream;
}

}  // namespace brisel
