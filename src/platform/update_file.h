// Files opened for update in place (the daily files): positioned reads and writes, size,
// truncation, identity, and an exclusive advisory lock, so that two runs appending to the same
// file never interleave. Every call reports failure; nothing is retried but a lock wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace brisel {

// An open daily file: its descriptor, closed (releasing its lock) when it goes out of scope.
using UpdateFile = FileDescriptor;

enum class UpdateOpen { kOpened, kMissing, kFailed };

// Opens the existing regular file `path` for reading and writing, without taking its lock
// (TryLock, WaitForLock), for a caller that must see which file it opened before it locks.
// kMissing when no such file exists, kFailed for every other failure (no permission, not a
// regular file); errno tells why.
[[nodiscard]] UpdateOpen OpenWithoutLock(const std::string& path, UpdateFile& file);

// OpenWithoutLock, then WaitForLock for the exclusive lock: kFailed (errno EINTR) when a stop
// signal cut the wait, kFailed when the lock cannot be had at all.
[[nodiscard]] UpdateOpen OpenForUpdate(const std::string& path, UpdateFile& file);

// Opens the existing regular file `path` for reading only and waits for its shared lock (as
// WaitForLock does), for reading a file that a conversion may be appending to. Returns 0 on
// success, 1 on failure (errno tells why; EINTR when a stop signal cut the wait).
[[nodiscard]] int OpenForReading(const std::string& path, UpdateFile& file);

// What an open file is, whatever name it was opened by.
struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;  // the file index on Windows
  std::uint64_t links;  // names the file has
  [[nodiscard]] bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Fills `identity` for the open `file`. Returns 0 on success, 1 on failure (errno tells why).
[[nodiscard]] int QueryIdentity(const UpdateFile& file, FileIdentity& identity);

enum class LockTry {
  kLocked,  // the lock is held now
  kBusy,    // another open file holds it: WaitForLock waits for it
  kFailed,  // the lock cannot be had at all (locks not supported, an I/O error); errno tells why
};

// Takes the exclusive lock of `file` (the shared one when `exclusive` is false) if no other open
// file holds it, without waiting. A lock is released when the file is closed.
[[nodiscard]] LockTry TryLock(const UpdateFile& file, bool exclusive);

// Lets go of the lock of `file` that TryLock or WaitForLock took; the file stays open (for a
// writer or a reader that keeps a file open between its appends or reads and must not hold the
// lock in between). Returns 0 on success, 1 on failure (errno tells why).
[[nodiscard]] int Unlock(const UpdateFile& file);

// Waits for the lock of `file` by trying it again every few milliseconds, so that a stop signal
// cuts the wait at whatever moment it lands: returns 1 with errno EINTR as soon as StopSignal()
// is set, before or during the wait. Returns 0 once the lock is held, 1 with errno set when the
// lock cannot be had at all. Never waits on a lock the calling process holds through another
// descriptor without end: the caller must not ask for that.
[[nodiscard]] int WaitForLock(const UpdateFile& file, bool exclusive);

// WaitForLock that gives up after `timeoutSeconds` (never when infinite): then returns 1 with
// errno ETIMEDOUT, the lock not held.
[[nodiscard]] int WaitForLock(const UpdateFile& file, bool exclusive, double timeoutSeconds);

// What changes whenever the open file is written to: its length and the times of its last
// write and of its last change, to tell whether a file read before may have been rewritten.
struct FileStamp {
  std::int64_t length;
  std::int64_t modified;  // nanoseconds since 1970 UTC, in the file system's steps
  std::int64_t changed;   // likewise; the last write on Windows
  bool operator==(const FileStamp&) const = default;
};

// Fills `stamp` for the open `file`. Returns 0 on success, 1 on failure (errno tells why).
[[nodiscard]] int QueryStamp(const UpdateFile& file, FileStamp& stamp);

// Tells the system that `file` is read at scattered offsets, so that a read brings in no more
// than it asks for (no read-ahead). Only advice: where the platform takes none, nothing.
void AdviseScatteredReads(const UpdateFile& file);

// Reads up to `size` bytes at `offset`. Returns the number of bytes read (fewer at end of file),
// -1 on a read error.
[[nodiscard]] std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size,
                                  std::int64_t offset);

// Writes all `size` bytes at `offset`. Returns 0 on success, 1 when any part was not written.
[[nodiscard]] int WriteAt(const UpdateFile& file, const void* data, std::size_t size,
                          std::int64_t offset);

// Writes all `firstSize` bytes of `first`, then all `secondSize` bytes of `second`, back to back
// from `offset`, in one request where the platform allows. Returns 0 on success, 1 when any
// part was not written.
[[nodiscard]] int WriteAt(const UpdateFile& file, const void* first, std::size_t firstSize,
                          const void* second, std::size_t secondSize, std::int64_t offset);

// Copies the first `length` bytes of `source` to the start of `target`, in chunks (done in
// platform_common.cpp). Returns 0 on success, 1 when a read comes short or a write fails (errno
// tells why; EIO for a source that ends early).
[[nodiscard]] int CopyBytes(const UpdateFile& source, std::int64_t length,
                            const UpdateFile& target);

// Cuts or extends the file to `size` bytes. Returns 0 on success, 1 on failure.
[[nodiscard]] int TruncateFile(const UpdateFile& file, std::int64_t size);

// Closes a file that was written to. Returns 0 on success, 1 when the close reports an error.
[[nodiscard]] int CloseUpdated(UpdateFile& file);

}  // namespace brisel
