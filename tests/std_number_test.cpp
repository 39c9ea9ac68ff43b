// The spectrum-line number scan must give exactly what the C library's "%f" scan gives: the
// same answer to "was a number stored" and the same bits when it was, quirks included.
#include "mfc/std_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using brisel::ScanFloat;

namespace {

struct Scan {
  bool stored;
  std::uint32_t bits;
};

constexpr float kUntouched = -12345.5f;

Scan ByLibrary(const std::string& text) {
  float value = kUntouched;
  const bool stored = std::sscanf(text.c_str(), "%f", &value) == 1;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {stored, bits};
}

Scan ByScanFloat(const std::string& text) {
  float value = kUntouched;
  const bool stored = ScanFloat(text, value);
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {stored, bits};
}

// Compares one text; returns false (after recording the failure) when the two scans differ.
bool Same(const std::string& text) {
  const Scan expected = ByLibrary(text);
  const Scan actual = ByScanFloat(text);
  if (expected.stored == actual.stored && expected.bits == actual.bits) {
    return true;
  }
  ADD_FAILURE() << "text [" << text << "]: library stored " << expected.stored << " bits "
                << std::hex << expected.bits << ", ScanFloat stored " << actual.stored << " bits "
                << actual.bits;
  return false;
}

TEST(ScanFloatMatchesLibrary, ChosenForms) {
  const char* const texts[] = {
      // the common forms, with line ends and surrounding text
      "12345.678\n", "0\n", "-0\n", "+0.5\n", "-12.5 counts\n", "007.250\n", "1.\n", "  \t 42\n",
      "\v\f\r5\n", "12.5 counts 7\n", "3,14\n", "65535.000\n", "99999999999999999999999\n",
      // halfway and rounding cases of float32
      "16777217\n", "16777219\n", "0.1\n", "3.4028235677973366e38\n", "1.00000005960464477539\n",
      // too large or too small for float32
      "340282366920938463463374607431768211456\n", "3402823669209384634633746074317682114560\n",
      "0.0000000000000000000000000000000000000000000014\n",
      "0.00000000000000000000000000000000000000000000000000001\n",
      // forms the C library reads by its own rules
      "1e5\n", "1e\n", "1e+\n", "2e5000\n", "1e-50\n", "1e-45\n", "1.5e3.5\n", "1E-3x\n", ".5\n",
      "-.5\n", "+.e1\n", "0x1p3\n", "0X1P-3\n", "0x\n", "0x.8\n", "inf\n", "-INF\n", "infinity\n",
      "infinit\n", "nan\n", "NaN(123)\n", "-nan\n", "n\n", "i\n",
      // nothing to read
      "", "\n", "   \n", "-\n", "+\n", "--1\n", "+-1\n", "abc\n", ".\n", "..5\n", "1.2.3\n",
      // text cut by a NUL (as a C string)
      "12\0.5"};
  for (const char* text : texts) {
    Same(text);
  }
  Same(
      std::string("12\0"
                  "34\n",
                  6));
  Same(
      std::string("\0"
                  "5\n",
                  3));
}

TEST(ScanFloatMatchesLibrary, InstrumentValuesOverTheFloatRange) {
  std::mt19937_64 random(20261231);
  std::uniform_real_distribution<double> counts(-1000.0, 70000.0);
  std::uniform_int_distribution<int> decimals(0, 9);
  std::uniform_int_distribution<int> exponent(-45, 38);
  char text[128];
  int failures = 0;
  for (int i = 0; i < 1000000 && failures < 10; ++i) {
    const double value =
        i % 2 == 0 ? counts(random) : std::pow(10.0, exponent(random)) * counts(random) / 1e4;
    std::snprintf(text, sizeof text, "%.*f\n", decimals(random), value);
    failures += Same(text) ? 0 : 1;
  }
  // Every float32 bit pattern printed exactly enough to round-trip, in fixed notation.
  for (std::uint32_t bits = 0; bits < 0x7f800000u && failures < 10; bits += 0x3ffd) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
    if (std::strchr(text, 'e') == nullptr) {
      failures += Same(std::string(text) + "\n") ? 0 : 1;
    }
    std::snprintf(text, sizeof text, "-%.60f", static_cast<double>(f));
    failures += Same(text) ? 0 : 1;
  }
}

