// Hints of what changed in the directories of a tree, from the system's file events (inotify on
// Linux, a directory watch of the whole tree on Windows). They are hints only: an event can come
// before a file is complete, and events can be lost, which the source then says (kLost); the
// caller keeps its own truth and rescans when told. Also the waits of a watch, cut short by a
// stop signal whatever the moment it lands, and what a file system says of its events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files.h"

namespace brisel {

enum class FileEventKind {
  kWritten,            // a file closed after it was written
  kModified,           // a file written to and not yet closed: its close is to come
  kAppeared,           // a file made, moved in, or its times changed: judged by its status
  kRemoved,            // a file removed, or moved out of the directory
  kDirectoryAppeared,  // a directory made or moved in: to be watched, then scanned
  kDirectoryGone,      // a watched directory was removed or unmounted: its watch is gone
  kLost,               // events were lost (the queue overflowed), or a watched directory moved
};

struct FileEvent {
  FileEventKind kind;
  std::uint32_t directory;  // the caller's number of the watched directory (Watch); kLost: 0
  std::string name;         // the entry's name in that directory ("/"-joined names below it
                            // on Windows, where the first watch covers the whole tree); empty
                            // for the last two
  bool overflow = false;    // kLost: the queue overflowed (else a watched directory moved)
  bool unmounted = false;   // kDirectoryGone: its file system was unmounted (else removed)
};

class FileEvents {
 public:
  FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;
  ~FileEvents();

  // Opens the system's source of events, closing one open before (its watches go with it).
  // Returns 0, or 1 when there is none (errno tells why: ENOSYS where the system has none).
  [[nodiscard]] int Open();
  [[nodiscard]] bool IsOpen() const;
  // Closes the source and forgets every watch.
  void Close();

  // Watches the directory `path` (on Linux not what lies below it; on Windows the first watch,
  // the root's, covers the whole tree and the later ones are taken as covered) under the
  // caller's `number`, which its events carry. Windows tells no close after writing: there a
  // written file comes as kAppeared. Returns 0; 1 when the limit of watches is reached (errno
  // ENOSPC); 2 when the directory is watched already under another number (a second path to it); 3
  // for any other failure (errno tells why: ENOENT, ENOTDIR, EACCES).
  [[nodiscard]] int Watch(const std::string& path, std::uint32_t number);
  // The watches held.
  [[nodiscard]] std::size_t Watches() const { return numbers_.size(); }

  // Waits up to `timeoutMs` milliseconds for events (with no source open, for the time alone),
  // and returns at once when a stop signal has come or comes meanwhile: the wait sees a signal
  // that lands at any moment. Appends what came to `events`. Returns 0, or 1 when reading the
  // events failed (errno tells why).
  [[nodiscard]] int Wait(int timeoutMs, std::vector<FileEvent>& events);

 private:
  void Decode(const char* buffer, std::size_t size, std::vector<FileEvent>& events);
  struct Tree;  // Windows: the directory watch of the whole tree

  FileDescriptor descriptor_;
  std::unique_ptr<Tree> tree_;
  std::unordered_map<int, std::uint32_t> numbers_;  // the system's watch: the caller's number
  std::unordered_set<int> unmounted_;  // watches whose file system went, their end to come
};

// True when the file system holding `path` tells of changes through file events: false for
// those where changes come from elsewhere and the system sees none (NFS, CIFS and SMB, FUSE
// mounts such as sshfs, other network file systems), whose name goes into `kind`. A path whose
// file system cannot be asked is taken to have events.
[[nodiscard]] bool HasFileEvents(const std::string& path, std::string& kind);

// For tests: from now on HasFileEvents says no for every path, with the kind "without events
// (a test)", as for a start on a file system without them.
void SetNoFileEventsForTesting();

}  // namespace brisel
