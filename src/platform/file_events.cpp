#include "platform/file_events.h"

#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/stop_signal.h"

namespace brisel {

namespace {

std::atomic<bool> noEventsForTesting{false};

// What a watch asks of a directory: the closes of written files, writes (so that a file still
// open waits for its close), entries made, moved and removed, changed times, and its own end.
// Events for names that were unlinked while open are not wanted.
inline constexpr std::uint32_t WATCH_MASK = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO |
                                            IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_MOVE_SELF |
                                            IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// File systems whose changes are made elsewhere (a server, a FUSE daemon): the kernel sends no
// events for them. By their statfs magic numbers; those linux/magic.h lacks written out.
struct SilentFileSystem {
  std::int64_t magic;
  const char* name;
};
inline constexpr SilentFileSystem SILENT_FILE_SYSTEMS[] = {
    {NFS_SUPER_MAGIC, "NFS"},   {SMB_SUPER_MAGIC, "SMB"}, {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},       {0x65735546, "FUSE"},     {AFS_SUPER_MAGIC, "AFS"},
    {0x6B414653, "kAFS"},       {0x00C36400, "Ceph"},     {V9FS_MAGIC, "9P"},
    {CODA_SUPER_MAGIC, "Coda"}, {0x564C, "NCP"},          {0x47504653, "GPFS"},
    {0x0BD00BD0, "Lustre"},     {0x19830326, "BeeGFS"}};

// The stop signals, blocked around the check of StopSignal and unblocked only inside the wait,
// so that one that lands between the two still cuts the wait.
sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&signals, signal);
  }
  return signals;
}

}  // namespace

struct FileEvents::Tree {};

FileEvents::FileEvents() = default;
FileEvents::~FileEvents() = default;

bool FileEvents::IsOpen() const { return descriptor_.IsOpen(); }

int FileEvents::Open() {
  Close();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  descriptor_ = FileDescriptor(fd);
  return 0;
}

void FileEvents::Close() {
  descriptor_ = FileDescriptor();
  numbers_.clear();
  unmounted_.clear();
}

int FileEvents::Watch(const std::string& path, std::uint32_t number) {
  if (!descriptor_.IsOpen()) {
    errno = EBADF;
    return 3;
  }
  const int watch = ::inotify_add_watch(descriptor_.Descriptor(), path.c_str(), WATCH_MASK);
  if (watch < 0) {
    return errno == ENOSPC ? 1 : 3;
  }
  const auto [at, added] = numbers_.emplace(watch, number);
  if (!added && at->second != number) {
    return 2;
  }
  return 0;
}

int FileEvents::Wait(int timeoutMs, std::vector<FileEvent>& events) {
  const sigset_t stops = StopSignals();
  sigset_t previous;
  // Fails only for an invalid argument; none is possible here.
  [[maybe_unused]] const int blocked = ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
  int polled = 0;
  int error = 0;
  if (StopSignal() == 0) {
    sigset_t during = previous;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigdelset(&during, signal);
    }
    pollfd source{descriptor_.Descriptor(), POLLIN, 0};
    const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    polled = ::ppoll(&source, descriptor_.IsOpen() ? 1 : 0, &timeout, &during);
    error = errno;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (polled <= 0) {
    return polled < 0 && error != EINTR ? (errno = error, 1) : 0;
  }
  // Events come whole; the buffer holds many of the longest.
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t got = ::read(descriptor_.Descriptor(), buffer, sizeof buffer);
    if (got < 0) {
      return errno == EAGAIN || errno == EINTR ? 0 : 1;
    }
    Decode(buffer, static_cast<std::size_t>(got), events);
    if (static_cast<std::size_t>(got) < sizeof buffer / 2) {
      return 0;
    }
  }
}

// One event of the kernel's into what the caller is told. A watch that ends (the directory
// removed or its file system unmounted: IN_IGNORED follows) is told once, as it goes.
void FileEvents::Decode(const char* buffer, std::size_t size, std::vector<FileEvent>& events) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof(inotify_event);
    at += sizeof(inotify_event) + event.len;
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      events.push_back({FileEventKind::kLost, 0, {}, true});
      continue;
    }
    const auto known = numbers_.find(event.wd);
    if (known == numbers_.end()) {
      continue;  // an event of a watch let go already
    }
    const std::uint32_t number = known->second;
    if ((event.mask & IN_UNMOUNT) != 0) {
      unmounted_.insert(event.wd);
    }
    if ((event.mask & IN_IGNORED) != 0) {
      numbers_.erase(known);
      FileEvent gone{FileEventKind::kDirectoryGone, number, {}};
      gone.unmounted = unmounted_.erase(event.wd) > 0;
      events.push_back(std::move(gone));
      continue;
    }
    if ((event.mask & IN_MOVE_SELF) != 0) {
      events.push_back({FileEventKind::kLost, number, {}});
      continue;
    }
    if (event.len == 0 || (event.mask & (IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
      continue;  // IN_IGNORED follows
    }
    const std::string entry(name, strnlen(name, event.len));
    const bool directory = (event.mask & IN_ISDIR) != 0;
    FileEventKind kind = FileEventKind::kAppeared;
    if (directory) {
      if ((event.mask & IN_MOVED_FROM) != 0) {
        // The watches below it now watch directories outside the tree.
        events.push_back({FileEventKind::kLost, number, entry});
        continue;
      }
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) == 0) {
        continue;
      }
      kind = FileEventKind::kDirectoryAppeared;
    } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
      kind = FileEventKind::kWritten;
    } else if ((event.mask & IN_MODIFY) != 0) {
      kind = FileEventKind::kModified;
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
      kind = FileEventKind::kRemoved;
    }
    events.push_back({kind, number, entry});
  }
}

bool HasFileEvents(const std::string& path, std::string& kind) {
  if (noEventsForTesting.load()) {
    kind = "without events (a test)";
    return false;
  }
  struct statfs status {};
  if (::statfs(path.c_str(), &status) != 0) {
    return true;
  }
  for (const SilentFileSystem& silent : SILENT_FILE_SYSTEMS) {
    if (static_cast<std::int64_t>(status.f_type) == silent.magic) {
      kind = silent.name;
      return false;
    }
  }
  return true;
}

void SetNoFileEventsForTesting() { noEventsForTesting.store(true); }

}  // namespace brisel
