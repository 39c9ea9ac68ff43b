#include "platform/text_file.h"

#include <sys/types.h>

#include <cstring>
#include <memory>

namespace {

struct TextCookie {
  std::FILE* raw;  // the file in binary mode; the cookie stream reads and translates it
};

ssize_t ReadTranslated(void* cookie, char* buffer, size_t size) {
  std::FILE* raw = static_cast<TextCookie*>(cookie)->raw;
  const size_t count = std::fread(buffer, 1, size, raw);
  if (count == 0) {
    return std::ferror(raw) ? -1 : 0;
  }
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = buffer[i];
    if (c != '\r') {
      buffer[out++] = c;
      continue;
    }
    if (i + 1 < count) {
      if (buffer[i + 1] != '\n') {
        buffer[out++] = '\r';
      }
      continue;
    }
    // A CR that ends the block: the next byte decides whether it is half of a CR LF pair.
    const int next = std::getc(raw);
    if (next == '\n') {
      buffer[out++] = '\n';
    } else {
      if (next != EOF) {
        std::ungetc(next, raw);
      }
      buffer[out++] = '\r';
    }
  }
  return static_cast<ssize_t>(out);
}

int CloseTranslated(void* cookie) {
  const std::unique_ptr<TextCookie> text(static_cast<TextCookie*>(cookie));
  return std::fclose(text->raw);
}

}  // namespace

FileHandle OpenTextFile(const std::string& path) {
  FileHandle raw = OpenRegularFile(path);
  if (!raw) {
    return nullptr;
  }
  auto cookie = std::make_unique<TextCookie>(TextCookie{raw.get()});
  cookie_io_functions_t functions{};
  functions.read = ReadTranslated;
  functions.close = CloseTranslated;
  std::FILE* text = ::fopencookie(cookie.get(), "r", functions);
  if (text == nullptr) {
    return nullptr;
  }
  raw.release();
  cookie.release();
  return FileHandle(text);
}

bool ReadTextLine(std::FILE* file, char (&line)[TEXT_LINE_BUFFER]) {
  return std::fgets(line, TEXT_LINE_BUFFER - 1, file) != nullptr;
}
