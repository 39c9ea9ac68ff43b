/*
 * Answers for a path's kind, size, times and inode, lists directories with that answer on demand,
 * and flushes a file by its path, all over POSIX calls. A query by path, by open descriptor or
 * relative to an open directory fetches a struct stat and passes it through Fill, so a file gives
 * the same values whichever way it is asked. Nothing is kept between calls.
 */
#include "platform/file_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/fault_harness.h"

namespace brisel {

namespace {

// Widened before the product, so that a narrower time_t cannot overflow: 2 s and 5 ns give
// 2'000'000'005.
std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// realpath allocates its result with malloc, so it must go back through free, not delete.
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

void Fill(const struct stat& entry, FileStatus& status) {
  status.kind = S_ISDIR(entry.st_mode)   ? PathKind::kDirectory
                : S_ISREG(entry.st_mode) ? PathKind::kRegular
                                         : PathKind::kOther;
  status.size = static_cast<std::int64_t>(entry.st_size);
  status.modifiedNs = Nanoseconds(entry.st_mtim);
  status.changedNs = Nanoseconds(entry.st_ctim);
  status.inode = static_cast<std::uint64_t>(entry.st_ino);
}

}  // namespace

int QueryFileStatus(const std::string& path, FileStatus& status) {
  struct stat entry {};
  if (::stat(path.c_str(), &entry) != 0) {
    return 1;
  }
  Fill(entry, status);
  return 0;
}

std::int64_t ReadFileHead(const std::string& path, void* head, std::size_t size,
                          FileStatus& status) {
  FileDescriptor file;
  struct stat entry {};
  // Asked of the descriptor, so the status belongs to the file the bytes come from even if the
  // path is replaced meanwhile.
  if (OpenRegularDescriptor(path, file) != 0 || ::fstat(file.Descriptor(), &entry) != 0) {
    return -1;
  }
  Fill(entry, status);
  std::size_t done = 0;
  // A read may bring less than was asked: of 100 bytes, a first count of 60 leaves 40 to read at
  // offset 60. The end of the file stops the loop early.
  while (done < size) {
    const ssize_t count = ::pread(file.Descriptor(), static_cast<char*>(head) + done, size - done,
                                  static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return -1;
    }
    if (count == 0) {
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  return static_cast<std::int64_t>(done);
}

int ListDirectoryWithStatus(const std::string& path, const StatusListingVisitor& visit) {
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) {
    return 1;
  }
  const int fd = ::dirfd(directory);
  // Holds the number of the listing's own descriptor, which closedir ends: the query works only
  // during the visits.
  const EntryStatusQuery status = [fd](const char* name, FileStatus& filled) {
    struct stat entry {};
    if (::fstatat(fd, name, &entry, 0) != 0) {
      return 1;
    }
    Fill(entry, filled);
    return 0;
  };
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, which a visit may have changed,
    // tells them apart only if cleared first.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      result = errno == 0 ? 0 : 1;
      break;
    }
    // kMissing says only that the listing does not settle the kind, as for a link.
    const PathKind hint = entry->d_type == DT_DIR   ? PathKind::kDirectory
                          : entry->d_type == DT_REG ? PathKind::kRegular
                                                    : PathKind::kMissing;
    visit(entry->d_name, hint, status);
  }
  // Kept across closedir, which may change errno.
  const int error = errno;
  ::closedir(directory);
  errno = error;
  return result;
}

std::int64_t WallClockNs() {
  timespec now{};
  // CLOCK_REALTIME cannot fail with a valid pointer.
  [[maybe_unused]] const int read = ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

int CanonicalPath(const std::string& path, std::string& canonical) {
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    return 1;
  }
  canonical = resolved.get();
  return 0;
}

int FlushToDisk(const std::string& path) {
  const FileDescriptor file(FaultStrikes(FaultCall::kOpen)
                                ? -1
                                : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) {
    return 1;
  }
  // The length of a file that grew is part of what fdatasync writes.
  while (FaultStrikes(FaultCall::kSync) || ::fdatasync(file.Descriptor()) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

}  // namespace brisel
