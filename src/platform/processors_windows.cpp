#include <windows.h>

#include <bit>

#include "platform/processors.h"

namespace brisel {

int UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process));
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

std::size_t OpenFileLimit() {
  // No limit of the system: the C runtime's table of descriptors, which every open file of the
  // converter takes a place in.
  return 8192;
}

}  // namespace brisel
