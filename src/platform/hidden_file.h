// New files made whole or not at all: their content goes into a hidden temporary beside them
// (".NAME.XXXXXX"), which only then takes the name. The temporaries a killed run left are found
// and removed by a later run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/update_file.h"

namespace brisel {

// How a new file made under a hidden name came out.
enum class NewFileResult { kCreated, kExists, kFailed };

struct NewFileOutcome {
  NewFileResult result = NewFileResult::kFailed;  // on kFailed, errno tells why
  bool lockRefused = false;  // kFailed because the file system gives no lock (ENOLCK, EIO...)
  // The hidden temporary that could not be removed (after the file was made it is a second
  // name of the new file), empty when none; `temporaryError` tells why.
  std::string temporaryLeft;
  int temporaryError = 0;
  // kCreated, but the last close of the new file failed with this errno (0: it did not): where a
  // network file system tells a write that failed late, so its content may not be what was
  // written.
  int closeError = 0;
};

// What RemoveStaleTemporaries could not remove.
struct StaleTemporaries {
  int failed = 0;    // stale temporaries whose removal failed
  std::string left;  // the first of them ("DIR/.NAME.*" when none could be looked for)
  int error = 0;     // why it could not be removed
};

// Permissions of a file made by CreateUnderHiddenName: the POSIX mode bits (on Windows only
// "no write bit" counts, as the read-only attribute), or kDefaultPermissions for what a plain
// create would give.
inline constexpr std::uint32_t kDefaultPermissions = 0xffffffffu;

// Makes the new file `path` whole or not at all, never replacing anything of that name: a hidden
// temporary beside it, held so that RemoveStaleTemporaries of another run leaves it alone
// (POSIX: an exclusive lock on it; a file system without locks refuses the creation with the
// lock's errno, leaving nothing behind), is filled by `fill` (0 on success), given
// `permissions`, flushed to disk when `durable`, and only then put under `path` (and, when
// `durable`, the new name flushed too). The temporary is removed before the call returns, or
// named in `temporaryLeft` when that fails. kExists when something of that name appeared first.
// A last close of the new file that fails is given in `closeError`.
[[nodiscard]] NewFileOutcome CreateUnderHiddenName(
    const std::string& path, const std::function<int(const UpdateFile&)>& fill,
    std::uint32_t permissions, bool durable);

// Creates `path` holding exactly `size` bytes of `data` through CreateUnderHiddenName, but only
// when no file of that name exists.
[[nodiscard]] inline NewFileOutcome CreateWithContent(const std::string& path, const void* data,
                                                      std::size_t size) {
  return CreateUnderHiddenName(
      path, [&](const UpdateFile& file) { return WriteAt(file, data, size, 0); },
      kDefaultPermissions, false);
}

// Removes the hidden temporaries of creation of `path` that a killed run left, `daily` being
// that file, open and locked by the caller: on POSIX those no live process holds (a creation
// locks its temporary while it exists), and those that are a second name of `daily` itself (a
// run killed between giving the file its name and removing the temporary: no creation can be
// under way while the caller holds the file's lock); on Windows, where a creation holds its
// temporary open without sharing, those left unchanged for ten minutes. Prints nothing; a
// temporary that cannot be removed stays, and is returned for the caller to tell. On POSIX a
// listing that fails (but for a directory that does not exist), a candidate that cannot be
// opened (but for one gone meanwhile, a link or a socket, which no creation makes) and one
// whose lock cannot be had at all (not one held) count as such a temporary too: the caller's
// run fails, so that a later run comes back to the file.
[[nodiscard]] StaleTemporaries RemoveStaleTemporaries(const std::string& path,
                                                      const UpdateFile& daily);

// The same for a file that the caller does not hold open (or that does not exist): only the
// temporaries no live process holds.
[[nodiscard]] StaleTemporaries RemoveStaleTemporaries(const std::string& path);

}  // namespace brisel
