// UTF-8 as names and texts hold it: where a well-formed character begins and how long it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace brisel {

// The length, 1 to 4, of the well-formed UTF-8 character that `text` begins with; 0 when it
// begins with none (empty text, a byte no character begins with, a sequence cut short, an
// overlong form, a surrogate, a code point beyond U+10FFFF).
[[nodiscard]] inline std::size_t Utf8CharacterLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  char32_t lowest = 0;  // the first code point that needs `length` bytes
  char32_t point = 0;
  if (first >= 0xc0 && first <= 0xdf) {
    length = 2;
    lowest = 0x80;
    point = first & 0x1f;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    lowest = 0x800;
    point = first & 0x0f;
  } else if (first >= 0xf0 && first <= 0xf7) {
    length = 4;
    lowest = 0x10000;
    point = first & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) {
      return 0;
    }
    point = (point << 6) | (next & 0x3f);
  }
  if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
    return 0;
  }
  return length;
}

// The code point of `character`, one well-formed UTF-8 character whole (its length as
// Utf8CharacterLength gives it).
[[nodiscard]] inline char32_t Utf8CodePoint(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) {
    return first;
  }
  const unsigned char leadBits[] = {0, 0, 0x1f, 0x0f, 0x07};
  char32_t point = first & leadBits[character.size()];
  for (std::size_t i = 1; i < character.size(); ++i) {
    point = (point << 6) | (static_cast<unsigned char>(character[i]) & 0x3f);
  }
  return point;
}

}  // namespace brisel