TEST(ScanFloatMatchesLibrary, GeneratedAndMutatedTexts) {
  std::mt19937_64 random(7);
  const std::string alphabet = "0123456789000111999.......--++  \t\n\r\v\feExXpPaAfFiInNtTyY(),;";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<int> coin(0, 3);
  const std::vector<std::string> seeds = {"12345.678\n", "-0.001\n", "65535\n", "1e5\n",
                                          "0x1p3\n",     "inf\n",    "nan\n",   "+.5\n"};
  int failures = 0;
  for (int i = 0; i < 2000000 && failures < 10; ++i) {
    std::string text;
    if (coin(random) == 0) {
      for (int n = length(random); n > 0; --n) {
        text.push_back(alphabet[pick(random)]);
      }
    } else {
      // A valid number with one to three characters changed, inserted or removed.
      text = seeds[static_cast<std::size_t>(i) % seeds.size()];
      for (int m = 1 + coin(random) % 3; m > 0; --m) {
        std::uniform_int_distribution<std::size_t> at(0, text.size());
        const std::size_t place = at(random);
        switch (coin(random)) {
          case 0:
            text.insert(place, 1, alphabet[pick(random)]);
            break;
          case 1:
            if (place < text.size()) {
              text.erase(place, 1);
            }
            break;
          default:
            if (place < text.size()) {
              text[place] = alphabet[pick(random)];
            }
        }
      }
    }
    failures += Same(text) ? 0 : 1;
  }
}

TEST(ScanFloatMatchesLibrary, TextsJustAboveAndBelowHalfwayBetweenFloats) {
  // Reading through a double first would round these to the halfway point, then to even: a
  // value just above halfway must still go up, and one just below must go down.
  std::mt19937_64 random(99);
  std::uniform_real_distribution<float> magnitude(1.0f, 70000.0f);
  char text[256];
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    const float below = magnitude(random);
    const float above = std::nextafter(below, std::numeric_limits<float>::infinity());
    const double halfway = (static_cast<double>(below) + static_cast<double>(above)) / 2.0;
    std::snprintf(text, sizeof text, "%.40f", halfway);  // exact: a double has a finite expansion
    std::string exact(text);
    while (exact.back() == '0') {
      exact.pop_back();
    }
    failures += Same(exact + "000000000001\n") ? 0 : 1;
    failures += Same(exact + "\n") ? 0 : 1;
    // Just below halfway: the exact text with its last digit lowered and nines after it.
    std::string lower = exact;
    std::size_t last = lower.size() - 1;
    while (lower[last] == '0' || lower[last] == '.') {
      --last;
    }
    lower[last] = static_cast<char>(lower[last] - 1);
    failures += Same(lower + "999999999999\n") ? 0 : 1;
  }
}

TEST(ScanFloatMatchesLibrary, LongDigitRuns) {
  // Runs of digits far beyond what a float holds, as a damaged line could have.
  for (int digits = 1; digits <= 1022; digits += 7) {
    std::string nines(static_cast<std::size_t>(digits), '9');
    Same(nines + "\n");
    Same("0." + std::string(static_cast<std::size_t>(digits), '0') + "1\n");
    Same("1" + std::string(static_cast<std::size_t>(digits), '0') + ".5\n");
  }
}

TEST(ScanFloatMatchesLibrary, FailedScanLeavesTheValue) {
  float value = 3.0f;
  EXPECT_FALSE(ScanFloat("counts\n", value));
  EXPECT_EQ(value, 3.0f);
  EXPECT_FALSE(ScanFloat("", value));
  EXPECT_EQ(value, 3.0f);
  EXPECT_TRUE(ScanFloat("12.5 counts\n", value));
  EXPECT_EQ(value, 12.5f);
}

}  // namespace
