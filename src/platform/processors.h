// The processors the converter may spread its work over: those the process is allowed to run
// on, which a container, a job scheduler or `taskset` may have cut below what the machine has.
#pragma once

namespace brisel {

// The number of processors the calling process may run on (its affinity mask), at least 1.
// When the platform cannot tell, the number of processors online, or 1.
int UsableProcessorCount();

}  // namespace brisel
