#include "platform/system_reason.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/utf8.h"

namespace brisel {

namespace {

const char* programName = "Brisel_Converter";

thread_local FileReport* capturing = nullptr;

std::atomic<int> outputError{0};  // errno of the first failed flush of standard output here

void WriteError(const std::string& line) {
  // A failed flush loses the ordering of the two streams and what was waiting to go out, which
  // the end of the run reports through StandardOutputError; the line itself still goes out.
  if (std::fflush(stdout) != 0) {
    int expected = 0;
    outputError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Emit(int stream, std::string text) {
  if (capturing != nullptr) {
    capturing->pieces.push_back(FileReport::Piece{stream, std::move(text)});
  } else if (stream == 2) {
    WriteError(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

void AppendHexEscape(std::string& escaped, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  escaped += "\\x";
  escaped += kHex[byte >> 4];
  escaped += kHex[byte & 15];
}

// A character of several bytes that must not reach a terminal or a log as it is: a C1 control
// (U+0080 to U+009F), which terminals take for the start of a command; the line and paragraph
// separators U+2028 and U+2029, at which log readers split lines; the bidirectional controls
// U+202A to U+202E and U+2066 to U+2069, which reorder what a terminal shows after them.
bool MustEscape(std::string_view character) {
  const char32_t point = Utf8CodePoint(character);
  return (point >= 0x80 && point <= 0x9f) || (point >= 0x2028 && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

ReportCapture::ReportCapture(FileReport& report) : previous_(capturing) { capturing = &report; }

ReportCapture::~ReportCapture() { capturing = previous_; }

void PrintReport(const FileReport& report) {
  for (const FileReport::Piece& piece : report.pieces) {
    if (piece.stream == 2) {
      WriteError(piece.text);
    } else {
      std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
    }
  }
}

void ReportPrintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (capturing == nullptr) {
    std::vprintf(format, arguments);
    va_end(arguments);
    return;
  }
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  Emit(1, std::move(text));
}

void ReportPuts(const char* line) {
  if (capturing == nullptr) {
    std::puts(line);
    return;
  }
  Emit(1, std::string(line) + "\n");
}

void SetReasonProgramName(const char* name) { programName = name; }

int StandardOutputError() { return outputError.load(); }

std::string SystemReasonText(int error) {
  // The errno domain's message is the thread-safe form of strerror; system_category would read
  // the value as a system error code on Windows.
  return std::generic_category().message(error);
}

void PrintSystemReason(const std::string& path, int error) {
  PrintOperatorNote(path + ": " + SystemReasonText(error));
}

void PrintOperatorNote(const std::string& text) {
  Emit(2, std::string(programName) + ": " + EscapeControlCharacters(text) + "\n");
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 32 && byte < 127) {
      escaped += text[at++];
      continue;
    }
    if (byte >= 128) {
      // A character of several bytes is written as it is, unless it must be escaped; that
      // one, like a byte of no valid character, is written as the escapes of its bytes.
      const std::size_t length = std::max<std::size_t>(Utf8CharacterLength(text.substr(at)), 1);
      const std::string_view character = text.substr(at, length);
      if (length > 1 && !MustEscape(character)) {
        escaped.append(character);
      } else {
        for (const char c : character) {
          AppendHexEscape(escaped, static_cast<unsigned char>(c));
        }
      }
      at += length;
      continue;
    }
    if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else {
      AppendHexEscape(escaped, byte);
    }
    ++at;
  }
  return escaped;
}

}  // namespace brisel
