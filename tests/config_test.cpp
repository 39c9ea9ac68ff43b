/*
 * Checks LoadConfig by writing small configuration texts to a temporary file, loading them into a
 * struct filled with junk, and comparing the return code, the captured standard output and the
 * resulting struct. The expected struct starts from hand-written defaults, which a small function
 * per table row edits, and both sides are turned into one line of text so that a mismatch in an
 * unrelated field also fails. Most tests are tables whose rows load independently of one another,
 * with the row's fault text traced on failure. Warnings on standard error are compared by separate
 * tests that wrap the load in a second capture.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::CaptureStderr;
using testsupport::CaptureStdout;
using testsupport::TempDir;
using testsupport::WriteFile;

// These are compared with the captured output as a whole, so the line end belongs to the text and
// a second message after it would fail the test.
constexpr std::string_view kDateMessage =
    "[Tarvik] the format of the date specified in the configuration file is not correct\n";
constexpr std::string_view kLongitudeMessage =
    "[Tarvik] the longitude specified in the configuration file is not correct\n";
constexpr std::string_view kIgnoreNamesMessage =
    "[Tarvik] the names to ignore specified in the configuration file are not correct\n";

// Takes the array by reference so that its size is part of the type. A field filled to its last
// byte without a NUL gives the marker text instead of a read past the end, and so compares unequal
// to a properly ended field.
std::string Text(const char (&field)[CONFIG_TEXT_SIZE]) {
  const std::size_t length = strnlen(field, CONFIG_TEXT_SIZE);
  return length == CONFIG_TEXT_SIZE ? std::string("<no terminator>") : std::string(field, length);
}

// Every field on one line, so that a failing case shows the whole configuration it produced.
std::string Describe(const ConverterConfig& config) {
  std::ostringstream out;
  // The text fields go through Text and stand in quotes, so a kept trailing blank, as in "zenith
  // ", shows in the message. Nine significant digits are enough to tell any two different float
  // values apart, so comparing descriptions is as strict about the longitude as comparing the
  // numbers.
  out << "detectorSize " << config.detectorSize << ", stdFormat " << config.stdFormat
      << ", day/month/year " << config.dayIndex << "/" << config.monthIndex << "/"
      << config.yearIndex << ", spectrum \"" << Text(config.spectrumText) << "\", offset \""
      << Text(config.offsetText) << "\", dark \"" << Text(config.darkText) << "\", lamp \""
      << Text(config.lampText) << "\", prefix \"" << Text(config.outputPrefix) << "\", extension \""
      << Text(config.outputExtension) << "\", longitude " << std::setprecision(9)
      << config.longitude << ", skip converted " << config.skipConverted << ", file identity "
      << config.fileIdentity << ", ignore names";
  // The patterns lie one after another, each ended by a NUL, and an empty one ends the list. For
  // "*.txt" and "x" the pointer moves from 0 to 6, then to 8, where the closing NUL stops the
  // loop. Without that closing NUL the walk would run on past the last pattern.
  for (const char* pattern = config.ignoreNames; *pattern != '\0';
       pattern += std::strlen(pattern) + 1) {
    out << " \"" << pattern << "\"";
  }
  return out.str();
}

// Lays the patterns out in the form that Describe walks. Nothing checks the room: the patterns,
// one NUL for each and the closing NUL must fit the array. An empty string in the list would read
// as the end of it and hide those after it.
void SetPatterns(ConverterConfig& config, const std::vector<std::string>& patterns) {
  // Zeroing the whole array first supplies every NUL, so the loop copies bare characters. It also
  // removes patterns left from an earlier call, which could otherwise follow a shorter new list.
  std::memset(config.ignoreNames, 0, sizeof config.ignoreNames);
  std::size_t at = 0;
  for (const std::string& pattern : patterns) {
    std::memcpy(config.ignoreNames + at, pattern.data(), pattern.size());
    // The extra one steps over the NUL: after "*.txt" at 0 the next pattern starts at 6.
    at += pattern.size() + 1;
  }
}

// The text must be at most CONFIG_TEXT_SIZE - 1 characters, since it is copied without a check and
// the zero after it is its terminator. Callers with longer values cut them to 63 first.
void SetText(char (&field)[CONFIG_TEXT_SIZE], std::string_view text) {
  std::memset(field, 0, CONFIG_TEXT_SIZE);
  std::memcpy(field, text.data(), text.size());
}

// The documented defaults, written out here rather than taken from the struct's initialisers.
ConverterConfig Defaults() {
  ConverterConfig config;
  config.detectorSize = 2048;
  config.stdFormat = 0;
  // The three indices are places counted from 0, so 2, 1, 0 means year first, then month, then
  // day, as in YYYYMMDD.
  config.dayIndex = 2;
  config.monthIndex = 1;
  config.yearIndex = 0;
  SetText(config.spectrumText, "");
  SetText(config.offsetText, "");
  SetText(config.darkText, "");
  SetText(config.lampText, "");
  SetText(config.outputPrefix, "");
  SetText(config.outputExtension, "");
  config.longitude = 0.0f;
  config.skipConverted = 0;
  config.fileIdentity = CONFIG_IDENTITY_FULL;
  // An empty list leaves the array all zero, which Describe prints as no pattern at all.
  SetPatterns(config, {});
  return config;
}

// What the caller might hand in: every field far from its default.
ConverterConfig Junk() {
  ConverterConfig config;
  config.detectorSize = 7;
  config.stdFormat = 1;
  config.dayIndex = 9;
  config.monthIndex = 9;
  config.yearIndex = 9;
  SetText(config.spectrumText, "junk");
  SetText(config.offsetText, "junk");
  SetText(config.darkText, "junk");
  SetText(config.lampText, "junk");
  SetText(config.outputPrefix, "junk");
  SetText(config.outputExtension, "junk");
  config.longitude = 99.0f;
  config.skipConverted = 1;
  config.fileIdentity = CONFIG_IDENTITY_SIZE_AND_MTIME;
  // Two patterns rather than one, so that clearing just the first of them would still be noticed
  // if the walk reached the second.
  SetPatterns(config, {"junk", "*"});
  return config;
}

// Applies one row's edit to fresh defaults, so a row states just what its file changes, and null
// stands for no change. The plain function pointer accepts a lambda without captures, which is why
// rows spell out their values instead of using local variables.
ConverterConfig Expected(void (*edit)(ConverterConfig&)) {
  ConverterConfig config = Defaults();
  if (edit != nullptr) {
    edit(config);
  }
  return config;
}

struct Outcome {
  // LoadConfig is expected to give 0 or 1 in these tests, so -1 stands out as a result that was
  // not filled in.
  int result = -1;
  std::string output;
  ConverterConfig config;
};

class LoadConfigTest : public ::testing::Test {
 protected:
  Outcome LoadText(std::string_view text) {
    // The name is the same for every text, and the tests that expect a message with the path in it
    // build it from the same name. Changing it here means changing it there as well.
    const std::string path = dir / "brisel.cfg";
    WriteFile(path, text);
    return LoadPath(path);
  }

  // Static because it needs nothing from the fixture: the path may name a missing file, a device
  // or a shipped example as well as a file in the temporary directory.
  static Outcome LoadPath(const std::string& path) {
    Outcome outcome;
    // Starting from junk proves that LoadConfig itself sets the defaults. Had the struct started
    // with them, a field that LoadConfig forgot to reset would pass unnoticed.
    outcome.config = Junk();
    // The lambda captures by reference, so result and config are written into outcome while the
    // capture runs, and the text it returns is stored afterwards.
    outcome.output = CaptureStdout([&] { outcome.result = LoadConfig(path, outcome.config); });
    return outcome;
  }

  // GoogleTest builds a new fixture object for each test, so one test's files are not seen by the
  // next; rows within a test share the directory.
  TempDir dir;
};

// Each row is a whole file that loads without a message; `expect` edits the defaults into the
// configuration the file must give.
struct AcceptedCase {
  // Names the wrong behaviour that a failure of this row points to, not the behaviour wanted.
  // "detector size matched as a prefix", for example, belongs to a file in which "detector sizes"
  // must set nothing.
  const char* fault;
  std::string text;
  // Null when the file must leave the defaults untouched.
  void (*expect)(ConverterConfig&);
};

// Compares standard output but not standard error, so a row may cause warnings and still count as
// accepted. "detector size = 1024" is such a row: it sets nothing here, and its warning is checked
// in the warnings test.
void ExpectAccepted(const AcceptedCase& c, const Outcome& outcome) {
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(Describe(outcome.config), Describe(Expected(c.expect)));
}

TEST_F(LoadConfigTest, EmptyFileGivesEveryDefault) {
  const Outcome outcome = LoadText("");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(Describe(outcome.config), Describe(Defaults()));
}

TEST_F(LoadConfigTest, EachKeySetsItsOwnField) {
  // Keys are compared whole and without regard to letter case, except that the format key needs
  // just its first 10 characters and the longitude key its first 9. Nothing is trimmed: "MFC
  // format (bin/std) = std" matches the key, but its value is " std", which is not "std", so
  // stdFormat stays 0. The value starts after the first "=" and ends at an apostrophe or the line
  // end, so "a=b" survives whole and "zenith 'sky'" gives "zenith " with its blank.
  const AcceptedCase cases[] = {
      {"detector size not read as a decimal", "detector size=1024\n",
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"key compared with letter case", "DETECTOR Size=1024\n",
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"blank before the = trimmed from the key", "detector size = 1024\n", nullptr},
      {"detector size matched as a prefix", "detector sizes=1024\n", nullptr},
      {"detector size matched on fewer characters", "detector siz=1024\n", nullptr},
      {"negative detector size refused here", "detector size=-5\n",
       [](ConverterConfig& c) { c.detectorSize = -5; }},
      {"mfc format std not recognised", "mfc format=std\n",
       [](ConverterConfig& c) { c.stdFormat = 1; }},
      {"mfc format key matched whole instead of by its first 10 characters",
       "MFC format (bin/std)=std\n", [](ConverterConfig& c) { c.stdFormat = 1; }},
      {"std value compared with letter case", "MFC FORMAT=Std\n",
       [](ConverterConfig& c) { c.stdFormat = 1; }},
      {"value trimmed before the std compare", "MFC format (bin/std) = std\n", nullptr},
      {"std compared as a prefix of the value", "mfc format=stdx\n", nullptr},
      {"mfc format matched on 9 characters", "mfc forma=std\n", nullptr},
      {"a later bin line does not set binary back", "mfc format=std\nmfc format=bin\n", nullptr},
      {"spectrum value not stored in spectrumText", "SPECTRUM=Zenith\n",
       [](ConverterConfig& c) { SetText(c.spectrumText, "Zenith"); }},
      {"value not cut at the apostrophe", "spectrum=zenith 'sky'\n",
       [](ConverterConfig& c) { SetText(c.spectrumText, "zenith "); }},
      {"leading blanks trimmed from the key", "  spectrum=x\n", nullptr},
      {"spectrum matched as a prefix", "spectrums=x\n", nullptr},
      {"offset value not stored in offsetText", "Offset=off\n",
       [](ConverterConfig& c) { SetText(c.offsetText, "off"); }},
      {"dark value not stored in darkText", "dark=dk\n",
       [](ConverterConfig& c) { SetText(c.darkText, "dk"); }},
      {"lamp value not stored in lampText", "LAMP=lamp\n",
       [](ConverterConfig& c) { SetText(c.lampText, "lamp"); }},
      {"value cut at a second =", "output prefix=a=b\n",
       [](ConverterConfig& c) { SetText(c.outputPrefix, "a=b"); }},
      {"output extension value not stored in outputExtension", "output extension=spe\n",
       [](ConverterConfig& c) { SetText(c.outputExtension, "spe"); }},
      {"longitude key matched whole instead of by its first 9 characters", "Longitude (deg)=4.35\n",
       [](ConverterConfig& c) { c.longitude = 4.35f; }},
      {"sign of the longitude lost", "longitude=-70.5\n",
       [](ConverterConfig& c) { c.longitude = -70.5f; }},
      {"longitude matched on 8 characters", "longitud=4\n", nullptr},
      {"360 degrees refused", "longitude=-360\n",
       [](ConverterConfig& c) { c.longitude = -360.0f; }},
      {"unknown key acted on", "colour=blue\n", nullptr},
      {"first of repeated lines kept", "dark=a\ndark=b\n",
       [](ConverterConfig& c) { SetText(c.darkText, "b"); }},
      {"last line without a line end lost", "lamp=l\nspectrum=s",
       [](ConverterConfig& c) {
         // Both fields are expected, so the row fails if the unended last line is dropped and also
         // if it disturbs the line before it.
         SetText(c.lampText, "l");
         SetText(c.spectrumText, "s");
       }},
      {"a full file read partly",
       "Detector size=1024\nMFC format (bin/std)=std\nDate format=DDMMYYYY\nspectrum=sky\n"
       "offset=off\ndark=dk\nlamp=hg\noutput prefix=obs\noutput extension=spe\n"
       "longitude=4.35\n",
       [](ConverterConfig& c) {
         c.detectorSize = 1024;
         c.stdFormat = 1;
         // DDMMYYYY has three runs of equal letters, D, M and Y, numbered 0, 1 and 2 in the order
         // they appear. This differs from the default order in day and year, so the date line must
         // have been read.
         c.dayIndex = 0;
         c.monthIndex = 1;
         c.yearIndex = 2;
         SetText(c.spectrumText, "sky");
         SetText(c.offsetText, "off");
         SetText(c.darkText, "dk");
         SetText(c.lampText, "hg");
         SetText(c.outputPrefix, "obs");
         SetText(c.outputExtension, "spe");
         c.longitude = 4.35f;
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ExpectAccepted(c, LoadText(c.text));
  }
}

TEST_F(LoadConfigTest, LinesWithoutKeyOrValueTakeNothingFromEarlierLines) {
  // An empty value is a value: it empties a text, makes detector size and longitude 0 and selects
  // the binary format. A line without a key, without "=", or with an apostrophe before its "="
  // sets nothing. The rows put a good line first so that a key or value carried over from it would
  // show up in the result.
  const AcceptedCase cases[] = {
      {"a blank line acted on", "\n\n", nullptr},
      {"a line starting with = reuses the previous key", "dark=a\n=b\n",
       [](ConverterConfig& c) { SetText(c.darkText, "a"); }},
      {"a line starting with an apostrophe read as a key", "'dark=b\n", nullptr},
      {"a line without = reuses the previous value", "dark=a\nlamp\n",
       [](ConverterConfig& c) { SetText(c.darkText, "a"); }},
      {"a key stopped by an apostrophe acted on", "lamp=a\ndark'x=b\n",
       [](ConverterConfig& c) { SetText(c.lampText, "a"); }},
      {"an empty value leaves the earlier text", "dark=a\ndark=\n", nullptr},
      {"an empty value reuses the previous line's value", "dark=a\nlamp=\n",
       [](ConverterConfig& c) { SetText(c.darkText, "a"); }},
      {"a value stopped by an apostrophe not taken as empty", "dark=a\ndark='x\n", nullptr},
      {"a value stopped by CR not taken as empty", "dark=a\ndark=\r\n", nullptr},
      {"an empty detector size keeps the earlier number", "detector size=1024\ndetector size=\n",
       [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"an empty value at the end of the file ignored",
       "detector size=", [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"an empty format value keeps std", "mfc format=std\nmfc format=\n", nullptr},
      {"an empty longitude keeps the earlier one", "longitude=5\nlongitude=\n", nullptr},
      {"an empty date format keeps the earlier run count", "date format=MMYY\ndate format=\n",
       [](ConverterConfig& c) {
         // MMYY puts M at 0 and Y at 1, while the day keeps its default 2. Two runs alone would be
         // refused, but the empty line after it brings the run count to none, which is accepted,
         // and leaves the places as they were.
         c.monthIndex = 0;
         c.yearIndex = 1;
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ExpectAccepted(c, LoadText(c.text));
  }
}

TEST_F(LoadConfigTest, TextValuesAreCutAt63Characters) {
  const struct {
    const char* key;
    // A pointer to a member array, so that one loop body can set the field belonging to each key
    // in the expected struct.
    char (ConverterConfig::*field)[CONFIG_TEXT_SIZE];
  } keys[] = {{"spectrum", &ConverterConfig::spectrumText},
              {"offset", &ConverterConfig::offsetText},
              {"dark", &ConverterConfig::darkText},
              {"lamp", &ConverterConfig::lampText},
              {"output prefix", &ConverterConfig::outputPrefix},
              {"output extension", &ConverterConfig::outputExtension}};
  std::string longValue;
  for (int i = 0; i < 1000; ++i) {
    // The letters run from a to z and start again, so a value taken from a shifted position would
    // differ from the expected one, which a run of one letter could not show.
    longValue += static_cast<char>('a' + i % 26);
  }
  for (const auto& key : keys) {
    // 63 is the longest value kept whole, 64 the first that loses a character, and 1000 is far
    // over. Even with the longest key the last gives a line of 16 + 1 + 1000 = 1017 characters,
    // which still fits in one 1022-character read.
    for (const std::size_t length : {63, 64, 1000}) {
      SCOPED_TRACE(std::string(key.key) + ", value of " + std::to_string(length));
      const Outcome outcome =
          LoadText(std::string(key.key) + "=" + longValue.substr(0, length) + "\n");
      ConverterConfig expected = Defaults();
      SetText(expected.*key.field, longValue.substr(0, 63));
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.output, "");
      EXPECT_EQ(Describe(outcome.config), Describe(expected));
    }
  }
}

TEST_F(LoadConfigTest, NumbersReadAsTheCLibraryReadsThem) {
  // Seventy zeros are more than the 63 characters kept of a text. If a number were cut in the same
  // way, the digits after the zeros would be lost and the result would be 0 instead of 1024 or
  // 4.5.
  const std::string zeros(70, '0');
  // The detector size is read as a decimal integer and stops at the first character that cannot
  // belong to one, so "1e5" gives 1 and "0x10" gives 0. The longitude is read as a floating
  // number, so "1e2" gives 100 and "0x1p3" gives 1 times 2 to the power 3, which is 8. Without any
  // digits both become 0, even if an earlier line had set a number.
  const AcceptedCase cases[] = {
      {"exponent taken by the integer read", "detector size=1e5\n",
       [](ConverterConfig& c) { c.detectorSize = 1; }},
      {"hexadecimal taken by the integer read", "detector size=0x10\n",
       [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"leading blanks and sign not skipped", "detector size=  +12\n",
       [](ConverterConfig& c) { c.detectorSize = 12; }},
      {"trailing text refused", "detector size=1024 pixels\n",
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"no digits keeps the default", "detector size=abc\n",
       [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"inf taken by the integer read", "detector size=inf\n",
       [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"number value cut like a text", "detector size=" + zeros + "1024\n",
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"exponent not read", "longitude=1e2\n", [](ConverterConfig& c) { c.longitude = 100.0f; }},
      {"hexadecimal floating not read", "longitude=0x1p3\n",
       [](ConverterConfig& c) { c.longitude = 8.0f; }},
      {"trailing letters refused", "longitude=100ergs\n",
       [](ConverterConfig& c) { c.longitude = 100.0f; }},
      {"a dangling exponent refused", "longitude=1e\n",
       [](ConverterConfig& c) { c.longitude = 1.0f; }},
      {"no number keeps the earlier longitude", "longitude=5\nlongitude=east\n", nullptr},
      {"longitude value cut like a text", "longitude=" + zeros + "4.5\n",
       [](ConverterConfig& c) { c.longitude = 4.5f; }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ExpectAccepted(c, LoadText(c.text));
  }
}

TEST_F(LoadConfigTest, LongLinesAreReadIn1022CharacterPieces) {
  // A line longer than 1022 characters is read in pieces, and each further piece is treated like a
  // new line. "spectrum=" has 9 characters, so 1013 more fill the first piece exactly and "dark=x"
  // then starts the second. In the row with 2000 letters the remaining 987 form a piece without
  // "=", which sets nothing.
  const AcceptedCase cases[] = {
      {"piece limit other than 1022", std::string(1022, 'c') + "dark=x\n",
       [](ConverterConfig& c) { SetText(c.darkText, "x"); }},
      {"the rest of a cut line not taken as a line of its own",
       "spectrum=" + std::string(1013, 's') + "dark=x\n",
       [](ConverterConfig& c) {
         // The piece holds 1013 characters of value, of which the text field keeps the first 63.
         SetText(c.spectrumText, std::string(63, 's'));
         SetText(c.darkText, "x");
       }},
      {"a value longer than a piece not cut to 63", "spectrum=" + std::string(2000, 's') + "\n",
       [](ConverterConfig& c) { SetText(c.spectrumText, std::string(63, 's')); }},
      {"a key line inside a later piece missed",
       std::string(1022, 'c') + std::string(1022, 'c') + "lamp=y\n",
       [](ConverterConfig& c) { SetText(c.lampText, "y"); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ExpectAccepted(c, LoadText(c.text));
  }
}

// Loads the same lines with both kinds of line end and compares the two results with each other.
TEST_F(LoadConfigTest, CrLfLinesReadLikeLfLines) {
  const std::string lines[] = {"Detector size=1024",
                               "MFC format (bin/std)=std",
                               "Date format=DDMMYYYY",
                               "spectrum=sky",
                               "dark=dk",
                               "output prefix=obs",
                               "longitude=4.35"};
  std::string lf;
  std::string crlf;
  for (const auto& line : lines) {
    lf += line + "\n";
    crlf += line + "\r\n";
  }
  const Outcome fromLf = LoadText(lf);
  const Outcome fromCrLf = LoadText(crlf);
  EXPECT_EQ(fromCrLf.result, 0);
  EXPECT_EQ(fromCrLf.output, "");
  EXPECT_EQ(Describe(fromCrLf.config), Describe(fromLf.config));
  // Two loads that both ignored the file would agree as well, so these checks make sure that the
  // lines were really taken. The format matters most here: a CR left on the value would make it
  // "std\r", which is not "std".
  EXPECT_EQ(fromLf.config.stdFormat, 1);
  EXPECT_EQ(fromLf.config.dayIndex, 0);
}

TEST_F(LoadConfigTest, ALoneCrStaysInsideTheLine) {
  // A CR without a LF right after it does not end the line, but it does end a text value. In
  // "dark=a\rlamp=b" the rest of the line is therefore ignored and lamp stays empty. In "a\r\r\n"
  // the last two bytes form the line end and the first CR merely ends the value.
  const AcceptedCase cases[] = {
      {"a lone CR taken as a line end", "dark=a\rlamp=b\n",
       [](ConverterConfig& c) { SetText(c.darkText, "a"); }},
      {"CR CR LF read as two line ends", "dark=a\r\r\nlamp=b\r\n", [](ConverterConfig& c) {
         SetText(c.darkText, "a");
         SetText(c.lampText, "b");
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ExpectAccepted(c, LoadText(c.text));
  }
}

// The CR LF pair is translated block by block; a pair split between two blocks must still read
// as one line end, wherever the blocks end.
TEST_F(LoadConfigTest, CrLfSplitAcrossReadBlocksIsOneLineEnd) {
  // Only the expected edit is used; the name and the text stay empty because the loop traces the
  // offset and builds its own texts.
  const AcceptedCase expected = {"", "", [](ConverterConfig& c) {
                                   SetText(c.darkText, "a");
                                   SetText(c.lampText, "b");
                                 }};
  // The size of the read blocks is not assumed: every multiple of 1024 up to 16384 is tried as a
  // possible block end.
  for (std::size_t block = 1024; block <= 16384; block += 1024) {
    // Four offsets around the block end, so that the CR is the second last or last byte of the
    // block, or the first or second of the next. For 1024 these are 1022 to 1025, and at 1023 the
    // pair is split, with the LF opening the next block.
    for (std::size_t crAt = block - 2; crAt <= block + 1; ++crAt) {
      SCOPED_TRACE("CR at offset " + std::to_string(crAt));
      // Filler without "=", so whatever pieces it is read in, it sets nothing.
      const std::string text = std::string(crAt - 7, 'c') + "\ndark=a\r\nlamp=b\r\n";
      // The line end and "dark=a" take 7 bytes before the CR. For 1022 that means 1015 filler
      // characters, the line end at 1015, the key and value at 1016 to 1021 and the CR at 1022. A
      // change to the text that moved the CR would make the loop miss the split, so it stops here.
      ASSERT_EQ(text.find('\r'), crAt);
      ExpectAccepted(expected, LoadText(text));
    }
  }
}

TEST_F(LoadConfigTest, DateFormatNamesThePlacesOfItsRuns) {
  // A run is a stretch of one identical letter, and its place is its number from 0. Reading ends
  // at the first character other than D, M or Y in either case, so "YYYY-MM-DD" has one run and is
  // refused, while "xYMD" has none and leaves the defaults. In "YYMMYY" the second Y run moves the
  // year from 0 to 2. Places are kept between lines but the run count is not: after "DMYD" the day
  // is at 3, and an empty line that follows cannot make that acceptable.
  const struct {
    const char* fault;
    std::string text;
    int day, month, year;
    // Day, month and year are given for refused rows too, since LoadConfig leaves in the struct
    // what it has read.
    bool refused;
  } cases[] = {
      {"year-month-day order misread", "date format=YYYYMMDD\n", 2, 1, 0, false},
      {"day-month-year order misread", "date format=DDMMYYYY\n", 0, 1, 2, false},
      {"lower-case letters not recognised", "date format=yymmdd\n", 2, 1, 0, false},
      {"month first misread", "date format=MMDDYY\n", 1, 0, 2, false},
      {"single letters not taken as runs", "date format=DMY\n", 0, 1, 2, false},
      {"characters after the third run counted", "date format=YYYYMMDDhhmm\n", 2, 1, 0, false},
      {"scan not ended by the first other character", "date format=YMD-x\n", 2, 1, 0, false},
      {"a letter named again not moved to its later run", "date format=YYMMYY\n", 2, 1, 2, false},
      {"a value starting with another character counted as runs", "date format=xYMD\n", 2, 1, 0,
       false},
      {"a bad line remembered past a later good one", "date format=YYYY\ndate format=YYMMDD\n", 2,
       1, 0, false},
      {"letter case ignored when telling runs apart", "date format=YYyy\n", 2, 1, 1, true},
      {"one run accepted", "date format=YYYY-MM-DD\n", 2, 1, 0, true},
      {"two runs accepted", "date format=YYYYMM\n", 2, 1, 0, true},
      {"run count not kept from the last line", "date format=YYMMDD\ndate format=DD\n", 0, 1, 0,
       true},
      {"a fourth run accepted", "date format=MDYM\n", 1, 3, 2, true},
      {"case-different runs accepted past the third number", "date format=MmDdYy\n", 3, 1, 5, true},
      {"a place beyond the third number left from an earlier line",
       "date format=DMYD\ndate format=\n", 3, 1, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The extra line after the date shows that a bad format does not stop the reading: the
    // remaining lines are still applied and the refusal comes afterwards.
    const Outcome outcome = LoadText(c.text + "dark=kept\n");
    EXPECT_EQ(outcome.result, c.refused ? 1 : 0);
    EXPECT_EQ(outcome.output, c.refused ? kDateMessage : "");
    EXPECT_EQ(outcome.config.dayIndex, c.day);
    EXPECT_EQ(outcome.config.monthIndex, c.month);
    EXPECT_EQ(outcome.config.yearIndex, c.year);
    EXPECT_EQ(Text(outcome.config.darkText), "kept");
  }
}

TEST_F(LoadConfigTest, LongitudeBeyondAFullTurnOrNotFiniteIsRefused) {
  // The limit of 360 is inclusive in both directions. NaN needs its own row because every ordered
  // comparison with it is false, so a bare test for "greater than 360" would let it through. 1e39
  // is above the largest float, about 3.4e38. The last row has two errors and expects just the
  // date message, which fixes the order of the checks.
  const struct {
    const char* fault;
    const char* text;
    std::string_view output;
  } cases[] = {{"infinity accepted", "longitude=inf\n", kLongitudeMessage},
               {"negative infinity accepted", "longitude=-inf\n", kLongitudeMessage},
               {"NaN accepted", "longitude=nan\n", kLongitudeMessage},
               {"over 360 accepted", "longitude=360.5\n", kLongitudeMessage},
               {"under -360 accepted", "longitude=-361\n", kLongitudeMessage},
               {"a number beyond float range accepted", "longitude=1e39\n", kLongitudeMessage},
               {"the date test not run first", "longitude=inf\ndate format=YYYY\n", kDateMessage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const Outcome outcome = LoadText(c.text);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, c.output);
  }
  // The upper limit itself is accepted; -360 is covered in the test of the single keys.
  const Outcome edge = LoadText("longitude=360\n");
  EXPECT_EQ(edge.result, 0);
  EXPECT_EQ(edge.output, "");
  EXPECT_EQ(edge.config.longitude, 360.0f);
}

TEST_F(LoadConfigTest, IgnoreNamesCutByTheLineLimitIsRefused) {
  // "ignore names=" and patterns that fill a line read to its 1022 characters exactly.
  const std::string key = "ignore names=";
  std::string patterns;
  for (int i = 0; i < 100; ++i) {
    // Each pattern with its separator takes 9 characters, as in "old1000*;", so the hundred of
    // them take 900.
    patterns += "old" + std::to_string(1000 + i) + "*;";
  }
  // Fills up what is left: 1022 - 13 for the key - 900 for the patterns - 1 for the final "*"
  // leaves 108 letters.
  const std::string last(1022 - key.size() - patterns.size() - 1, 'x');
  patterns += last + "*";
  // The line ends in "*" exactly at the limit. If ".tmp" follows, the piece read still looks like
  // a complete pattern, but one that matches more names than the pattern written, which is why a
  // cut has to be refused and not merely warned about.
  const std::string full = key + patterns;
  ASSERT_EQ(full.size(), 1022u);
  // Starts with the colon that follows the line number, since the path and number are put in front
  // of it for each row.
  const std::string cutError =
      ": \"ignore names\" value longer than a line read (1022 characters): its patterns would "
      "be cut; give fewer of them\n";
  const struct {
    const char* fault;
    std::string text;
    int cutLine;  // the line told as cut, 0 when the configuration is taken
  } cases[] = {
      {"a value cut after \"*\" taken, which matches every name", full + ".tmp\n", 1},
      {"the cut line miscounted", "spectrum=x\n" + full + ".tmp;more\ndark=d\n", 2},
      {"a cut at the end of the file unnoticed", full + ".tmp", 1},
      {"a value that fills the line exactly refused", full + "\n", 0},
      {"a value that fills the line before its CR LF refused", full + "\r\n", 0},
      {"a value ending at an apostrophe after the limit refused", full + "'s notes\n", 0},
      {"a line that fills the limit at the end of the file refused", full, 0},
  };
  const std::string path = dir / "brisel.cfg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Outcome outcome;
    // LoadText already captures standard output, so the two captures are nested and each stream
    // can be checked on its own.
    const std::string errors = CaptureStderr([&] { outcome = LoadText(c.text); });
    const std::string told =
        "Brisel_Converter: " + path + ":" + std::to_string(c.cutLine) + cutError;
    if (c.cutLine != 0) {
      EXPECT_EQ(outcome.result, 1);
      EXPECT_EQ(outcome.output, kIgnoreNamesMessage);
      // Searches for the message instead of comparing everything, because other warnings may stand
      // beside it, such as one about the rest of the long line.
      EXPECT_NE(errors.find(told), std::string::npos) << errors;
    } else {
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(outcome.output, "");
      EXPECT_EQ(errors.find("longer than a line read"), std::string::npos) << errors;
      // The first and the last pattern are tried because a loss would show at one of the ends. The
      // last is the letters followed by "*", so any ending after them must match.
      EXPECT_TRUE(IgnoresName(outcome.config, "old1000.bin")) << "the first pattern is lost";
      EXPECT_TRUE(IgnoresName(outcome.config, (last + ".bin").c_str()))
          << "the last pattern is lost";
      // Guards against a list that matches too much: this name begins with neither "old" nor the
      // filler letters.
      EXPECT_FALSE(IgnoresName(outcome.config, "M0000001.BIN"));
    }
  }
}

TEST_F(LoadConfigTest, PathThatIsNoReadableFileIsRefusedWithDefaultsSet) {
  const std::string fifo = dir / "fifo.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One path that does not exist and three that exist but are not regular files: a directory, a
  // FIFO and a character device. The missing one must stay first, as the expected reason is chosen
  // by its place.
  const std::string paths[] = {dir / "missing.cfg", dir.path(), fifo, "/dev/null"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    // Opening the FIFO for reading would wait for ever for a writer; the alarm ends such a hang
    // with a failure of the whole test program instead.
    ::alarm(30);
    Outcome outcome;
    const std::string errors = CaptureStderr([&] { outcome = LoadPath(path); });
    ::alarm(0);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, "[Tarvik] Can't open " + path + " configuration file\n");
    // Even when nothing could be read, the junk must have been replaced by the defaults.
    EXPECT_EQ(Describe(outcome.config), Describe(Defaults()));
    const std::string reason =
        path == paths[0] ? "No such file or directory" : "not a regular file";
    // The whole of standard error is compared, so exactly one line with the reason is allowed.
    EXPECT_EQ(errors, "Brisel_Converter: cannot open " + path + ": " + reason + "\n");
  }
}

TEST_F(LoadConfigTest, ReadErrorIsRefusedAsAFileThatCannotBeOpened) {
  // A process's own memory image is a regular file whose first read fails with EIO.
  const std::string path = "/proc/self/mem";
  struct stat status {};
  // The path exists just where the proc file system is mounted, so the test is skipped elsewhere
  // instead of failing for a reason that has nothing to do with LoadConfig.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << path << " is no regular file here";
  }
  Outcome outcome;
  const std::string errors = CaptureStderr([&] { outcome = LoadPath(path); });
  EXPECT_EQ(outcome.result, 1);
  // Standard output carries the same message as for a file that cannot be opened; the difference
  // between opening and reading is told on standard error alone.
  EXPECT_EQ(outcome.output, "[Tarvik] Can't open " + path + " configuration file\n");
  EXPECT_EQ(errors, "Brisel_Converter: cannot read " + path + ": Input/output error\n");
}

// Each row is a whole file: the warnings it must give on standard error (each line after
// "<program>: <path>:"), and the configuration it must still give, as without the warnings.
struct WarningCase {
  const char* fault;
  std::string text;
  // In the order they must appear, each beginning with the line number counted from 1. An empty
  // list demands silence.
  std::vector<std::string> warnings;
  void (*expect)(ConverterConfig&);
};

TEST_F(LoadConfigTest, LinesThatDoNotDoWhatTheySeemToAreWarnedAbout) {
  const std::string longValue(1100, 'a');
  // The 9 is the length of "spectrum=", so the line fills one read exactly and its line end is
  // read on its own. That lone line end must not be reported as a further piece or counted as
  // another line.
  const std::string fullLine = "spectrum=" + std::string(1022 - 9, 'b');
  // Two rows hold a NUL inside the text and therefore pass the length to the string, which would
  // otherwise end at the NUL. The lengths, 34 and 29, count the NUL and the line ends and must be
  // adjusted if those texts change.
  const WarningCase cases[] = {
      {"blanks around the equals sign unnoticed",
       "detector size = 1024\n",
       {"1: unknown key \"detector size \" ignored; nothing is trimmed around keys: write "
        "\"detector size=1024\""},
       [](ConverterConfig&) {}},
      {"line counted from 0, or a good line warned about",
       "spectrum=zenith\n Lamp=lamp\n",
       {"2: unknown key \" Lamp\" ignored; nothing is trimmed around keys: write \"Lamp=lamp\""},
       [](ConverterConfig& c) { SetText(c.spectrumText, "zenith"); }},
      {"a key matching nothing unnoticed",
       "colour=blue\r\n",
       {"1: unknown key \"colour\" ignored"},
       [](ConverterConfig&) {}},
      {"blank before the format value unnoticed",
       "MFC format (bin/std) = std\n",
       {"1: \"MFC format (bin/std) \" value \" std\" selects the binary reader; only \"std\" "
        "selects STD: write \"MFC format (bin/std)=std\""},
       [](ConverterConfig&) {}},
      {"a format value of neither kind unnoticed",
       "mfc format=text\n",
       {"1: \"mfc format\" value \"text\" selects the binary reader; only \"std\" selects STD"},
       [](ConverterConfig&) {}},
      {"either format in any case warned about",
       "mfc format=Bin\nMFC Format=STD\n",
       {},
       [](ConverterConfig& c) { c.stdFormat = 1; }},
      {"characters after the detector size unnoticed",
       "detector size=1024px\n",
       {"1: \"detector size\" value \"1024px\" is read as 1024; what follows the number is "
        "ignored"},
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"a detector size without a number unnoticed",
       "detector size=\n",
       {"1: \"detector size\" value \"\" holds no number: read as 0"},
       [](ConverterConfig& c) { c.detectorSize = 0; }},
      {"trailing blanks after a number warned about",
       "detector size=1024  \n",
       {},
       [](ConverterConfig& c) { c.detectorSize = 1024; }},
      {"characters after the longitude unnoticed",
       "Longitude (deg)=10.5E\n",
       {"1: \"Longitude (deg)\" value \"10.5E\" is read as 10.5; what follows the number is "
        "ignored"},
       [](ConverterConfig& c) { c.longitude = 10.5f; }},
      {"a longitude without a number unnoticed",
       "longitude=east\n",
       {"1: \"longitude\" value \"east\" holds no number: read as 0"},
       [](ConverterConfig&) {}},
      {"the resume key taken for an unknown one",
       "skip converted=yes\nSKIP CONVERTED=1\n",
       {},
       [](ConverterConfig& c) { c.skipConverted = 1; }},
      {"the identity key not taken, or its value case counted",
       "file identity=Size And MTime\n",
       {},
       [](ConverterConfig& c) { c.fileIdentity = CONFIG_IDENTITY_SIZE_AND_MTIME; }},
      {"a later full identity not taken back",
       "file identity=size and mtime\nFILE IDENTITY=full\n",
       {},
       [](ConverterConfig&) {}},
      {"an identity value of neither kind unnoticed",
       "file identity=size\n",
       {"1: \"file identity\" value \"size\" is neither \"full\" nor \"size and mtime\": taken "
        "as \"full\""},
       [](ConverterConfig&) {}},
      {"the resume key with a blank unnoticed",
       "skip converted =yes\n",
       {"1: unknown key \"skip converted \" ignored; nothing is trimmed around keys: write "
        "\"skip converted=yes\""},
       [](ConverterConfig&) {}},
      {"lines without a key unnoticed",
       "# site roof\n=5\nit's=x\n",
       {"1: line without \"=\" ignored", "2: line ignored: no key before \"=\"",
        "3: line ignored: a key cannot hold an apostrophe"},
       [](ConverterConfig&) {}},
      {"blank lines warned about", "\n  \t\n\r\n", {}, [](ConverterConfig&) {}},
      {"a long line counted as two, or its rest unnoticed",
       "spectrum=" + longValue + "\ncolour=1\n",
       {"1: a piece of a line longer than 1022 characters is read as a line of its own",
        "1: line without \"=\" ignored", "2: unknown key \"colour\" ignored"},
       [](ConverterConfig& c) { SetText(c.spectrumText, std::string(63, 'a')); }},
      {"a line end read on its own taken for a piece",
       fullLine + "\ncolour=1\n",
       {"2: unknown key \"colour\" ignored"},
       [](ConverterConfig& c) { SetText(c.spectrumText, std::string(63, 'b')); }},
      {"a NUL taken for the end of a long line's piece, the next line miscounted",
       std::string("detector size=16\0garbage\ncolour=1\n", 34),
       {"1: the line holds a NUL byte; what follows it on the line is ignored",
        "2: unknown key \"colour\" ignored"},
       [](ConverterConfig& c) { c.detectorSize = 16; }},
      {"a line that begins with a NUL passed over without a word",
       std::string("\0detector size=16\nspectrum=x\n", 29),
       {"1: the line holds a NUL byte; what follows it on the line is ignored"},
       [](ConverterConfig& c) { SetText(c.spectrumText, "x"); }},
      {"a value cut at an apostrophe unnoticed",
       "spectrum=zenith 'sky'\noffset='x\n",
       {"1: \"spectrum\" value ends at the apostrophe: \"zenith \" is taken, the rest of the "
        "line ignored",
        "2: \"offset\" value ends at the apostrophe: \"\" is taken, the rest of the line ignored"},
       [](ConverterConfig& c) { SetText(c.spectrumText, "zenith "); }},
      {"ignore names split wrongly, or its key taken for an unknown one",
       "ignore names=*.txt;Thumbs.db;*.log\nIGNORE NAMES=*.txt;Thumbs.db;*.log\n",
       {"2: \"ignore names\" replaces the patterns of line 1; give every pattern on one line, "
        "separated by \";\""},
       [](ConverterConfig& c) {
         // The second line gives the same patterns under an upper-case key. The result holds them
         // once, since a later line replaces the list.
         SetPatterns(c, {"*.txt", "Thumbs.db", "*.log"});
       }},
      {"a later ignore names line added to the earlier one",
       "ignore names=*.txt\nspectrum=x\nignore names=*.log\n",
       {"3: \"ignore names\" replaces the patterns of line 1; give every pattern on one line, "
        "separated by \";\""},
       [](ConverterConfig& c) {
         SetText(c.spectrumText, "x");
         SetPatterns(c, {"*.log"});
       }},
      {"empty patterns kept, or unnoticed",
       "ignore names=*.txt;;x;\n",
       {"1: \"ignore names\" value \"*.txt;;x;\" holds an empty pattern, which matches no name"},
       [](ConverterConfig& c) {
         // "*.txt;;x;" has an empty pattern in the middle and another at the end. Both are left
         // out, which matters because an empty entry would end the stored list before "x", and one
         // warning covers them.
         SetPatterns(c, {"*.txt", "x"});
       }},
      {"an ignore names line without a pattern unnoticed",
       "ignore names=\n",
       {"1: \"ignore names\" holds no pattern: no name is ignored"},
       [](ConverterConfig&) {}},
      {"patterns that can match no name walked unnoticed",
       "ignore names=logs/*.txt;.DS_Store;*.bak\n",
       {"1: \"ignore names\" pattern \"logs/*.txt\" can match no name: patterns are matched "
        "against an entry's own name, which holds no \"/\"",
        "1: \"ignore names\" pattern \".DS_Store\" can match no name: names beginning with \".\" "
        "are skipped anyway"},
       [](ConverterConfig& c) {
         // A pattern that can match nothing is warned about but still stored, so the list stays as
         // it was written.
         SetPatterns(c, {"logs/*.txt", ".DS_Store", "*.bak"});
       }},
      {"a blank after the separator unnoticed",
       "ignore names=*.txt; Thumbs.db\n",
       {"1: \"ignore names\" pattern \" Thumbs.db\" begins or ends with a blank; nothing is "
        "trimmed: write \"Thumbs.db\""},
       [](ConverterConfig& c) {
         // The blank after the separator is part of the pattern, just as blanks around keys and
         // values are kept.
         SetPatterns(c, {"*.txt", " Thumbs.db"});
       }},
      {"ignore names with a blank before the equals sign unnoticed",
       "ignore names =*.txt\n",
       {"1: unknown key \"ignore names \" ignored; nothing is trimmed around keys: write "
        "\"ignore names=*.txt\""},
       [](ConverterConfig&) {}}};
  const std::string path = dir / "brisel.cfg";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Outcome outcome;
    const std::string warnings = CaptureStderr([&] { outcome = LoadText(c.text); });
    std::string expected;
    for (const std::string& warning : c.warnings) {
      // Joins the warnings into the full text expected. The exact comparison below then catches a
      // missing, an additional or a misplaced warning alike.
      expected += "Brisel_Converter: " + path + ":" + warning + "\n";
    }
    EXPECT_EQ(warnings, expected);
    // Warnings do not change the outcome: the load succeeds, standard output stays empty and the
    // struct is what the lines really set.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(Describe(outcome.config), Describe(Expected(c.expect)));
  }
}

// The shipped configurations are written as the keys want them: no warning, and the settings the
// README's quick start relies on.
TEST_F(LoadConfigTest, ExampleConfigurationsGiveNoWarning) {
  const std::string here = __FILE__;
  // Finds the examples from the path of this source file: "/src/tests/config_test.cpp" becomes
  // "/src/examples". The path given to the compiler must therefore contain "/tests/" with a
  // directory before it, and the sources must still be there when the test runs.
  const std::string examples = here.substr(0, here.rfind("/tests/")) + "/examples";
  const struct {
    const char* name;
    std::int32_t stdFormat;
  } cases[] = {{"binary.cfg", 0}, {"std.cfg", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    const std::string warnings =
        CaptureStderr([&] { outcome = LoadPath(examples + "/" + c.name); });
    // Any warning fails the test, so a new warning rule that touches a line of the shipped files
    // is noticed here.
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.config.stdFormat, c.stdFormat);
    EXPECT_EQ(outcome.config.detectorSize, 16);
  }
}

}  // namespace
