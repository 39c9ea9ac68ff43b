// The one layer that calls the operating system for files: opening regular files, status queries,
// directory listing and creation. Everything above it works on FileHandle and std::string paths,
// so another platform only needs another implementation of this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace brisel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes a file that was written to; 1 when the close (its last flush) fails.
[[nodiscard]] inline int CloseWritten(FileHandle file) {
  return file && std::fclose(file.release()) == 0 ? 0 : 1;
}

// An open descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  [[nodiscard]] int Descriptor() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Kinds of path a status query tells apart.
enum class PathKind { kMissing, kDirectory, kRegular, kOther };

// Status of `path`, following links. kMissing when the query fails (no such path, no access, a
// dangling link, a loop of links, a path the platform refuses).
[[nodiscard]] PathKind QueryPath(const std::string& path);

// What `path` itself is, a final link not followed.
struct EntryStatus {
  PathKind kind;        // kRegular, kDirectory; kOther for a link or any other kind of file
  std::uint64_t names;  // the number of names (hard links) of a regular file
};
// Fills `status` for `path`. Returns 0 on success, 1 when the query fails (errno tells why:
// ENOENT for no such path).
[[nodiscard]] int QueryEntry(const std::string& path, EntryStatus& status);

// Identity of a directory (device and inode), for telling when a walk comes back into a
// directory it is already inside. Returns 0 and fills `id` on success, 1 when the query fails.
struct DirectoryId {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const DirectoryId&) const = default;
};
[[nodiscard]] int QueryDirectoryId(const std::string& path, DirectoryId& id);

// Opens `path` for reading as a descriptor, but only when it is a regular file (after following
// links). A FIFO, socket or device is refused without being opened for reading, so it can
// neither block the run nor be disturbed by it. Returns 0 on success, 1 on any failure (errno
// tells why: EISDIR for a directory, EINVAL for another kind of file).
[[nodiscard]] int OpenRegularDescriptor(const std::string& path, FileDescriptor& file);

// What a caller has just found `path` to be, for an open that would otherwise ask first.
enum class FoundAs {
  kUnknown,
  kRegular,  // a regular file itself, not a link (a listing, or QueryEntry), a moment ago
};

// A regular file open for reading, with what the status of its descriptor told.
struct OpenedFile {
  FileDescriptor file;
  std::int64_t length = 0;  // bytes
  std::uint64_t names = 0;  // the number of its names (hard links)
};

// OpenRegularDescriptor into `opened`, filled from the one status query it makes of the
// descriptor. With `found` kRegular the path's status is not asked before the open: a final
// link is then refused (ELOOP), what was found having been none, and what was opened is still
// checked to be a regular file. `opened` is left as it was on failure.
[[nodiscard]] int OpenRegularFile(const std::string& path, OpenedFile& opened,
                                  FoundAs found = FoundAs::kUnknown);

// Length in bytes of the open file `file`, its position left unchanged, into `length`. Returns 0
// on success, 1 when the platform cannot tell (`length` then unchanged, errno the reason).
[[nodiscard]] int FileLength(const FileDescriptor& file, std::int64_t& length);

// Reads from the current position into `first` (`firstSize` bytes), then into `second`
// (`secondSize` bytes), as far as the file goes. Returns the number of bytes read in all. Sets
// `error` to 0 when the reading stopped at the end of the file or with both parts full, and to
// the errno value of the failure when a read failed (the bytes read before it still count).
[[nodiscard]] std::int64_t ReadInto(const FileDescriptor& file, void* first, std::size_t firstSize,
                                    void* second, std::size_t secondSize, int& error);

// Lists the directory `path`, calling `visit` with each entry name in the order the platform
// yields them ("." and ".." included, as the platform gives them). Returns 0 when the listing
// was opened and read to its end, 1 when it could not be opened or a read failed.
[[nodiscard]] int ListDirectory(const std::string& path,
                                const std::function<void(const char* name)>& visit);

// What a listing tells of an entry without a status query: kDirectory or kRegular when the
// platform says so for the entry itself (not a link), kMissing when it does not tell.
using EntryKindVisitor = std::function<void(const char* name, PathKind hint)>;
[[nodiscard]] int ListDirectory(const std::string& path, const EntryKindVisitor& visit);

// Creates one directory level with the default permissions. Returns 0 when it was created or
// already exists as a directory, 1 otherwise.
[[nodiscard]] int MakeDirectory(const std::string& path);

}  // namespace brisel
