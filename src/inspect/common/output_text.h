// Texts of Brisel_Inspect's outputs. Record texts end at their first NUL or at the end of their
// field. A text that is valid UTF-8 is written as it is; any other text is read as Latin-1, each
// byte standing for the character of the same number, so every output is valid UTF-8. Numbers
// are written in the shortest form that reads back to the same float32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/record.h"

namespace brisel {

// The bytes of a record text field up to its first NUL, or all N when it has none.
template <std::size_t N>
[[nodiscard]] std::string_view FieldText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') {
    ++length;
  }
  return std::string_view(field, length);
}

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);

// `bytes` unchanged when valid UTF-8, else read as Latin-1 and encoded as UTF-8.
[[nodiscard]] std::string Utf8Text(std::string_view bytes);

// One CSV field (RFC 4180) of the text `bytes`: quoted, with quotes doubled, when it holds a
// comma, a quote, CR or LF; unquoted otherwise.
[[nodiscard]] std::string CsvField(std::string_view bytes);

// A JSON string, quotes included, of the text `bytes`: quote and backslash escaped, control
// characters (below U+0020, and U+007F) as \b \f \n \r \t or \u00XX.
[[nodiscard]] std::string JsonString(std::string_view bytes);

// The text `bytes` for XML character data or an attribute value: & < > " escaped; characters
// XML cannot hold at all (controls other than tab, LF and CR; U+FFFE, U+FFFF) become U+FFFD.
[[nodiscard]] std::string XmlText(std::string_view bytes);

// The text `bytes` for a terminal: control characters (C0, DEL and C1) become '?', and an
// empty text becomes "-", so that a column never looks missing.
[[nodiscard]] std::string TerminalText(std::string_view bytes);

// Characters in the UTF-8 text `text`, for aligning columns.
[[nodiscard]] std::size_t DisplayWidth(std::string_view text);

// The shortest decimal form of `value` that reads back to it; "nan", "inf" or "-inf" for
// values that are not finite.
[[nodiscard]] std::string FloatText(float value);

// FloatText for JSON, which has no literal for values that are not finite: those are "null".
[[nodiscard]] std::string JsonNumber(float value);

// "1 entry", "3 entries": the count and the word for it.
[[nodiscard]] std::string CountOf(std::int64_t count, const char* one, const char* many);

// "spectrum", "zenith", "dark", "lamp" or "offset" for the MEAS_ codes, the code in decimal for
// any other value.
[[nodiscard]] std::string MeasurementTypeText(std::int32_t measurementType);

// "YYYY-MM-DD" of a record date, each number as stored (no range check).
[[nodiscard]] std::string DateText(const SpectrumDate& date);

// "hh:mm:ss" of a record time, each number as stored (no range check).
[[nodiscard]] std::string TimeText(const SpectrumTime& time);

}  // namespace brisel
