// Letter case of ASCII letters only, for the names the system matches without regard to case
// (configuration keys and values, measurement names, STD key lines, name patterns on Windows);
// every other byte compares as itself. The one home of the comparison, low enough for every
// room to use it.
#pragma once

#include <cstddef>
#include <string_view>

namespace brisel {

// `c` with an ASCII capital turned into its small letter; any other byte unchanged.
[[nodiscard]] constexpr char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` begins with `prefix`, ASCII letters compared without regard to case. An
// empty prefix begins every text.
[[nodiscard]] constexpr bool StartsWithIgnoringCase(std::string_view text,
                                                    std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldCase(text[i]) != FoldCase(prefix[i])) {
      return false;
    }
  }
  return true;
}

// True when `text` and `other` are the same text, ASCII letters compared without regard to
// case.
[[nodiscard]] constexpr bool EqualsIgnoringCase(std::string_view text, std::string_view other) {
  return text.size() == other.size() && StartsWithIgnoringCase(text, other);
}

}  // namespace brisel
