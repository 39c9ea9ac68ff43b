#include "mfc/std_number.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/text_file.h"

namespace brisel {

namespace {

// The white space that "%f" skips before its number, in the C locale.
bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leaves the scan to the C library, on the text up to its first NUL.
bool ScanWithLibrary(const char* begin, const char* end, float& value) {
  if (const void* nul = std::memchr(begin, '\0', static_cast<std::size_t>(end - begin))) {
    end = static_cast<const char*>(nul);
  }
  char text[TEXT_LINE_BUFFER];
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length >= sizeof text) {
    std::string copy(begin, length);
    return std::sscanf(copy.c_str(), "%f", &value) == 1;
  }
  std::memcpy(text, begin, length);
  text[length] = '\0';
  return std::sscanf(text, "%f", &value) == 1;
}

}  // namespace

bool ScanFloat(std::string_view line, float& value) {
  // A NUL ends the text for the C library; here it simply stops the fast path, since it is
  // neither white space nor part of a number, and the library path then cuts the text there.
  const char* const begin = line.data();
  const char* const end = begin + line.size();

  // Numbers that begin with a digit after an optional sign are read by std::from_chars, which
  // rounds as the C library does and takes the same decimal and exponent forms. Everything
  // else goes to the C library: hexadecimal forms (a digit then "x"), infinities, NaNs, a
  // leading point, values out of the float range, and every text that holds no number.
  const char* p = begin;
  while (p < end && IsScanSpace(*p)) {
    ++p;
  }
  const char* number = p;
  if (p < end && (*p == '-' || *p == '+')) {
    ++p;
  }
  if (p == end || !IsDigit(*p)) {
    return ScanWithLibrary(begin, end, value);
  }
  if (*number == '+') {
    number = p;  // from_chars takes no '+'
  }
  float parsed = 0.0f;
  const auto [stop, error] = std::from_chars(number, end, parsed, std::chars_format::general);
  if (error != std::errc() || (stop < end && (*stop == 'x' || *stop == 'X'))) {
    return ScanWithLibrary(begin, end, value);
  }
  value = parsed;
  return true;
}

}  // namespace brisel
