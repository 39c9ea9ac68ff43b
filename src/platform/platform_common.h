// What the POSIX and the Windows implementations of the platform layer share: path parts and
// the copy of a file's bytes. Included by platform sources only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/update_file.h"

namespace brisel {

// The directory part of `path` with its final "/", empty when it has none.
[[nodiscard]] inline std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The last part of `path`, after its last "/".
[[nodiscard]] inline std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the first `length` bytes of `source` to the start of `target`, in chunks. 0 on
// success, 1 when a read comes short or a write fails.
[[nodiscard]] int CopyBytes(const UpdateFile& source, std::int64_t length,
                            const UpdateFile& target);

}  // namespace brisel
