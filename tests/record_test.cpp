#include "record/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(WindowYear, WidensTwoAndThreeDigitYearsByTheirLow16Bits) {
  const struct {
    const char* fault;
    int year;
    int expected;
  } cases[] = {{"zero not in the 2000s", 0, 2000},
               {"upper end of the 2000s window", 29, 2029},
               {"30 put in the 2000s", 30, 1930},
               {"two-digit year in the 1900s", 99, 1999},
               {"years since 1900 not widened", 117, 2017},
               {"last year since 1900", 129, 2029},
               {"130 widened as years since 1900", 130, 230},
               {"three-digit year not given 100", 999, 1099},
               {"last year that gains 100", 1929, 2029},
               {"full year changed", 1930, 1930},
               {"current full year changed", 2017, 2017},
               {"comparison made unsigned", -3, 1997},
               {"high bits of the number kept", 65553, 2017},
               {"high bits of a negative number kept", -65536 + 17, 2017},
               {"all ones not read as -1", 65535, 1999},
               {"largest signed 16-bit year changed", 32767, 32767},
               {"low 16 bits read unsigned", 32768, -32768 + 2000},
               {"bit 16 kept", 131072 + 2017, 2017}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(WindowYear(c.year), c.expected);
  }
}

void SetText(char (&field)[CONFIG_TEXT_SIZE], const char* text) {
  std::memset(field, 0, CONFIG_TEXT_SIZE);
  std::strncpy(field, text, CONFIG_TEXT_SIZE - 1);
}

ConverterConfig Strings(const char* spectrum, const char* offset, const char* dark,
                        const char* lamp) {
  ConverterConfig config;
  SetText(config.spectrumText, spectrum);
  SetText(config.offsetText, offset);
  SetText(config.darkText, dark);
  SetText(config.lampText, lamp);
  return config;
}

// A record as a reader hands it over: every other field set, so that a stray write shows.
SpectrumRecord Prepared(float elevation, float azimuth) {
  SpectrumRecord record;
  std::memset(&record, 0x5a, sizeof record);
  record.measurementType = -1;
  record.elevation = elevation;
  record.azimuth = azimuth;
  return record;
}

// Every byte outside measurementType, elevation and azimuth, which classification may not touch.
std::string UntouchedBytes(const SpectrumRecord& record) {
  SpectrumRecord copy = record;
  copy.measurementType = 0;
  copy.elevation = 0.0f;
  copy.azimuth = 0.0f;
  return std::string(reinterpret_cast<const char*>(&copy), sizeof copy);
}

// An unmatched name without numbers is decided by the elevation already in the record; with 85
// there it becomes MEAS_ZENITH, a code that no configured string gives.
constexpr std::int32_t kUnmatched = MEAS_ZENITH;

