// What tells whether a file changed since it was last seen, without opening it: its size, its
// modification and change times to the nanosecond and its file number, with the wall clock to
// judge those times by; and the path and flush calls that a record kept beside the daily files
// needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"

namespace brisel {

struct FileStatus {
  PathKind kind = PathKind::kMissing;  // what the path leads to, links followed
  std::int64_t size = 0;               // bytes
  std::int64_t modifiedNs = 0;         // last change of the content, ns since 1970-01-01 UTC
  std::int64_t changedNs = 0;          // last change of the content or the status (POSIX ctime,
                                       // Windows' change time), ns since 1970-01-01 UTC
  std::uint64_t inode = 0;             // the file's number on its file system (Windows: index)
};

// Fills `status` for `path`, following links. Returns 0 on success, 1 when the query fails
// (errno tells why: ENOENT for no such path).
[[nodiscard]] int QueryFileStatus(const std::string& path, FileStatus& status);

// Reads up to `size` bytes from the start of the regular file `path` into `head`, and fills
// `status` from the file it opened. Anything but a regular file (after following links) is
// refused without being opened for reading, as OpenRegularDescriptor refuses it. Returns the
// number of bytes read, or -1 on failure (errno tells why).
[[nodiscard]] std::int64_t ReadFileHead(const std::string& path, void* head, std::size_t size,
                                        FileStatus& status);

// The status of an entry of a directory being listed, by its name, links followed: 0 when it is
// filled, 1 when the query fails (errno tells why).
using EntryStatusQuery = std::function<int(const char* name, FileStatus& status)>;
using StatusListingVisitor =
    std::function<void(const char* name, PathKind hint, const EntryStatusQuery& status)>;

// ListDirectory, with a status query for the entries of the directory open for the listing,
// which asks the system relative to that directory instead of along the whole path again (the
// path's walk is most of a status query's cost in a deep tree). Returns as ListDirectory.
[[nodiscard]] int ListDirectoryWithStatus(const std::string& path,
                                          const StatusListingVisitor& visit);

// The wall clock in nanoseconds since 1970-01-01 UTC, the scale of FileStatus's times.
[[nodiscard]] std::int64_t WallClockNs();

// `path` made absolute, with every link, "." and ".." resolved, into `canonical`. Returns 0 on
// success, 1 when the path cannot be resolved (errno tells why; `canonical` then unchanged).
[[nodiscard]] int CanonicalPath(const std::string& path, std::string& canonical);

// Flushes what has been written to the existing file `path` to the disk, its data and its
// length, through a descriptor of its own (so that another one may hold the file open and
// locked meanwhile). Returns 0 on success, 1 on failure (errno tells why).
[[nodiscard]] int FlushToDisk(const std::string& path);

}  // namespace brisel
