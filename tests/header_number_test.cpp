// The date and time scan of the binary header must give exactly what the C library's
// "%d.%d.%d" and "%d:%d:%d" scans give: the same result, the same numbers stored, and the
// numbers it does not reach left as they were.
#include "mfc/header_number.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using brisel::ScanThreeNumbers;

namespace {

// Values no text in these tests scans to, so that a number left alone shows.
constexpr int kUntouched[3] = {-1515870810, 1515870810, -2023406815};

struct Scan {
  int result;
  int numbers[3];
  bool operator==(const Scan&) const = default;
};

Scan ByLibrary(const std::string& text, char separator) {
  Scan scan{0, {kUntouched[0], kUntouched[1], kUntouched[2]}};
  const char format[] = {'%', 'd', separator, '%', 'd', separator, '%', 'd', '\0'};
  // The text as a C string: the library stops at its first NUL, as the scan must.
  scan.result =
      std::sscanf(text.c_str(), format, &scan.numbers[0], &scan.numbers[1], &scan.numbers[2]);
  return scan;
}

Scan ByScan(const std::string& text, char separator) {
  Scan scan{0, {kUntouched[0], kUntouched[1], kUntouched[2]}};
  scan.result = ScanThreeNumbers(text.data(), text.size(), separator, scan.numbers[0],
                                 scan.numbers[1], scan.numbers[2]);
  return scan;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x",
                  static_cast<unsigned char>(c));
    shown += escaped;
  }
  return shown;
}

// Compares one text under both separators; returns false (after recording the failure) when
// the scans differ.
bool Same(const std::string& text) {
  for (const char separator : {'.', ':'}) {
    const Scan expected = ByLibrary(text, separator);
    const Scan actual = ByScan(text, separator);
    if (!(expected == actual)) {
      ADD_FAILURE() << "text [" << Shown(text) << "] separator " << separator << ": library "
                    << expected.result << " {" << expected.numbers[0] << ", " << expected.numbers[1]
                    << ", " << expected.numbers[2] << "}, scan " << actual.result << " {"
                    << actual.numbers[0] << ", " << actual.numbers[1] << ", " << actual.numbers[2]
                    << "}";
      return false;
    }
  }
  return true;
}

TEST(ScanThreeNumbersMatchesLibrary, ChosenForms) {
  const struct {
    const char* fault;
    std::string text;
  } cases[] = {
      {"a date misread", "05.03.17"},
      {"a time misread", "10:59:30"},
      {"a date without its year misread", "05.03"},
      {"a time without its second misread", "10:59"},
      {"a lone number misread", "12"},
      {"empty text not the end-of-input result", ""},
      {"blank text not the end-of-input result", "  \t\n\v\f\r"},
      {"blanks before a number not skipped", " 5. 3.\t17"},
      {"a blank before a point skipped", "5 .3.17"},
      {"a blank before a colon skipped", "5 :3:17"},
      {"a separator after the last number read on", "1.2.3."},
      {"a separator with nothing after it not stopped at", "1."},
      {"a doubled separator read past", "1..2"},
      {"a sign not taken", "-5.+3.-0"},
      {"a plus alone stored", "+"},
      {"a minus alone stored", "-"},
      {"a minus alone after a number stored", "1.-"},
      {"a sign before blanks taken", "- 5"},
      {"two signs taken", "+-5"},
      {"leading zeros read as octal", "010.08.09"},
      {"a hexadecimal prefix read", "0x1F.2.3"},
      {"text after the last number not ignored", "1.2.3abc"},
      {"a letter inside a number read", "1a.2.3"},
      {"a point taken for a colon", "10.59.30"},
      {"a colon taken for a point", "05:03:17"},
      {"a byte above 127 taken for a blank",
       "\xa0"
       "5.3.17"},
      {"a byte above 127 taken for a digit",
       "5.\x85"
       "3"},
      {"a NUL not ending the text", std::string("1.2\0"
                                                ".3",
                                                6)},
      {"a NUL first not ending the text", std::string("\0"
                                                      "1.2.3",
                                                      6)},
      {"nine digits misread", "999999999"},
      {"the largest int misread", "2147483647"},
      {"one past the largest int not cut to its low bits", "2147483648"},
      {"the smallest int misread", "-2147483648"},
      {"a number beyond a long not clamped", "99999999999999999999.1"},
      {"a number below a long not clamped", "-99999999999999999999.1"},
      {"the limits of a long misread", "9223372036854775807.-9223372036854775808"},
      {"one beyond the limits of a long not clamped", "9223372036854775808.-9223372036854775809"},
      {"many leading zeros taken for an overflow", "0000000000000000000000000000001.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Same(c.text);
  }
}

// Every text of up to five characters from an alphabet of what the scans tell apart: digits,
// both separators, signs, blanks, a letter, a byte above 127 and the NUL.
TEST(ScanThreeNumbersMatchesLibrary, EveryShortText) {
  const std::string alphabet("07.:+- \t\vx\xa0\0", 12);
  int failures = 0;
  std::string text;
  const auto sweep = [&](const auto& self, std::size_t length) -> void {
    if (!Same(text) && ++failures > 10) {
      return;
    }
    if (length == 5) {
      return;
    }
    for (const char c : alphabet) {
      text.push_back(c);
      self(self, length + 1);
      text.pop_back();
      if (failures > 10) {
        return;
      }
    }
  };
  sweep(sweep, 0);
  EXPECT_EQ(failures, 0);
}

// Random texts of the header's nine bytes and beyond, mostly digits and separators, so that
// most of them hold two or three numbers, with every kind of odd byte among them.
TEST(ScanThreeNumbersMatchesLibrary, RandomTexts) {
  std::mt19937 random(20170305);
  const std::string common = "0123456789.:  ";
  const std::string odd("+-\t\n\v\f\r x\xff\x80\0", 13);
  int failures = 0;
  for (int i = 0; i < 200000 && failures <= 10; ++i) {
    const std::size_t length = i % 4 == 0 ? random() % 40 : random() % 10;
    std::string text;
    for (std::size_t j = 0; j < length; ++j) {
      const std::string& from = random() % 8 == 0 ? odd : common;
      text.push_back(from[random() % from.size()]);
    }
    failures += Same(text) ? 0 : 1;
  }
  EXPECT_EQ(failures, 0);
}

TEST(ScanThreeNumbers, StopsAtTheGivenSize) {
  // The header's texts need not end in a NUL: nothing beyond their nine bytes is read.
  const char field[] = "05.03.2017";
  int day = 0, month = 0, year = 0;
  EXPECT_EQ(ScanThreeNumbers(field, 9, '.', day, month, year), 3);
  EXPECT_EQ(day, 5);
  EXPECT_EQ(month, 3);
  EXPECT_EQ(year, 201);
  EXPECT_EQ(ScanThreeNumbers(field, 0, '.', day, month, year), -1);
  EXPECT_EQ(year, 201);
}

}  // namespace
