#include "platform/name_pattern.h"

#include <fnmatch.h>

namespace brisel {

bool NameMatchesPattern(const char* pattern, const char* name) {
  // No flags: a name holds no "/" and begins with no "." where the walk asks, and letter case
  // counts, as it does for the file system.
  return ::fnmatch(pattern, name, 0) == 0;
}

}  // namespace brisel
