#include "platform/update_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_harness.h"
#include "platform/platform_common.h"

namespace brisel {

namespace {

bool IsRegular(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

int WriteAllAt(int fd, const char* bytes, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count =
        FaultStrikes(FaultCall::kWrite)
            ? StruckCount()
            : ::pwrite(fd, bytes + done, size - done,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if (count == 0) {
      // A write that takes no byte of a non-empty request has no errno of its own; systems
      // that do it mean a full device, which git's write_in_full says too.
      errno = ENOSPC;
      return 1;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace

UpdateOpen OpenWithoutLock(const std::string& path, UpdateFile& file) {
  // O_NONBLOCK keeps a FIFO put in place of a daily file from blocking the open.
  UpdateFile opened(
      FaultStrikes(FaultCall::kOpen) ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!opened.IsOpen()) {
    return errno == ENOENT ? UpdateOpen::kMissing : UpdateOpen::kFailed;
  }
  if (!IsRegular(opened.Descriptor())) {
    errno = EINVAL;
    return UpdateOpen::kFailed;
  }
  file = std::move(opened);
  return UpdateOpen::kOpened;
}

int OpenForReading(const std::string& path, UpdateFile& file) {
  UpdateFile opened(FaultStrikes(FaultCall::kOpen)
                        ? -1
                        : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!opened.IsOpen()) {
    return 1;
  }
  if (!IsRegular(opened.Descriptor())) {
    errno = EINVAL;
    return 1;
  }
  if (WaitForLock(opened, false) != 0) {
    return 1;
  }
  file = std::move(opened);
  return 0;
}

int QueryIdentity(const UpdateFile& file, FileIdentity& identity) {
  struct stat status {};
  if (::fstat(file.Descriptor(), &status) != 0) {
    return 1;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
              static_cast<std::uint64_t>(status.st_nlink)};
  return 0;
}

int Unlock(const UpdateFile& file) {
  for (;;) {
    if (!FaultStrikes(FaultCall::kLock) && ::flock(file.Descriptor(), LOCK_UN) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return 1;
    }
  }
}

LockTry TryLock(const UpdateFile& file, bool exclusive) {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (!FaultStrikes(FaultCall::kLock) && ::flock(file.Descriptor(), operation) == 0) {
      return LockTry::kLocked;
    }
    if (errno == EWOULDBLOCK) {
      return LockTry::kBusy;
    }
    if (errno != EINTR) {
      return LockTry::kFailed;
    }
  }
}

int QueryStamp(const UpdateFile& file, FileStamp& stamp) {
  struct stat status {};
  if (::fstat(file.Descriptor(), &status) != 0) {
    return 1;
  }
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  stamp = {static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
           nanoseconds(status.st_ctim)};
  return 0;
}

void AdviseScatteredReads(const UpdateFile& file) {
  // Advice only: a file system that takes none reads as it would anyway.
  [[maybe_unused]] const int advised = ::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_RANDOM);
}

std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size, std::int64_t offset) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count =
        FaultStrikes(FaultCall::kRead)
            ? StruckCount()
            : ::pread(file.Descriptor(), bytes + done, size - done,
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

int WriteAt(const UpdateFile& file, const void* data, std::size_t size, std::int64_t offset) {
  return WriteAllAt(file.Descriptor(), static_cast<const char*>(data), size, offset);
}

int WriteAt(const UpdateFile& file, const void* first, std::size_t firstSize, const void* second,
            std::size_t secondSize, std::int64_t offset) {
  const auto* firstBytes = static_cast<const char*>(first);
  const auto* secondBytes = static_cast<const char*>(second);
  iovec parts[2] = {{const_cast<char*>(firstBytes), firstSize},
                    {const_cast<char*>(secondBytes), secondSize}};
  const ssize_t count = FaultStrikes(FaultCall::kWrite)
                            ? StruckCount()
                            : ::pwritev(file.Descriptor(), parts, 2, static_cast<off_t>(offset));
  const std::size_t whole = firstSize + secondSize;
  if (count >= 0 && static_cast<std::size_t>(count) == whole) {
    return 0;
  }
  if (count == 0) {
    errno = ENOSPC;  // as in WriteAllAt
    return 1;
  }
  // A short or interrupted write: the rest goes part by part.
  std::size_t done = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (count < 0 && errno != EINTR) {
    return 1;
  }
  if (done < firstSize) {
    if (WriteAllAt(file.Descriptor(), firstBytes + done, firstSize - done,
                   offset + static_cast<std::int64_t>(done)) != 0) {
      return 1;
    }
    done = firstSize;
  }
  return WriteAllAt(file.Descriptor(), secondBytes + (done - firstSize), whole - done,
                    offset + static_cast<std::int64_t>(done));
}

int TruncateFile(const UpdateFile& file, std::int64_t size) {
  while (FaultStrikes(FaultCall::kTruncate) ||
         ::ftruncate(file.Descriptor(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

int CloseUpdated(UpdateFile& file) {
  const int fd = file.Release();
  if (fd < 0) {
    errno = EBADF;
    return 1;
  }
  // A failed close has let go of the descriptor all the same, so the fault comes after it.
  const int closed = ::close(fd);
  return closed == 0 && !FaultStrikes(FaultCall::kClose) ? 0 : 1;
}

void PauseBeforeLockTry(long milliseconds) {
  const timespec wait{0, milliseconds * 1'000'000};
  ::nanosleep(&wait, nullptr);  // a stop signal on this thread ends it early
}

int PermissionsOf(const UpdateFile& file, std::uint32_t& permissions) {
  struct stat status {};
  if (::fstat(file.Descriptor(), &status) != 0) {
    return 1;
  }
  permissions = static_cast<std::uint32_t>(status.st_mode & 0777);
  return 0;
}

}  // namespace brisel
