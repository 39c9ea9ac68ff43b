#include "platform/update_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/platform_common.h"
#include "platform/stop_signal.h"

namespace brisel {

namespace {

// Takes a lock, waiting for it when another process holds it; a stop signal cuts the wait short
// (the lock then fails with EINTR).
int Lock(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) == 0) {
    return 0;
  }
  if (errno != EWOULDBLOCK && errno != EINTR) {
    return 1;
  }
  SetWaitsInterruptible(true);
  int result = StopSignal() != 0 ? 1 : 0;
  while (result == 0 && ::flock(fd, operation) != 0) {
    if (errno != EINTR || StopSignal() != 0) {
      result = 1;
    }
  }
  const int error = errno;
  SetWaitsInterruptible(false);
  errno = error;
  return result;
}

bool IsRegular(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The permissions a plain create would give: mkstemp makes its file private to the owner.
mode_t DefaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int WriteAllAt(const UpdateFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pwrite(file.Descriptor(), bytes + done, size - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if (count == 0) {
      return 1;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

UpdateOpen OpenForUpdate(const std::string& path, UpdateFile& file) {
  // O_NONBLOCK keeps a FIFO put in place of a daily file from blocking the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT ? UpdateOpen::kMissing : UpdateOpen::kFailed;
  }
  UpdateFile opened(fd);
  if (!IsRegular(fd) || Lock(fd, LOCK_EX) != 0) {
    return UpdateOpen::kFailed;
  }
  file = std::move(opened);
  return UpdateOpen::kOpened;
}

int OpenForReading(const std::string& path, UpdateFile& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return 1;
  }
  UpdateFile opened(fd);
  if (!IsRegular(fd) || Lock(fd, LOCK_SH) != 0) {
    return 1;
  }
  file = std::move(opened);
  return 0;
}

namespace {

constexpr int kTemporaryTries = 100;

// Makes a hidden temporary beside `path`, locked exclusively so that RemoveStaleTemporaries of
// another run leaves it alone. Between mkstemp and the lock another run may take the lock and
// remove the name; the temporary is then made again. Fills `name` and `file`; 0 on success.
int CreateLockedTemporary(const std::string& path, std::vector<char>& name, UpdateFile& file) {
  const std::string pattern = DirectoryOf(path) + "." + BaseNameOf(path) + ".XXXXXX";
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      return 1;
    }
    UpdateFile temporary(fd);
    struct stat status {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
      file = std::move(temporary);
      return 0;
    }
    // Another run took it for a stale one: it removes the name, this run starts again.
  }
  errno = EEXIST;
  return 1;
}

// True when `entry` (a name in the directory of the daily file `base`) is one of its
// temporaries of creation: "." base "." and six characters.
bool IsTemporaryOf(const char* entry, const std::string& base) {
  const std::size_t length = std::char_traits<char>::length(entry);
  return length == base.size() + 8 && entry[0] == '.' &&
         base.compare(0, base.size(), entry + 1, base.size()) == 0 && entry[base.size() + 1] == '.';
}

}  // namespace

namespace {

int SyncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

// Flushes the directory holding `path`, so that a new name survives a crash as well as the
// bytes behind it.
int SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  const UpdateFile opened(fd);
  return SyncDescriptor(fd);
}

}  // namespace

NewFileResult CreateUnderHiddenName(const std::string& path,
                                    const std::function<int(const UpdateFile&)>& fill,
                                    std::uint32_t permissions, bool durable) {
  // The content goes into a hidden file beside the target, which is then linked under the
  // target's name: link never replaces an existing file, and the name appears complete. The
  // temporary's lock is held, through a second descriptor, until its name is gone.
  std::vector<char> name;
  UpdateFile temporary;
  if (CreateLockedTemporary(path, name, temporary) != 0) {
    return NewFileResult::kFailed;
  }
  const UpdateFile keeper(::dup(temporary.Descriptor()));
  const mode_t mode = permissions == kDefaultPermissions ? DefaultFileMode()
                                                         : static_cast<mode_t>(permissions & 0777);
  NewFileResult result = NewFileResult::kFailed;
  if (keeper.IsOpen() && fill(temporary) == 0 && ::fchmod(temporary.Descriptor(), mode) == 0 &&
      (!durable || SyncDescriptor(temporary.Descriptor()) == 0) && CloseUpdated(temporary) == 0) {
    if (::link(name.data(), path.c_str()) == 0) {
      result = NewFileResult::kCreated;
      if (durable && SyncDirectoryOf(path) != 0) {
        ::unlink(path.c_str());
        result = NewFileResult::kFailed;
      }
    } else if (errno == EEXIST) {
      result = NewFileResult::kExists;
    }
  }
  const int error = errno;
  ::unlink(name.data());
  errno = error;
  return result;
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string base = BaseNameOf(path);
  std::vector<std::string> candidates;
  ListDirectory(directory.empty() ? std::string(".") : directory, [&](const char* entry) {
    if (IsTemporaryOf(entry, base)) {
      candidates.push_back(directory + entry);
    }
  });
  for (const std::string& candidate : candidates) {
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
      continue;
    }
    const UpdateFile held(fd);
    struct stat opened {};
    struct stat named {};
    // Locked without waiting: no live run holds it. Still the same file under that name: no
    // other run removed it and made a new one of the same name meanwhile.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlink(candidate.c_str());
    }
  }
}

std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size, std::int64_t offset) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::pread(file.Descriptor(), bytes + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (count == 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return static_cast<std::int64_t>(done);
}

int WriteBothAt(const UpdateFile& file, const char* first, std::size_t firstSize,
                const char* second, std::size_t secondSize, std::int64_t offset) {
  iovec parts[2] = {{const_cast<char*>(first), firstSize}, {const_cast<char*>(second), secondSize}};
  const ssize_t count = ::pwritev(file.Descriptor(), parts, 2, static_cast<off_t>(offset));
  const std::size_t whole = firstSize + secondSize;
  if (count >= 0 && static_cast<std::size_t>(count) == whole) {
    return 0;
  }
  // A short or interrupted write: the rest goes part by part.
  std::size_t done = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (count < 0 && errno != EINTR) {
    return 1;
  }
  if (done < firstSize) {
    if (WriteAllAt(file, first + done, firstSize - done,
                   offset + static_cast<std::int64_t>(done)) != 0) {
      return 1;
    }
    done = firstSize;
  }
  return WriteAllAt(file, second + (done - firstSize), whole - done,
                    offset + static_cast<std::int64_t>(done));
}

int TruncateFile(const UpdateFile& file, std::int64_t size) {
  while (::ftruncate(file.Descriptor(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

int CloseUpdated(UpdateFile& file) {
  const int fd = file.Release();
  return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
}

}  // namespace brisel
