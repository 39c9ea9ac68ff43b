/*
 * Checks the functions that turn stored bytes, numbers and record fields into text for CSV, JSON,
 * XML and the terminal. Text is first settled as UTF-8: valid sequences stay, other input is read
 * as Latin-1, and each format then escapes or replaces what it cannot hold. The later tables
 * therefore repeat a Latin-1 case to show that both steps work together. Numbers must survive the
 * trip to text and back, and out-of-range codes and times appear as stored.
 */
#include "inspect/common/output_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace brisel {
namespace {

TEST(InspectFieldText, EndsAtTheFirstNulOrTheFieldsEnd) {
  char field[8];
  // Copied by length, because a string copy would stop at the NUL in the middle and leave the rest
  // of the field unset.
  std::memcpy(field, "ab\0cdefg", 8);
  EXPECT_EQ(FieldText(field), "ab") << "bytes after the terminator are not text";
  // Eight letters fill the field and leave no room for a terminator, so reading has to be bounded
  // by the size of the array.
  std::memcpy(field, "abcdefgh", 8);
  EXPECT_EQ(FieldText(field), "abcdefgh") << "an unterminated field is read to its end only";
  std::memset(field, 0, sizeof field);
  EXPECT_EQ(FieldText(field), "");
}

TEST(InspectUtf8, ValidSequencesAreToldFromEveryOtherByteRun) {
  // The invalid rows sit right at the limits. C0 AF would decode to 2F, a slash, spelled in two
  // bytes instead of one; F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be the next number,
  // U+110000.
  const struct {
    const char* fault;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ASCII", "Roof lab, 2nd", true},
      {"two-byte character", "Z\xc3\xbcrich", true},
      {"four-byte character", "\xf0\x9f\x98\x80", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"Latin-1 byte", "Z\xfcrich", false},
      {"overlong form of /", "\xc0\xaf", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"sequence cut short at the end", "ab\xe2\x82", false},
      {"lead byte followed by ASCII", "\xc3(", false},
      {"stray continuation byte", "\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    // Either way the text written out is valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(Utf8Text(c.bytes)));
    // Valid text must pass through byte for byte, or it would be encoded twice.
    if (c.valid) {
      EXPECT_EQ(Utf8Text(c.bytes), c.bytes);
    }
  }
}

TEST(InspectUtf8, OtherTextsAreReadAsLatin1AsAWhole) {
  // Latin-1 FC is U+00FC, which takes two bytes in UTF-8: C3 holds the upper two bits and BC the
  // lower six.
  EXPECT_EQ(Utf8Text("Z\xfcrich"), "Z\xc3\xbcrich");
  // One stray byte makes the whole text Latin-1, the valid pair included.
  EXPECT_EQ(Utf8Text("\xc3\xa9\xff"), "\xc3\x83\xc2\xa9\xc3\xbf");
  // NUL and DEL are plain one-byte characters here. The length is given because a literal alone
  // would end at the NUL.
  EXPECT_EQ(Utf8Text(std::string("\x00\x7f", 2)), std::string("\x00\x7f", 2));
}

TEST(InspectCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  // Comma, quote, line feed and carriage return force the quotes, and a quote inside is doubled; a
  // leading blank does not. The last row is converted to UTF-8 and quoted as well.
  const struct {
    const char* fault;
    std::string text;
    std::string field;
  } cases[] = {
      {"plain text", "Roof lab", "Roof lab"},
      {"empty text", "", ""},
      {"comma", "Roof, north", "\"Roof, north\""},
      {"quote doubled", "the \"roof\"", "\"the \"\"roof\"\"\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"carriage return", "a\rb", "\"a\rb\""},
      {"leading blank kept unquoted", " a", " a"},
      {"Latin-1 text written as UTF-8", "Z\xfcrich, CH", "\"Z\xc3\xbcrich, CH\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

TEST(InspectJson, StringsEscapeWhatJsonForbids) {
  // Only quote, backslash and characters below 20 hex are escaped. Latin-1 85 shows the order of
  // the steps: it becomes U+0085, written C2 85, and stays unescaped, since JSON allows it.
  const struct {
    const char* fault;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain text", "Roof lab", "\"Roof lab\""},
      {"quote", "a\"b", "\"a\\\"b\""},
      {"backslash", "C:\\data", "\"C:\\\\data\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other control characters", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"DEL needs no escape in JSON", std::string("a\x7f", 2), std::string("\"a\x7f\"", 4)},
      {"slash left as it is", "a/b", "\"a/b\""},
      {"UTF-8 kept", "Z\xc3\xbcrich", "\"Z\xc3\xbcrich\""},
      {"Latin-1 byte as its character", "Z\xfcrich", "\"Z\xc3\xbcrich\""},
      {"Latin-1 C1 control as its character", "a\x85", "\"a\xc2\x85\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(InspectXml, TextEscapesMarkupAndReplacesWhatXmlCannotHold) {
  EXPECT_EQ(XmlText("a<b & \"c\" >d"), "a&lt;b &amp; &quot;c&quot; &gt;d");
  EXPECT_EQ(XmlText("tab\there"), "tab\there");
  // XML 1.0 cannot hold this character even as a reference, so U+FFFD, the bytes EF BF BD, takes
  // its place; a tab is allowed and stays.
  EXPECT_EQ(XmlText("a\x01z"), "a\xef\xbf\xbdz");
  EXPECT_EQ(XmlText("\xef\xbf\xbe"), "\xef\xbf\xbd") << "U+FFFE is no XML character";
  EXPECT_EQ(XmlText("Z\xfcrich"), "Z\xc3\xbcrich");
}

TEST(InspectTerminal, ControlCharactersAndEmptyTextsAreShownSafely) {
  EXPECT_EQ(TerminalText("Roof lab"), "Roof lab");
  // A dash keeps an empty text visible in a listing.
  EXPECT_EQ(TerminalText(""), "-");
  // Each control character becomes one question mark, the line feed too; the harmless rest of the
  // sequence stays readable.
  EXPECT_EQ(TerminalText("a\x1b[2Jb\n"), "a?[2Jb?") << "no escape sequence reaches a terminal";
  EXPECT_EQ(TerminalText("a\x85"), "a?") << "a C1 control, read as Latin-1";
  EXPECT_EQ(TerminalText("Z\xfcrich"), "Z\xc3\xbcrich");
  // Counted in characters, not bytes: 7 bytes give 6 here, and the 4-byte character below counts
  // as 1. Padding by size() would push columns out of line.
  EXPECT_EQ(DisplayWidth("Z\xc3\xbcrich"), 6u);
  EXPECT_EQ(DisplayWidth("\xf0\x9f\x98\x80!"), 2u);
}

TEST(InspectNumbers, FloatsInTheirShortestExactForm) {
  // The shortest digits that give the same float: 0.1f prints as 0.1, not as the longer value it
  // really holds. JSON adds .0 to whole numbers and writes null for NaN and the infinities, which
  // it has no numbers for.
  const struct {
    float value;
    const char* text;
    const char* json;
  } cases[] = {
      {0.1f, "0.1", "0.1"},
      {45.0f, "45", "45.0"},
      {-2.5f, "-2.5", "-2.5"},
      {0.0f, "0", "0.0"},
      {1e-5f, "1e-05", "1e-05"},
      {std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "nan", "null"},
      {std::numeric_limits<float>::infinity(), "inf", "null"},
      {-std::numeric_limits<float>::infinity(), "-inf", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatText(c.value), c.text);
    EXPECT_EQ(JsonNumber(c.value), c.json);
  }
}

TEST(InspectNumbers, EveryFloatReadsBackExactly) {
  // A sweep over the bit patterns, every exponent and many mantissas, both signs.
  for (std::uint32_t bits = 0; bits < 0xFF000000u; bits += 0x0001F0F1u) {
    const float value = std::bit_cast<float>(bits);
    // Skipped, not the end of the sweep: the negative numbers come after the positive infinity and
    // NaNs. Text does not keep the bits of a NaN, so it could not pass.
    if (!std::isfinite(value)) {
      continue;
    }
    const std::string text = FloatText(value);
    const float back = std::strtof(text.c_str(), nullptr);
    // Bits are compared because == would take -0 and 0 for the same.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
  }
}

TEST(InspectRecordTexts, TypesDatesAndTimesInWords) {
  // A code without a name is shown as its decimal number, negative ones included, so an odd record
  // can still be told apart.
  const struct {
    std::int32_t code;
    const char* name;
  } types[] = {{MEAS_SPECTRUM, "spectrum"},
               {MEAS_ZENITH, "zenith"},
               {MEAS_DARK, "dark"},
               {MEAS_LAMP, "lamp"},
               {MEAS_OFFSET, "offset"},
               {0, "0"},
               {2, "2"},
               {-7, "-7"}};
  for (const auto& t : types) {
    EXPECT_EQ(MeasurementTypeText(t.code), t.name);
  }
  // Day and month differ, as do the three parts of the time below, so a swapped pair cannot go
  // unnoticed.
  SpectrumDate date{};
  date.year = 2017;
  date.month = 5;
  date.day = 6;
  EXPECT_EQ(DateText(date), "2017-05-06") << "month before day";
  SpectrumTime time{};
  time.minute = 7;
  time.hour = 13;
  time.second = 9;
  EXPECT_EQ(TimeText(time), "13:07:09") << "hour, minute, second from their own bytes";
  // Two digits are the least width, not a limit: 255 is neither cut nor wrapped to a valid hour.
  time.hour = 255;
  EXPECT_EQ(TimeText(time), "255:07:09") << "an out-of-range byte is shown as stored";
}

}  // namespace
}  // namespace brisel
