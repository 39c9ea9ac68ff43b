// Shell patterns ("*", "?", bracket expressions) matched against one name, an entry's own name
// without its directory: with letter case on POSIX systems, as their shells match names, and
// without on Windows, whose file names ignore letter case.
#pragma once

namespace brisel {

// True when the shell pattern `pattern` matches the whole of `name`. "*" matches any run of
// characters, "?" any one, "[...]" one of those listed (ranges "a-z"; "!" or "^" first for any
// other); on POSIX a backslash takes the next character as itself, and a "[" without its "]"
// is a plain character. POSIX uses the C library's fnmatch; Windows a matcher of the same rules
// (the backslash there an ordinary character) that compares ASCII letters without case.
[[nodiscard]] bool NameMatchesPattern(const char* pattern, const char* name);

}  // namespace brisel
