#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brisel {

int WriteWholeFile(const std::string& path, std::string_view bytes, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return 1;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      // The write error is the one to tell; the descriptor goes either way.
      [[maybe_unused]] const int closed = ::close(fd);
      return 1;
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) {
    error = errno;
    return 1;
  }
  return 0;
}

}  // namespace brisel
