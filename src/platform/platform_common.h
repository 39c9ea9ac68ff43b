// What the POSIX and the Windows implementations of the platform layer share: path parts and
// the primitives each implementation provides for the code they share (platform_common.cpp,
// backup_file.cpp). Included by platform sources only.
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

// What differs between the platforms below the shared code: each implementation defines these.

// Pauses the calling thread for about `milliseconds` between two tries of a lock another
// process holds; a stop signal that lands on this thread may end the pause early.
void PauseBeforeLockTry(long milliseconds);

// The permission bits of the open `file`, as CreateUnderHiddenName takes them (on Windows 0444
// for a read-only file, 0666 otherwise). Returns 0 on success, 1 with errno telling why.
[[nodiscard]] int PermissionsOf(const UpdateFile& file, std::uint32_t& permissions);

}  // namespace brisel