TEST(ClassifyMeasurement, ConfiguredStringsMatchInOrderIgnoringAsciiCase) {
  const struct {
    const char* fault;
    ConverterConfig config;
    const char* name;
    bool prefixMatch;
    std::int32_t expected;
  } cases[] = {
      {"prefix compare made whole", Strings("", "offset", "", ""), "OFFSET_12", true, MEAS_OFFSET},
      {"whole compare made a prefix", Strings("", "offset", "", ""), "OFFSET_12", false,
       kUnmatched},
      {"whole compare", Strings("", "", "DARK", ""), "dark", false, MEAS_DARK},
      {"lamp tried before dark", Strings("", "", "dark", "dark lamp"), "dark lamp 1", true,
       MEAS_DARK},
      {"offset tried before spectrum", Strings("sky", "sky", "", ""), "sky", false, MEAS_SPECTRUM},
      {"dark tried before offset", Strings("", "sky", "sky", ""), "sky", true, MEAS_OFFSET},
      {"lamp tried before dark, whole", Strings("", "", "hg", "hg"), "hg", false, MEAS_DARK},
      {"spectrum string", Strings("Zenith", "", "", ""), "zenith 85", true, MEAS_SPECTRUM},
      {"lamp string", Strings("", "", "", "HgCd"), "hgcd lamp", true, MEAS_LAMP},
      {"a name shorter than the string matched", Strings("", "", "dark", ""), "dar", true,
       kUnmatched},
      {"only the first letters compared", Strings("", "", "dark", ""), "dirk", true, kUnmatched},
      {"empty strings matched as prefixes", Strings("", "", "", "lamp"), "lamp", true, MEAS_LAMP},
      {"empty strings skipped under whole matching", Strings("x", "", "", ""), "", false,
       MEAS_OFFSET},
      {"an empty string matches an empty name as a prefix", Strings("", "", "", ""), "", true,
       kUnmatched},
      {"@ folded like a letter", Strings("", "", "@", ""), "`", true, kUnmatched},
      {"[ folded like a letter", Strings("", "", "[x", ""), "{X", false, kUnmatched},
      {"bytes above 127 folded", Strings("", "", "\xC4", ""), "\xE4", true, kUnmatched},
      {"bytes above 127 not compared as themselves", Strings("", "", "\xC4nd", ""), "\xC4ND", false,
       MEAS_DARK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SpectrumRecord record = Prepared(85.0f, 33.0f);
    const std::string before = UntouchedBytes(record);
    ClassifyMeasurement(c.config, c.name, c.prefixMatch, record);
    EXPECT_EQ(record.measurementType, c.expected);
    EXPECT_EQ(record.elevation, 85.0f);
    EXPECT_EQ(record.azimuth, 33.0f);
    EXPECT_EQ(UntouchedBytes(record), before);
  }
}

TEST(ClassifyMeasurement, MatchedNameKeepsItsNumbersOutOfTheAngles) {
  SpectrumRecord record = Prepared(0.0f, 0.0f);
  ClassifyMeasurement(Strings("", "", "1", ""), "10 120 85", true, record);
  EXPECT_EQ(record.measurementType, MEAS_DARK);
  EXPECT_EQ(record.elevation, 0.0f);
  EXPECT_EQ(record.azimuth, 0.0f);
}

TEST(ClassifyMeasurement, UnmatchedNameIsDecidedByItsNumbers) {
  const struct {
    const char* fault;
    const char* name;
    float elevationBefore;
    std::int32_t expected;
    float elevation;
    float azimuth;  // 33 when the name gives no second number
  } cases[] = {
      {"first two numbers not stored", "45 120", 0.0f, MEAS_SPECTRUM, 45.0f, 120.0f},
      {"elevation over 80 not zenith", "85 120", 0.0f, MEAS_ZENITH, 85.0f, 120.0f},
      {"elevation of exactly 80 taken as zenith", "80 0", 0.0f, MEAS_SPECTRUM, 80.0f, 0.0f},
      {"elevation just over 80 not zenith", "80.01 0", 0.0f, MEAS_ZENITH, 80.01f, 0.0f},
      {"third number in range not zenith", "10 120 85", 0.0f, MEAS_ZENITH, 90.0f, 120.0f},
      {"third number of 80 taken as in range", "10 120 80", 0.0f, MEAS_SPECTRUM, 10.0f, 120.0f},
      {"third number of 91 taken as in range", "10 120 91", 0.0f, MEAS_SPECTRUM, 10.0f, 120.0f},
      {"lower bound of the third number too strict", "10 120 80.5", 0.0f, MEAS_ZENITH, 90.0f,
       120.0f},
      {"upper bound of the third number too strict", "10 120 90.99", 0.0f, MEAS_ZENITH, 90.0f,
       120.0f},
      {"third number compared in double precision", "10 120 80.000001", 0.0f, MEAS_SPECTRUM, 10.0f,
       120.0f},
      {"upper bound compared in double precision", "10 120 90.999999", 0.0f, MEAS_SPECTRUM, 10.0f,
       120.0f},
      {"elevation compared in double precision", "80.000001", 0.0f, MEAS_SPECTRUM, 80.000001f,
       33.0f},
      {"third-number rule not applied over a high elevation", "95 0 85", 0.0f, MEAS_ZENITH, 90.0f,
       0.0f},
      {"third number out of range makes a high elevation a spectrum", "95 0 95", 0.0f, MEAS_ZENITH,
       95.0f, 0.0f},
      {"a single number changes the azimuth", "85", 0.0f, MEAS_ZENITH, 85.0f, 33.0f},
      {"blanks before the numbers not skipped", "  45\t 120", 0.0f, MEAS_SPECTRUM, 45.0f, 120.0f},
      {"text after the first number read as a number", "45deg 120", 0.0f, MEAS_SPECTRUM, 45.0f,
       33.0f},
      {"comma taken as a separator", "10,120,85", 0.0f, MEAS_SPECTRUM, 10.0f, 33.0f},
      {"exponent not read", "1e1 2 8.5e1", 0.0f, MEAS_ZENITH, 90.0f, 2.0f},
      {"negative elevation taken as its magnitude", "-85 10", 0.0f, MEAS_SPECTRUM, -85.0f, 10.0f},
      {"a name without numbers clears the elevation", "zenith", 85.0f, MEAS_ZENITH, 85.0f, 33.0f},
      {"a name without numbers made zenith", "zenith", 0.0f, MEAS_SPECTRUM, 0.0f, 33.0f},
      {"an empty name made zenith", "", 0.0f, MEAS_SPECTRUM, 0.0f, 33.0f}};
  // No configured string can match these names, so both kinds of matching reach the numbers.
  const ConverterConfig config = Strings("#s", "#o", "#d", "#l");
  for (const bool prefixMatch : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.fault) + (prefixMatch ? ", prefix matching" : ", whole matching"));
      SpectrumRecord record = Prepared(c.elevationBefore, 33.0f);
      const std::string before = UntouchedBytes(record);
      ClassifyMeasurement(config, c.name, prefixMatch, record);
      EXPECT_EQ(record.measurementType, c.expected);
      EXPECT_EQ(record.elevation, c.elevation);
      EXPECT_EQ(record.azimuth, c.azimuth);
      EXPECT_EQ(UntouchedBytes(record), before);
    }
  }
}

}  // namespace
