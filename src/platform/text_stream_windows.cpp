// The C streams of text_file.h where the C library has no custom streams: the rest of the
// translated text is copied into a temporary file that the system deletes when the stream
// closes, and the stream reads that file from its start. The stream is binary, as the bytes
// are translated already.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/support_windows.h"
#include "platform/text_file.h"

namespace brisel {

namespace {

constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;

FileHandle CopyRestToStream(TextReader& reader) {
  FileHandle stream = OpenTemporaryStream();
  if (!stream) {
    return nullptr;
  }
  const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  for (;;) {
    const std::size_t count = reader.Take(block.get(), kCopyBlock);
    if (count == 0) {
      if (reader.Error() != 0) {
        errno = reader.Error();  // no stream at all rather than one that ends early
        return nullptr;
      }
      break;
    }
    if (std::fwrite(block.get(), 1, count, stream.get()) != count) {
      return nullptr;
    }
  }
  if (std::fflush(stream.get()) != 0 || std::fseek(stream.get(), 0, SEEK_SET) != 0) {
    return nullptr;
  }
  return stream;
}

}  // namespace

std::FILE* TextReader::Stream() {
  if (!stream_) {
    stream_ = CopyRestToStream(*this);
  }
  return stream_.get();
}

FileHandle OpenTextFile(const std::string& path) {
  TextReader reader;
  if (reader.Open(path) != 0) {
    return nullptr;
  }
  return CopyRestToStream(reader);
}

}  // namespace brisel
