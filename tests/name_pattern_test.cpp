// Shell patterns against one entry name. Built twice: against the platform's own matcher (the
// C library's fnmatch on POSIX), and, with BRISEL_WINDOWS_NAME_RULES, against the Windows
// matcher compiled on its own, so that both keep the same rules but for letter case and the
// backslash.
#include "platform/name_pattern.h"

#include <string>
#include <vector>

#ifdef BRISEL_WINDOWS_NAME_RULES
#include <fnmatch.h>  // the reference: this test of the Windows matcher runs on POSIX systems
#endif

#include <gtest/gtest.h>

namespace {

#if defined(BRISEL_WINDOWS_NAME_RULES) || defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(NameMatchesPattern, ShellRulesWithLetterCaseWhereThePlatformHasIt) {
  const struct {
    const char* fault;
    const char* pattern;
    const char* name;
    bool posix;    // the result on POSIX systems
    bool windows;  // the result on Windows
  } cases[] = {
      {"a star matches nothing more than a suffix", "*.txt", "notes.txt", true, true},
      {"a star matched as a prefix only", "*.txt", "notes.txt.bak", false, false},
      {"a star that cannot match the empty run", "*.txt", ".txt", true, true},
      {"letter case ignored on POSIX, or kept on Windows", "*.txt", "notes.TXT", false, true},
      {"a whole name matched as a prefix", "Thumbs.db", "Thumbs.db.old", false, false},
      {"a whole name compared wrongly", "Thumbs.db", "Thumbs.db", true, true},
      {"a whole name's case", "Thumbs.db", "thumbs.DB", false, true},
      {"a question mark taking no character", "?.log", ".log", false, false},
      {"a question mark taking two characters", "?.log", "ab.log", false, false},
      {"a question mark not taking one", "?.log", "a.log", true, true},
      {"one star not matching everything", "*", "anything at all", true, true},
      {"stars that do not backtrack", "a*b*c", "axxbyybc", true, true},
      {"stars that match past the end", "a*b*c", "axxbyyb", false, false},
      {"a star before the last character", "*a", "aaaa", true, true},
      {"many stars against a name that never ends in the last letter", "*a*a*a*a*b",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
      {"a bracket member missed", "[abc].x", "b.x", true, true},
      {"a bracket taking a non-member", "[abc].x", "d.x", false, false},
      {"a negated bracket with !", "[!abc].x", "d.x", true, true},
      {"a negated bracket taking a member", "[!abc].x", "a.x", false, false},
      {"a negated bracket with ^", "[^abc].x", "d.x", true, true},
      {"a range", "M[0-9][0-9].BIN", "M07.BIN", true, true},
      {"a range taking a letter", "M[0-9].BIN", "Ma.BIN", false, false},
      {"a range's letter case", "[a-c]1", "B1", false, true},
      {"a closing bracket first is a member", "[]x]", "]", true, true},
      {"a bracket without its end is a plain character", "[abc", "[abc", true, true},
      {"a backslash escapes on POSIX only", "a\\*", "a*", true, false},
      {"a backslash is a plain character on Windows", "a\\*", "a\\bc", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(brisel::NameMatchesPattern(c.pattern, c.name), kWindows ? c.windows : c.posix)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
  }
}

#ifdef BRISEL_WINDOWS_NAME_RULES
// Every short text as a pattern, against every short name: the Windows matcher must agree with
// the C library's fnmatch without escapes and with letter case folded, its own rules exactly.
std::vector<std::string> EveryText(const std::string& alphabet, std::size_t longest) {
  std::vector<std::string> texts{""};
  for (std::size_t from = 0; from < texts.size(); ++from) {
    if (texts[from].size() < longest) {
      for (const char c : alphabet) {
        texts.push_back(texts[from] + c);
      }
    }
  }
  return texts;
}

TEST(NameMatchesPattern, AgreesWithTheCLibraryWithoutEscapesAndCaseOnEveryShortPattern) {
  const std::vector<std::string> patterns = EveryText("aB*?[]!^-", 4);
  const std::vector<std::string> names = EveryText("aAb-]!", 3);
  int differences = 0;
  for (const std::string& pattern : patterns) {
    for (const std::string& name : names) {
      const bool expected =
          ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
      if (brisel::NameMatchesPattern(pattern.c_str(), name.c_str()) != expected &&
          ++differences <= 10) {
        ADD_FAILURE() << "pattern \"" << pattern << "\", name \"" << name << "\": fnmatch says "
                      << expected;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
