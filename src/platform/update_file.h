// Files opened for update in place (the daily files): positioned reads and writes, size,
// truncation and an exclusive advisory lock held from opening to closing, so that two runs
// appending to the same file never interleave. Every call reports failure; nothing is retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace brisel {

// An open daily file: its descriptor, closed (releasing its lock) when it goes out of scope.
using UpdateFile = FileDescriptor;

enum class UpdateOpen { kOpened, kMissing, kFailed };

// Opens the existing regular file `path` for reading and writing and waits for its exclusive
// lock. kMissing when no such file exists, kFailed for every other failure (no permission, not a
// regular file, the lock refused).
UpdateOpen OpenForUpdate(const std::string& path, UpdateFile& file);

// Opens the existing regular file `path` for reading only, under a shared lock, for a file that
// cannot be opened for update. Returns 0 on success, 1 on failure.
int OpenForReading(const std::string& path, UpdateFile& file);

// Creates `path` holding exactly `size` bytes of `data`, but only when no file of that name
// exists: the file appears whole or not at all, so no other run can see it half made. Returns 0
// when this call created it, 1 when it exists already or cannot be created.
int CreateWithContent(const std::string& path, const void* data, std::size_t size);

// Removes the hidden temporaries of creation of `path` (".NAME.XXXXXX" beside it) that a
// killed run left: only those no live process holds (a creation holds an exclusive lock on its
// temporary while it exists; on Windows, it holds the file open without sharing). Prints
// nothing; a temporary that cannot be removed stays.
void RemoveStaleTemporaries(const std::string& path);

// Reads up to `size` bytes at `offset`. Returns the number of bytes read (fewer at end of file),
// -1 on a read error.
std::int64_t ReadAt(const UpdateFile& file, void* data, std::size_t size, std::int64_t offset);

// Writes all `size` bytes at `offset`. Returns 0 on success, 1 when any part was not written.
int WriteAt(const UpdateFile& file, const void* data, std::size_t size, std::int64_t offset);

// Writes all `firstSize` bytes of `first`, then all `secondSize` bytes of `second`, back to back
// from `offset`, in one request where the platform allows. Returns 0 on success, 1 when any
// part was not written.
int WriteAt(const UpdateFile& file, const void* first, std::size_t firstSize, const void* second,
            std::size_t secondSize, std::int64_t offset);

// Cuts or extends the file to `size` bytes. Returns 0 on success, 1 on failure.
int TruncateFile(const UpdateFile& file, std::int64_t size);

// Closes a file that was written to. Returns 0 on success, 1 when the close reports an error.
int CloseUpdated(UpdateFile& file);

}  // namespace brisel
