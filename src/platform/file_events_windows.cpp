#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/file_events.h"
#include "platform/stop_signal.h"

namespace brisel {

namespace {

std::atomic<bool> noEventsForTesting{false};

// A stop comes on a thread of the runtime's: the wait looks for it this often.
inline constexpr int STOP_LOOK_MS = 50;

}  // namespace

FileEvents::~FileEvents() = default;

// A watch here polls: no source of events is offered.
int FileEvents::Open() {
  Close();
  errno = ENOSYS;
  return 1;
}

void FileEvents::Close() {
  descriptor_ = FileDescriptor();
  numbers_.clear();
  unmounted_.clear();
}

int FileEvents::Watch(const std::string&, std::uint32_t) {
  errno = ENOSYS;
  return 3;
}

int FileEvents::Wait(int timeoutMs, std::vector<FileEvent>&) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  while (StopSignal() == 0) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) {
      break;
    }
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, STOP_LOOK_MS)));
  }
  return 0;
}

void FileEvents::Decode(const char*, std::size_t, std::vector<FileEvent>&) {}

bool HasFileEvents(const std::string&, std::string& kind) {
  if (noEventsForTesting.load()) {
    kind = "without events (a test)";
    return false;
  }
  return true;
}

void SetNoFileEventsForTesting() { noEventsForTesting.store(true); }

}  // namespace brisel
