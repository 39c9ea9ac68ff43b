/*
 * Turns the text of an environment variable into a thread count: a strict digit parser gives 0 for
 * whatever it cannot use, and its caller answers that 0 with a note and the capped processor
 * count.
 */
#include "walk/thread_count.h"

#include <algorithm>
#include <cstdlib>

#include "platform/processors.h"
#include "platform/system_reason.h"

namespace brisel {

int ParseThreadCount(const char* setting) {
  if (setting == nullptr || *setting == '\0') {
    return 0;
  }
  int count = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return 0;
    }
    count = count * 10 + (*c - '0');
    // Tested after each digit, so count is at most 256 before the next multiplication and cannot
    // overflow: "2569" stops at 2569.
    if (count > WALK_MAX_THREADS) {
      return 0;
    }
  }
  return count;
}

int ConverterThreadCount() {
  const int usable = std::min(UsableProcessorCount(), WALK_MAX_THREADS);
  // Read once, at the start of the run, before any thread exists.
  const char* const setting = std::getenv("BRISEL_THREADS");  // NOLINT(concurrency-mt-unsafe)
  if (setting == nullptr) {
    return usable;
  }
  const int count = ParseThreadCount(setting);
  // "0", "000" and a variable set to nothing also parse to 0, so they get the note too.
  if (count > 0) {
    return count;
  }
  PrintOperatorNote("BRISEL_THREADS=" + std::string(setting) + " is not a thread count from 1 to " +
                    std::to_string(WALK_MAX_THREADS) + "; using " + std::to_string(usable));
  return usable;
}

}  // namespace brisel
