// The Windows platform layer's check, run under wine by .ci/cross-windows.sh (GoogleTest is not
// built for Windows): the failures a test can provoke there for real, each with the reason the
// program would print. Prints one line per failed check and a summary; exits 1 on a failure.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/platform_common.h"
#include "platform/support_windows.h"
#include "platform/system_reason.h"
#include "platform/update_file.h"

namespace {

int failures = 0;
int checks = 0;

void Expect(bool holds, const std::string& what) {
  ++checks;
  if (!holds) {
    ++failures;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// errno as the program prints it, beside the values wanted (systems differ in the code they
// give for some failures: Windows refuses a cut without write access as access denied, wine as
// an invalid parameter).
void ExpectReason(int error, std::initializer_list<int> wanted, const std::string& what) {
  std::string texts;
  for (const int value : wanted) {
    texts += " \"" + brisel::SystemReasonText(value) + "\"";
  }
  Expect(std::find(wanted.begin(), wanted.end(), error) != wanted.end(),
         what + ": errno " + std::to_string(error) + " \"" + brisel::SystemReasonText(error) +
             "\", wanted" + texts);
}

HANDLE Create(const std::wstring& name, DWORD share) {
  return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CheckReasonTexts() {
  // The reasons are errno values: their texts are the C library's, never a system message
  // read as if the value were a system error code.
  for (const int error : {ENOENT, EACCES, EBUSY, ENOSPC, EIO}) {
    Expect(brisel::SystemReasonText(error) == std::strerror(error),
           "the text of errno " + std::to_string(error));
  }
}

void CheckSharingViolation(const std::string& path) {
  const HANDLE unshared = Create(brisel::WidePath(path), 0);
  Expect(unshared != INVALID_HANDLE_VALUE, "an unshared handle on " + path);
  brisel::UpdateFile file;
  errno = ENOSPC;  // what an earlier call might have left
  Expect(brisel::OpenWithoutLock(path, file) == brisel::UpdateOpen::kFailed,
         "opening a file another process holds unshared fails");
  ExpectReason(errno, {EBUSY}, "a sharing violation");
  ::CloseHandle(unshared);
}

void CheckWriteUnderAnotherLock(const std::string& path) {
  const HANDLE other = Create(brisel::WidePath(path), FILE_SHARE_READ | FILE_SHARE_WRITE);
  OVERLAPPED where{};
  Expect(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 64, 0, &where),
         "a byte-range lock over the data");
  brisel::UpdateFile file;
  Expect(brisel::OpenWithoutLock(path, file) == brisel::UpdateOpen::kOpened, "opening " + path);
  errno = 0;
  // Windows refuses a write into bytes another handle has locked; wine lets it through, and
  // then there is nothing to check.
  if (brisel::WriteAt(file, "abcd", 4, 0) == 1) {
    ExpectReason(errno, {EBUSY}, "a write against another handle's lock");
  } else {
    std::printf("note: a write against another handle's lock is not refused here\n");
  }
  ::UnlockFileEx(other, 0, 64, 0, &where);
  ::CloseHandle(other);
}

void CheckTruncateWithoutWriteAccess(const std::string& path) {
  brisel::UpdateFile file;
  Expect(brisel::OpenForReading(path, file) == 0, "opening " + path + " for reading");
  errno = ENOSPC;
  Expect(brisel::TruncateFile(file, 0) == 1, "cutting a file opened for reading fails");
  ExpectReason(errno, {EACCES, EINVAL}, "a cut without write access");
}

void CheckPermissions(const std::string& path) {
  brisel::UpdateFile file;
  std::uint32_t permissions = 0;
  Expect(brisel::OpenForReading(path, file) == 0 && brisel::PermissionsOf(file, permissions) == 0,
         "the permissions of " + path);
  Expect(permissions == 0666, "a writable file has 0666, not " + std::to_string(permissions));
}

}  // namespace

int main() {
  wchar_t directory[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  wchar_t name[MAX_PATH] = {};
  if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"brc", 0, name) == 0) {
    std::printf("FAILED: no temporary file\n");
    return 1;
  }
  const std::string path = brisel::NarrowName(name, nullptr);
  CheckReasonTexts();
  CheckSharingViolation(path);
  CheckWriteUnderAnotherLock(path);
  CheckTruncateWithoutWriteAccess(path);
  CheckPermissions(path);
  ::DeleteFileW(name);
  std::printf("platform check: %d of %d checks hold\n", checks - failures, checks);
  return failures == 0 ? 0 : 1;
}
