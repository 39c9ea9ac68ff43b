#include "platform/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/platform_common.h"

namespace {

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

int SyncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

// Flushes the directory holding `path`, so that the new name survives a crash as well as the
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

BackupResult CopyToNewFile(const UpdateFile& source, std::int64_t length, const std::string& path) {
  if (Exists(path)) {
    return BackupResult::kExists;
  }
  struct stat status {};
  if (length < 0 || ::fstat(source.Descriptor(), &status) != 0) {
    return BackupResult::kFailed;
  }
  std::string pattern = DirectoryOf(path) + "." + BaseNameOf(path) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    return BackupResult::kFailed;
  }
  UpdateFile temporary(fd);
  BackupResult result = BackupResult::kFailed;
  if (CopyBytes(source, length, temporary) == 0 && ::fchmod(fd, status.st_mode & 0777) == 0 &&
      SyncDescriptor(fd) == 0 && CloseUpdated(temporary) == 0) {
    if (::link(name.data(), path.c_str()) == 0) {
      result = BackupResult::kCreated;
      if (SyncDirectoryOf(path) != 0) {
        ::unlink(path.c_str());
        result = BackupResult::kFailed;
      }
    } else if (errno == EEXIST) {
      result = BackupResult::kExists;
    }
  }
  ::unlink(name.data());
  return result;
}
