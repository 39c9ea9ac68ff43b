// What the converter may spread its work over: the processors the process is allowed to run
// on, which a container, a job scheduler or `taskset` may have cut below what the machine has,
// and the files it may hold open at once.
#pragma once

#include <cstddef>

namespace brisel {

// The number of processors the calling process may run on (its affinity mask), at least 1.
// When the platform cannot tell, the number of processors online, or 1.
[[nodiscard]] int UsableProcessorCount();

// How many files the process may hold open at once: its descriptor limit (RLIMIT_NOFILE's soft
// value, which `ulimit -n`, a unit's LimitNOFILE= or a container sets), or, where there is no
// such limit, the C library's number of descriptors.
[[nodiscard]] std::size_t OpenFileLimit();

}  // namespace brisel
