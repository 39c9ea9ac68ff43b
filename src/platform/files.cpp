/*
 * Opens, reads, lists and queries files and directories over POSIX calls, with FileDescriptor
 * closing what it owns. Opening a regular file goes from the path's status to the open and then to
 * the status of what was opened, and the caller gets the descriptor only when all agree. Some of
 * the system calls are preceded by FaultStrikes, which, when it says so, takes the place of the
 * call and sends control down the same failure path. Failures are told by the return value, except
 * in ReadInto, which has a separate error.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fault_harness.h"

namespace brisel {

// Release leaves `other` without the descriptor, so one object closes it. Without the self check,
// an assignment to itself would close the descriptor and then keep its number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// A failed stat of whatever cause is kMissing, with errno left as stat set it; OpenRegularFile
// passes that on.
PathKind QueryPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return PathKind::kMissing;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::kDirectory;
  }
  return S_ISREG(status.st_mode) ? PathKind::kRegular : PathKind::kOther;
}

// lstat does not follow links, so a link is kOther here, while QueryPath tells the kind of its
// target.
int QueryEntry(const std::string& path, EntryStatus& status) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    return 1;
  }
  status.kind = S_ISREG(entry.st_mode)   ? PathKind::kRegular
                : S_ISDIR(entry.st_mode) ? PathKind::kDirectory
                                         : PathKind::kOther;
  status.names = static_cast<std::uint64_t>(entry.st_nlink);
  return 0;
}

// An inode number is unique only within its device, so both are needed to tell that two paths lead
// to one directory.
int QueryDirectoryId(const std::string& path, DirectoryId& id) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return 1;
  }
  id = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return 0;
}

int OpenRegularDescriptor(const std::string& path, FileDescriptor& file) {
  OpenedFile opened;
  if (OpenRegularFile(path, opened) != 0) {
    return 1;
  }
  file = std::move(opened.file);
  return 0;
}

// `opened` is filled only once every check has passed; on failure it stays as it was.
int OpenRegularFile(const std::string& path, OpenedFile& opened, FoundAs found) {
  // The status is asked first so that no FIFO or device is ever opened, unless the caller has
  // just found a regular file there; the non-blocking open and the query of what was opened
  // close the gap in which the path could be replaced by one.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (found == FoundAs::kRegular) {
    flags |= O_NOFOLLOW;  // a link put in its place since is not followed
  } else if (const PathKind kind = QueryPath(path); kind != PathKind::kRegular) {
    if (kind != PathKind::kMissing) {  // else errno tells why the path cannot be asked
      errno = kind == PathKind::kDirectory ? EISDIR : EINVAL;
    }
    return 1;
  }
  FileDescriptor file(FaultStrikes(FaultCall::kOpen) ? -1 : ::open(path.c_str(), flags));
  struct stat status {};
  if (!file.IsOpen() || ::fstat(file.Descriptor(), &status) != 0) {
    return 1;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return 1;
  }
  // O_NONBLOCK has no effect on the reads of a regular file, so it can stay.
  opened.file = std::move(file);
  opened.length = static_cast<std::int64_t>(status.st_size);
  opened.names = static_cast<std::uint64_t>(status.st_nlink);
  return 0;
}

int FileLength(const FileDescriptor& file, std::int64_t& length) {
  struct stat status {};
  if (::fstat(file.Descriptor(), &status) != 0) {
    return 1;
  }
  length = static_cast<std::int64_t>(status.st_size);
  return 0;
}

// Fills `first`, then `second`, until both are full or the file ends, reading from the
// descriptor's current position. After an error the bytes already read are still counted in the
// result, so the caller must look at `error` to tell a failure from a short file.
std::int64_t ReadInto(const FileDescriptor& file, void* first, std::size_t firstSize, void* second,
                      std::size_t secondSize, int& error) {
  error = 0;
  iovec parts[2] = {{first, firstSize}, {second, secondSize}};
  int part = 0;
  std::int64_t total = 0;
  while (part < 2) {
    // Empty parts are passed over before the read, so that a count of 0 can only mean the end of
    // the file.
    if (parts[part].iov_len == 0) {
      ++part;
      continue;
    }
    const ssize_t count = FaultStrikes(FaultCall::kRead)
                              ? StruckCount()
                              : ::readv(file.Descriptor(), parts + part, 2 - part);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      error = errno;
      break;
    }
    if (count == 0) {
      break;
    }
    total += count;
    // Moves the parts past what was read. With sizes 10 and 20 and a count of 15, the first part
    // is used up and the second starts 5 bytes further with 15 left.
    for (std::size_t left = static_cast<std::size_t>(count); left > 0 && part < 2;) {
      const std::size_t taken = std::min(left, parts[part].iov_len);
      parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + taken;
      parts[part].iov_len -= taken;
      left -= taken;
      if (parts[part].iov_len == 0) {
        ++part;
      }
    }
  }
  return total;
}

int ListDirectory(const std::string& path, const std::function<void(const char* name)>& visit) {
  return ListDirectory(path, [&](const char* name, PathKind) { visit(name); });
}

int ListDirectory(const std::string& path, const EntryKindVisitor& visit) {
  DIR* directory = FaultStrikes(FaultCall::kOpen) ? nullptr : ::opendir(path.c_str());
  if (directory == nullptr) {
    return 1;
  }
  int result = 0;
  for (;;) {
    // Cleared each time round, because a null entry with errno 0 is taken as the end and the visit
    // before may have set it.
    errno = 0;
    const dirent* entry = nullptr;
    if (!FaultStrikes(FaultCall::kRead)) {
      entry = ::readdir(directory);
    } else if (errno == 0) {
      errno = EIO;  // a listing has no short read: its end is its end
    }
    if (entry == nullptr) {
      result = errno == 0 ? 0 : 1;
      break;
    }
    // Stays kMissing for links and for entries whose type the file system does not give; the
    // visitor has to ask for those itself.
    PathKind hint = PathKind::kMissing;
    if (entry->d_type == DT_DIR) {
      hint = PathKind::kDirectory;
    } else if (entry->d_type == DT_REG) {
      hint = PathKind::kRegular;
    }
    visit(entry->d_name, hint);
  }
  ::closedir(directory);
  return result;
}

int MakeDirectory(const std::string& path) {
  if (!FaultStrikes(FaultCall::kMakeDirectory) && ::mkdir(path.c_str(), 0777) == 0) {
    return 0;
  }
  // A directory already there counts as success, also through a link, since QueryPath follows it;
  // a file of that name does not. errno is compared first, before the query can change it.
  return errno == EEXIST && QueryPath(path) == PathKind::kDirectory ? 0 : 1;
}

}  // namespace brisel
