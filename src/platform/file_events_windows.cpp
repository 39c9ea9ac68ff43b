#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/file_events.h"
#include "platform/stop_signal.h"
#include "platform/support_windows.h"

namespace brisel {

namespace {

std::atomic<bool> noEventsForTesting{false};

// A stop comes on a thread of the runtime's: a wait looks for it this often.
inline constexpr DWORD STOP_LOOK_MS = 50;

// What a watch asks of the tree: names made, removed and renamed (files and directories), and
// writes (the size and the time of the last write).
inline constexpr DWORD TREE_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// The system's buffer of changes; a burst that does not fit is told as lost (0 bytes).
inline constexpr DWORD TREE_BUFFER_BYTES = 64 * 1024;

}  // namespace

// The root's directory open for the watch, the read of its changes under way, and where its
// results go.
struct FileEvents::Tree {
  std::string root;
  HANDLE directory = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;  // set when the read under way completes
  OVERLAPPED overlapped{};
  bool reading = false;
  alignas(DWORD) char buffer[TREE_BUFFER_BYTES];

  ~Tree() {
    if (directory != INVALID_HANDLE_VALUE) {
      ::CancelIoEx(directory, &overlapped);
      if (reading) {
        DWORD bytes = 0;
        // Waits for the cancel, so that the buffer is not written to once it is gone.
        [[maybe_unused]] const BOOL finished =
            ::GetOverlappedResult(directory, &overlapped, &bytes, TRUE);
      }
      ::CloseHandle(directory);
    }
    if (done != nullptr) {
      ::CloseHandle(done);
    }
  }

  // Asks for the next changes. False when the system refuses (errno set).
  bool Read() {
    ::ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    reading = ::ReadDirectoryChangesW(directory, buffer, sizeof buffer, TRUE, TREE_FILTER, nullptr,
                                      &overlapped, nullptr) != 0;
    if (!reading) {
      SetErrnoFromLastError();
    }
    return reading;
  }
};

FileEvents::FileEvents() = default;
FileEvents::~FileEvents() = default;

bool FileEvents::IsOpen() const { return tree_ != nullptr; }

int FileEvents::Open() {
  Close();
  tree_ = std::make_unique<Tree>();
  tree_->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (tree_->done == nullptr) {
    SetErrnoFromLastError();
    tree_.reset();
    return 1;
  }
  return 0;
}

void FileEvents::Close() {
  tree_.reset();
  descriptor_ = FileDescriptor();
  numbers_.clear();
  unmounted_.clear();
}

int FileEvents::Watch(const std::string& path, std::uint32_t number) {
  if (!tree_) {
    errno = EBADF;
    return 3;
  }
  if (tree_->directory != INVALID_HANDLE_VALUE) {
    return 0;  // below the root, whose watch covers the tree
  }
  tree_->directory =
      OpenPath(path, FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  if (tree_->directory == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return 3;
  }
  tree_->root = path;
  numbers_.emplace(0, number);
  return tree_->Read() ? 0 : 3;
}

int FileEvents::Wait(int timeoutMs, std::vector<FileEvent>& events) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  while (StopSignal() == 0) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) {
      return 0;
    }
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(end - now, STOP_LOOK_MS));
    if (!tree_ || !tree_->reading) {
      ::Sleep(slice);
      continue;
    }
    if (::WaitForSingleObject(tree_->done, slice) != WAIT_OBJECT_0) {
      continue;
    }
    DWORD bytes = 0;
    tree_->reading = false;
    if (::GetOverlappedResult(tree_->directory, &tree_->overlapped, &bytes, FALSE) == 0) {
      // The root itself went (removed, its volume gone): its watch ends.
      events.push_back({FileEventKind::kDirectoryGone, numbers_.count(0) ? numbers_[0] : 0, {}});
      Close();
      return 0;
    }
    if (bytes == 0) {
      events.push_back({FileEventKind::kLost, 0, {}, true});
    } else {
      Decode(tree_->buffer, bytes, events);
    }
    if (!tree_->Read()) {
      events.push_back({FileEventKind::kDirectoryGone, numbers_.count(0) ? numbers_[0] : 0, {}});
      Close();
    }
    return 0;
  }
  return 0;
}

// The changes of one read: names relative to the root, "/"-joined. A name made or renamed into
// place is a directory when the system says so now; a write is a file changed (no close is
// told here); a directory's own writes (its listing changing) say nothing more.
void FileEvents::Decode(const char* buffer, std::size_t size, std::vector<FileEvent>& events) {
  const std::uint32_t number = numbers_.count(0) ? numbers_[0] : 0;
  for (std::size_t at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
    FILE_NOTIFY_INFORMATION change;
    std::memcpy(&change, buffer + at, sizeof change);
    const std::wstring wide(
        reinterpret_cast<const wchar_t*>(buffer + at + offsetof(FILE_NOTIFY_INFORMATION, FileName)),
        change.FileNameLength / sizeof(wchar_t));
    std::string name = NarrowName(wide.c_str(), nullptr);
    std::replace(name.begin(), name.end(), '\\', '/');
    const PathKind kind = QueryPath(tree_->root + "/" + name);
    switch (change.Action) {
      case FILE_ACTION_ADDED:
      case FILE_ACTION_RENAMED_NEW_NAME:
        events.push_back({kind == PathKind::kDirectory ? FileEventKind::kDirectoryAppeared
                                                       : FileEventKind::kAppeared,
                          number, name});
        break;
      case FILE_ACTION_MODIFIED:
        if (kind != PathKind::kDirectory) {
          events.push_back({FileEventKind::kAppeared, number, name});
        }
        break;
      case FILE_ACTION_REMOVED:
      case FILE_ACTION_RENAMED_OLD_NAME:
        events.push_back({FileEventKind::kRemoved, number, name});
        break;
      default:
        break;
    }
    if (change.NextEntryOffset == 0) {
      return;
    }
    at += change.NextEntryOffset;
  }
}

bool HasFileEvents(const std::string&, std::string& kind) {
  if (noEventsForTesting.load()) {
    kind = "without events (a test)";
    return false;
  }
  return true;
}

void SetNoFileEventsForTesting() { noEventsForTesting.store(true); }

}  // namespace brisel
