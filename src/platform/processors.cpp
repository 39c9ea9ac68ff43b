#include "platform/processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace brisel {

int UsableProcessorCount() {
  // A fixed cpu_set_t covers 1024 processors; a larger machine needs a set of its size.
  for (int processors = CPU_SETSIZE; processors <= 1 << 16; processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) {
      break;
    }
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int queried = ::sched_getaffinity(0, size, set);
    const int count = queried == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (queried == 0) {
      return count > 0 ? count : 1;
    }
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    const long open = ::sysconf(_SC_OPEN_MAX);
    return open > 0 ? static_cast<std::size_t>(open) : 1024;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace brisel
