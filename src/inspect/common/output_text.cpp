/*
 * Turns raw bytes, numbers, dates and times into the text of CSV, JSON, XML and terminal output.
 * The functions that escape bytes first pass them through Utf8Text, which yields valid UTF-8 for
 * any input; NextCodePoint relies on that and checks nothing itself. Escaping follows on the
 * converted text, by character where code points matter and by byte where only ASCII does. The
 * functions share no state and can be called in any order.
 */
#include "inspect/common/output_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "inspect/common/json.h"

namespace brisel {

namespace {

// Appends the UTF-8 form of the code point `code` (below U+110000).
void AppendUtf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    // Each continuation byte carries six bits and the lead byte the rest: U+00E9 gives 0xC0 | 3 =
    // 0xC3, then 0x80 | 0x29 = 0xA9.
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Decodes the UTF-8 character at `position` of the valid UTF-8 `text`, moving `position` past it.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& position) {
  const auto byte = [&](std::size_t i) {
    // Through unsigned char first, since a signed char of 0xC3 would widen to 0xFFFFFFC3 and spoil
    // the comparisons.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
  };
  const std::uint32_t lead = byte(position);
  std::size_t length = 1;
  std::uint32_t code = lead;
  // Tested from the longest form down, as every longer lead byte also passes the shorter tests.
  // The length is taken on trust, so a cut-off character would be read past its end.
  if (lead >= 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    code = lead & 0x1F;
  }
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (byte(position + i) & 0x3F);
  }
  position += length;
  return code;
}

[[nodiscard]] bool IsControl(std::uint32_t code) {
  // The range from 0x7F covers DEL and the C1 controls. Utf8Text can produce the latter: a stray
  // byte 0x9B becomes U+009B, which some terminals take as the start of a command.
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;  // smallest code point this length may carry
    if (lead < 0x80) {
      ++i;
      // 0xC0 and 0xC1 are left out because they could only encode code points below 0x80, which
      // belong in one byte.
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Written as a subtraction, which cannot wrap because `i` is below the size here.
    if (bytes.size() - i < length) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past Unicode's end: E0 80 80 decodes to 0,
    // below 0x800, and F4 90 80 80 to 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// One invalid byte makes the whole text be read as Latin-1, valid sequences included: C3 A9 FF
// becomes three characters, U+00C3, U+00A9 and U+00FF. No byte is lost, and each takes at most two
// bytes, which the reserve covers.
std::string Utf8Text(std::string_view bytes) {
  if (IsValidUtf8(bytes)) {
    return std::string(bytes);
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    AppendUtf8(text, static_cast<unsigned char>(c));
  }
  return text;
}

std::string CsvField(std::string_view bytes) {
  const std::string text = Utf8Text(bytes);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string field = "\"";
  // Going byte by byte is sound, as a quote's byte never occurs inside a longer UTF-8 character. A
  // field a"b becomes "a""b".
  for (const char c : text) {
    if (c == '"') {
      field.push_back('"');
    }
    field.push_back(c);
  }
  field.push_back('"');
  return field;
}

// The conversion has to come first: dump() throws on a string that is not valid UTF-8.
std::string JsonString(std::string_view bytes) { return Json(Utf8Text(bytes)).dump(); }

std::string XmlText(std::string_view bytes) {
  const std::string text = Utf8Text(bytes);
  std::string xml;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::uint32_t code = NextCodePoint(text, position);
    switch (code) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      default:
        // XML 1.0 does not allow these characters even as references, so each is replaced by
        // U+FFFD to keep the document well formed.
        if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
            code == 0xFFFF) {
          AppendUtf8(xml, 0xFFFD);
        } else {
          AppendUtf8(xml, code);
        }
    }
  }
  return xml;
}

std::string TerminalText(std::string_view bytes) {
  if (bytes.empty()) {
    return "-";
  }
  const std::string text = Utf8Text(bytes);
  std::string shown;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::uint32_t code = NextCodePoint(text, position);
    // Tabs and line ends count as controls too, so the result stays on one line, with one "?" for
    // each.
    AppendUtf8(shown, IsControl(code) ? static_cast<std::uint32_t>('?') : code);
  }
  return shown;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Continuation bytes are skipped, so characters are counted and not bytes: C3 A9 has width 1.
    // The text must already be UTF-8.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

std::string FloatText(float value) {
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the end comes from result.ptr. Without a precision it
  // gives the shortest text that reads back to the same float, such as 0.1.
  return std::string(text, result.ptr);
}

std::string JsonNumber(float value) { return Json(value).dump(); }

// Only exactly 1 takes the singular; 0 gives "0 entries".
std::string CountOf(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string MeasurementTypeText(std::int32_t measurementType) {
  switch (measurementType) {
    case MEAS_SPECTRUM:
      return "spectrum";
    case MEAS_ZENITH:
      return "zenith";
    case MEAS_DARK:
      return "dark";
    case MEAS_LAMP:
      return "lamp";
    case MEAS_OFFSET:
      return "offset";
    default:
      // A type without a name here is shown as its number, so it stays distinguishable in the
      // output.
      return std::to_string(measurementType);
  }
}

// Fields are printed as stored, with no check against the calendar: year 987, month 0, day 5 gives
// 0987-00-05. The widths are minimums, and snprintf cuts anything that would overrun the buffer.
std::string DateText(const SpectrumDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date.year),
                static_cast<int>(date.month), static_cast<int>(date.day));
  return text;
}

std::string TimeText(const SpectrumTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(time.hour),
                static_cast<int>(time.minute), static_cast<int>(time.second));
  return text;
}

}  // namespace brisel
