// What the POSIX and the Windows implementations of the platform layer share: path parts, the
// test hook that fails a write, and the copy of a file's bytes. Included by platform sources
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/update_file.h"

namespace brisel {

// The directory part of `path` with its final "/", empty when it has none.
inline std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The last part of `path`, after its last "/".
inline std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when FailWriteForTesting asked for this write to fail (it then counts as done).
bool TakeInjectedWriteFailure();

// The platform's own writes behind WriteAt: all of `data` at `offset`, and two parts back to
// back. 0 on success, 1 when any part was not written.
int WriteAllAt(const UpdateFile& file, const char* data, std::size_t size, std::int64_t offset);
int WriteBothAt(const UpdateFile& file, const char* first, std::size_t firstSize,
                const char* second, std::size_t secondSize, std::int64_t offset);

// Copies the first `length` bytes of `source` to the start of `target`, in chunks. 0 on
// success, 1 when a read comes short or a write fails.
int CopyBytes(const UpdateFile& source, std::int64_t length, const UpdateFile& target);

// How a new file made under a hidden name came out.
enum class NewFileResult { kCreated, kExists, kFailed };

// Permissions of a file made by CreateUnderHiddenName: the POSIX mode bits (on Windows only
// "no write bit" counts, as the read-only attribute), or kDefaultPermissions for what a plain
// create would give.
inline constexpr std::uint32_t kDefaultPermissions = 0xffffffffu;

// Makes the new file `path` whole or not at all, never replacing anything of that name: a hidden
// temporary beside it (".NAME.XXXXXX"), held so that RemoveStaleTemporaries of another run
// leaves it alone, is filled by `fill` (0 on success), given `permissions`, flushed to disk when
// `durable`, and only then put under `path` (and, when `durable`, the new name flushed too). The
// temporary never outlives the call. kExists when something of that name appeared first.
NewFileResult CreateUnderHiddenName(const std::string& path,
                                    const std::function<int(const UpdateFile&)>& fill,
                                    std::uint32_t permissions, bool durable);

}  // namespace brisel
