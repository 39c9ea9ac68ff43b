#include "platform/ascii_case.h"
#include "platform/name_pattern.h"

namespace brisel {

namespace {

// The bracket expression at `pattern` (just after its "["), against the character `c`. Sets
// `end` to just after its "]" and returns whether it matches; returns false with `end` null
// when the expression has no "]" (the "[" is then a plain character).
bool MatchBracket(const char* pattern, char c, const char*& end) {
  const char* p = pattern;
  const bool negated = *p == '!' || *p == '^';
  if (negated) {
    ++p;
  }
  bool matched = false;
  const char folded = FoldCase(c);
  // A "]" right after the opening (and its negation) is a member, not the end.
  for (bool first = true; *p != '\0' && (first || *p != ']'); first = false) {
    const char low = *p;
    if (p[1] == '-' && p[2] != '\0' && p[2] != ']') {
      const char high = p[2];
      matched = matched || (FoldCase(low) <= folded && folded <= FoldCase(high)) ||
                (low <= c && c <= high);
      p += 3;
    } else {
      matched = matched || FoldCase(low) == folded;
      ++p;
    }
  }
  if (*p != ']') {
    end = nullptr;
    return false;
  }
  end = p + 1;
  return matched != negated;
}

}  // namespace

bool NameMatchesPattern(const char* pattern, const char* name) {
  // Backtracking over the last "*" only: every earlier star's match can be kept, so the time
  // stays that of the two lengths multiplied at worst.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    const char* next = nullptr;
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
      continue;
    }
    if (*pattern == '?') {
      next = pattern + 1;
    } else if (*pattern == '[') {
      const char* end = nullptr;
      if (MatchBracket(pattern + 1, *name, end)) {
        next = end;
      } else if (end == nullptr && *name == '[') {
        next = pattern + 1;
      }
    } else if (*pattern != '\0' && FoldCase(*pattern) == FoldCase(*name)) {
      next = pattern + 1;
    }
    if (next != nullptr) {
      pattern = next;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') {
    ++pattern;
  }
  return *pattern == '\0';
}

}  // namespace brisel
