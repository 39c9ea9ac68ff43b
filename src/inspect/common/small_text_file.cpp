#include "inspect/common/small_text_file.h"

#include <cerrno>

#include "inspect/common/input_files.h"
#include "platform/files.h"
#include "platform/update_file.h"

namespace brisel {

int ReadSmallTextFile(const std::string& path, std::string& text, std::string& reason) {
  errno = 0;
  switch (QueryPath(path)) {
    case PathKind::kMissing:
      reason = ReasonText(errno, "no such file");
      return 1;
    case PathKind::kDirectory:
      reason = "it is a directory";
      return 1;
    case PathKind::kOther:
      reason = "it is not a regular file";
      return 1;
    default:
      break;
  }
  FileDescriptor file;
  std::int64_t length = 0;
  errno = 0;
  if (OpenRegularDescriptor(path, file) != 0 || FileLength(file, length) != 0) {
    reason = ReasonText(errno, "it is no longer a regular file");
    return 1;
  }
  if (length > kLargestTextFile) {
    reason = ReasonText(EFBIG, "");
    return 1;
  }
  text.assign(static_cast<std::size_t>(length), '\0');
  errno = 0;
  if (ReadAt(file, text.data(), text.size(), 0) != length) {
    reason = ReasonText(errno, "it ended before its length");
    return 1;
  }
  return 0;
}

}  // namespace brisel
