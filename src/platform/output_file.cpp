#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault_harness.h"
#include "platform/platform_common.h"
#include "platform/update_file.h"

namespace brisel {

namespace {

constexpr int kTemporaryTries = 100;

// The permissions a plain create would give: mkstemp makes its file private to the owner.
mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int Sync(int fd) {
  while (FaultStrikes(FaultCall::kSync) || ::fsync(fd) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

// Removes the temporary of a replacement that failed, keeping the errno of the failure.
void Discard(const std::string& name) {
  const int error = errno;
  if (!FaultStrikes(FaultCall::kUnlink)) {
    ::unlink(name.c_str());
  }
  errno = error;
}

// A hidden temporary beside `path`, created and locked. Between mkstemp and the lock another
// run may take the lock and remove the name as a stale temporary; the temporary is then made
// again. A lock that cannot be had at all (a file system without locks) fails at once, the
// temporary removed. Returns 0 and fills `name` and `file`, or 1 with errno telling why.
int CreateTemporary(const std::string& path, std::string& name, FileDescriptor& file) {
  const std::string pattern = DirectoryOf(path) + "." + BaseNameOf(path) + ".XXXXXX";
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    FileDescriptor made(FaultStrikes(FaultCall::kOpen) ? -1 : ::mkstemp(text.data()));
    if (!made.IsOpen()) {
      return 1;
    }
    int locked = -1;
    do {
      locked = FaultStrikes(FaultCall::kLock) ? -1 : ::flock(made.Descriptor(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno != EWOULDBLOCK) {
      Discard(text.data());
      return 1;
    }
    struct stat status {};
    if (locked == 0 && ::fstat(made.Descriptor(), &status) != 0) {
      Discard(text.data());
      return 1;
    }
    if (locked == 0 && status.st_nlink > 0) {
      name = text.data();
      file = std::move(made);
      return 0;
    }
    // Another run holds it, taking it for a stale one, and removes it.
  }
  errno = EEXIST;
  return 1;
}

// Flushes the directory holding `path`, so that the new name survives a crash as well as the
// bytes behind it.
int SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const FileDescriptor opened(FaultStrikes(FaultCall::kOpen)
                                  ? -1
                                  : ::open(directory.empty() ? "." : directory.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.IsOpen() ? Sync(opened.Descriptor()) : 1;
}

// The last steps for the locked, written temporary `file` named `name`: on disk, given the
// default permissions, renamed over `path`. Returns 0, or 1 with errno telling why.
// kReplaced, kReplacedUnflushed when the directory cannot be flushed after the rename (the
// content is in place, errno tells why), or kFailed with errno telling why.
ReplaceResult PutInPlace(const FileDescriptor& file, const std::string& name,
                         const std::string& path) {
  if (Sync(file.Descriptor()) != 0 || ::fchmod(file.Descriptor(), DefaultFileMode()) != 0 ||
      FaultStrikes(FaultCall::kRename) || ::rename(name.c_str(), path.c_str()) != 0) {
    return ReplaceResult::kFailed;
  }
  return SyncDirectoryOf(path) == 0 ? ReplaceResult::kReplaced : ReplaceResult::kReplacedUnflushed;
}

}  // namespace

ReplaceResult ReplaceFileContent(const std::string& path, std::string_view bytes, int& error) {
  std::string name;
  FileDescriptor file;
  if (CreateTemporary(path, name, file) != 0) {
    error = errno;
    return ReplaceResult::kFailed;
  }
  const ReplaceResult placed = WriteAt(file, bytes.data(), bytes.size(), 0) == 0
                                   ? PutInPlace(file, name, path)
                                   : ReplaceResult::kFailed;
  if (placed != ReplaceResult::kReplaced) {
    error = errno;
  }
  if (placed == ReplaceResult::kFailed) {
    Discard(name);
  }
  return placed;
}

ReplaceResult ReplaceFileContentWith(const std::string& path,
                                     const std::function<int(const std::string&)>& fill,
                                     int& error) {
  std::string name;
  FileDescriptor file;
  if (CreateTemporary(path, name, file) != 0) {
    error = errno;
    return ReplaceResult::kFailed;
  }
  // A library that locks its file itself would fail against this lock: it goes while the
  // library writes, whose own lock then keeps other runs' clean-up away.
  file = FileDescriptor();
  if (fill(name) != 0) {
    Discard(name);
    return ReplaceResult::kFillFailed;
  }
  // The library may have made the file anew under the name: the name is opened again.
  FileDescriptor written(FaultStrikes(FaultCall::kOpen)
                             ? -1
                             : ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const ReplaceResult placed = written.IsOpen() && !FaultStrikes(FaultCall::kLock) &&
                                       ::flock(written.Descriptor(), LOCK_EX | LOCK_NB) == 0
                                   ? PutInPlace(written, name, path)
                                   : ReplaceResult::kFailed;
  if (placed != ReplaceResult::kReplaced) {
    error = errno;
  }
  if (placed == ReplaceResult::kFailed) {
    Discard(name);
  }
  return placed;
}

}  // namespace brisel
