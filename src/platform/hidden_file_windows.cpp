#include <cstdint>
#include <string>
#include <vector>

#include "platform/hidden_file.h"
#include "platform/support_windows.h"

namespace brisel {

NewFileOutcome CreateUnderHiddenName(const std::string& path,
                                     const std::function<int(const UpdateFile&)>& fill,
                                     std::uint32_t permissions, bool durable) {
  // The content goes into a hidden file beside the target, opened without sharing so that no
  // other run can delete it while it is written, which is then renamed to the target's name: a
  // rename without MOVEFILE_REPLACE_EXISTING never replaces an existing file, and the name
  // appears complete. Of the permissions, Windows keeps only the read-only attribute with the
  // file; the rest comes from the directory.
  NewFileOutcome outcome;
  const DWORD attributes = permissions != kDefaultPermissions && (permissions & 0222) == 0
                               ? FILE_ATTRIBUTE_READONLY
                               : FILE_ATTRIBUTE_NORMAL;
  std::wstring name;
  UpdateFile temporary;
  if (CreateHiddenBeside(path, name, temporary) != 0) {
    return outcome;
  }
  bool written = fill(temporary) == 0;  // a failed fill leaves its errno
  if (written && durable && !::FlushFileBuffers(HandleOf(temporary))) {
    SetErrnoFromLastError();
    written = false;
  }
  written = written && SetAttributesOf(temporary, attributes) == 0;
  const int error = errno;
  const bool closed = CloseUpdated(temporary) == 0;
  if (!written) {
    errno = error;  // the reason of the first failure, not the close's
  }
  written = written && closed;
  if (written) {
    // There is no flushing a directory on Windows; MOVEFILE_WRITE_THROUGH is the nearest to it
    // that the system offers.
    const std::wstring target = WidePath(path);
    if (target.empty()) {
      errno = EINVAL;
    } else if (::MoveFileExW(name.c_str(), target.c_str(), durable ? MOVEFILE_WRITE_THROUGH : 0)) {
      outcome.result = NewFileResult::kCreated;
      return outcome;
    } else {
      const DWORD moveError = ::GetLastError();
      errno = ErrnoOfSystemError(moveError);
      if (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS) {
        outcome.result = NewFileResult::kExists;
      }
    }
  }
  ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot go
  ::DeleteFileW(name.c_str());                                // errno stays the failure's
  return outcome;
}

StaleTemporaries RemoveStaleTemporaries(const std::string& path, const UpdateFile&) {
  return RemoveStaleTemporaries(path);
}

StaleTemporaries RemoveStaleTemporaries(const std::string& path) {
  // A creation holds its temporary open without sharing, so deleting one in use fails; between
  // closing it and renaming it there is a short window, so only a temporary left unchanged for
  // ten minutes counts as stale. A rename leaves no second name behind.
  constexpr std::uint64_t kStaleAfter = 10ull * 60 * 10000000;  // in 100-nanosecond units
  const std::size_t cut = path.find_last_of("/\\:");
  const std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string prefix = "." + base + ".";
  std::vector<std::string> candidates;
  StaleTemporaries stale;
  // A listing that fails part way gives the candidates it found; the others wait for a later
  // run, as a temporary in use does.
  [[maybe_unused]] const int listed =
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
    if (!::DeleteFileW(wide.c_str()) && stale.failed++ == 0) {
      stale.left = candidate;
      stale.error = ErrnoOfSystemError(::GetLastError());
    }
  }
  return stale;
}

}  // namespace brisel
