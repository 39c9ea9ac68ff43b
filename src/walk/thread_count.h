// How many threads a conversion runs on: by default one for every processor the process may
// run on; the environment variable BRISEL_THREADS sets another count. One thread means the walk
// reads and writes every file itself and starts no thread at all.
#pragma once

#include <string>

namespace brisel {

// The largest count BRISEL_THREADS may set. More workers than this only cost memory: the
// files in flight grow with the count, and the single writing thread is the limit long before.
inline constexpr int WALK_MAX_THREADS = 256;

// The count that `setting` (the value of BRISEL_THREADS, or null when it is not set) asks for:
// a decimal number from 1 to WALK_MAX_THREADS, nothing before or after it. Returns 0 when the
// setting is null, empty or anything else.
[[nodiscard]] int ParseThreadCount(const char* setting);

// The thread count of this run: BRISEL_THREADS when it is set to a usable count, otherwise
// UsableProcessorCount() (at most WALK_MAX_THREADS). A set but unusable value prints
// "<program>: BRISEL_THREADS=<value> is not a thread count from 1 to 256; using <count>" on
// standard error and takes the default.
[[nodiscard]] int ConverterThreadCount();

}  // namespace brisel
