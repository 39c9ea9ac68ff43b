#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/output_file.h"
#include "platform/support_windows.h"

namespace brisel {

int WriteWholeFile(const std::string& path, std::string_view bytes, int& error) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) {
    error = EINVAL;
    return 1;
  }
  const int fd =
      ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = errno;
    return 1;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = bytes.size() - done < 0x40000000 ? bytes.size() - done : 0x40000000;
    const int written = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      // The write error is the one to tell; the descriptor goes either way.
      [[maybe_unused]] const int closed = ::_close(fd);
      return 1;
    }
    done += static_cast<std::size_t>(written);
  }
  if (::_close(fd) != 0) {
    error = errno;
    return 1;
  }
  return 0;
}

}  // namespace brisel
