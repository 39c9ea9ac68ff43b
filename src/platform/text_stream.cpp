// The C streams of text_file.h on a C library with custom streams: the stream reads straight
// from the reader's translated bytes, so nothing is copied.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/text_file.h"

namespace brisel {

namespace {

// A failed read of the file fails the stream's read once the bytes before it are taken, so the
// stream's error flag is set and its end-of-file flag is not.
ssize_t ReadCookie(void* cookie, char* data, size_t size) {
  TextReader& reader = *static_cast<TextReader*>(cookie);
  const std::size_t count = reader.Take(data, size);
  if (count == 0 && reader.Error() != 0) {
    errno = reader.Error();
    return -1;
  }
  return static_cast<ssize_t>(count);
}

int CloseOwnedCookie(void* cookie) {
  const std::unique_ptr<TextReader> owned(static_cast<TextReader*>(cookie));
  return 0;
}

}  // namespace

std::FILE* TextReader::Stream() {
  if (!stream_) {
    cookie_io_functions_t functions{};
    functions.read = ReadCookie;
    stream_.reset(::fopencookie(this, "r", functions));
  }
  return stream_.get();
}

FileHandle OpenTextFile(const std::string& path) {
  auto reader = std::make_unique<TextReader>();
  if (reader->Open(path) != 0) {
    return nullptr;
  }
  cookie_io_functions_t functions{};
  functions.read = ReadCookie;
  functions.close = CloseOwnedCookie;
  FileHandle text(::fopencookie(reader.get(), "r", functions));
  if (text) {
    reader.release();  // the stream owns it now and deletes it when closed
  }
  return text;
}

}  // namespace brisel
