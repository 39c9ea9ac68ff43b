// Letter case of ASCII letters only, for the names the system matches without regard to case
// (configuration keys, measurement names, STD key lines); every other byte compares as itself.
#pragma once

namespace brisel {

// `c` with an ASCII capital turned into its small letter; any other byte unchanged.
constexpr char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace brisel
