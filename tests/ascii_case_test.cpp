// The one case-insensitive comparison: ASCII letters fold, every other byte is itself.
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace {

using brisel::EqualsIgnoringCase;
using brisel::StartsWithIgnoringCase;

TEST(AsciiCase, OnlyAsciiLettersFold) {
  const struct {
    const char* fault;
    const char* text;
    const char* other;
    bool equal;
  } cases[] = {
      {"letters of either case", "MFC Format", "mfc format", true},
      {"a fold by setting bit 5 takes @ for a backquote", "@", "`", false},
      {"a fold by setting bit 5 takes [ for {", "[", "{", false},
      {"a fold by setting bit 5 takes ^ for ~", "^", "~", false},
      {"a Latin-1 capital folded", "\xc4", "\xe4", false},
      {"a longer text equal", "spectrum", "spectrums", false},
      {"a shorter text equal", "spectrum", "spectru", false},
      {"empty texts", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(EqualsIgnoringCase(c.text, c.other), c.equal);
    EXPECT_EQ(EqualsIgnoringCase(c.other, c.text), c.equal);
  }
}

TEST(AsciiCase, PrefixesFoldTheSameWay) {
  EXPECT_TRUE(StartsWithIgnoringCase("Longitude (deg)", "longitude"));
  EXPECT_TRUE(StartsWithIgnoringCase("zenith", ""));
  EXPECT_FALSE(StartsWithIgnoringCase("longitud", "longitude"));
  EXPECT_FALSE(StartsWithIgnoringCase("@bc", "`b"));
  static_assert(EqualsIgnoringCase("STD", "std"), "usable where constants are");
}

}  // namespace
