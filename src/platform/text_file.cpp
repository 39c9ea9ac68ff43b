#include "platform/text_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace brisel {

namespace {

constexpr std::size_t kTextBlock = 64 * 1024;

}  // namespace

int TextReader::Open(const std::string& path) {
  FileDescriptor file;
  if (OpenRegularDescriptor(path, file) != 0) {
    return 1;
  }
  Open(std::move(file));
  return 0;
}

void TextReader::Open(FileDescriptor file) {
  buffer_ = std::make_unique_for_overwrite<char[]>(kTextBlock);
  file_ = std::move(file);
}

// Translates the bytes read but not yet translated, in place: CR LF becomes LF, a lone CR stays.
// A CR that ends what has been read is held back until the next byte (or the end of the file)
// says which it is.
void TextReader::Translate() {
  char* const bytes = buffer_.get();
  std::size_t write = end_;
  std::size_t read = end_;
  while (read < raw_) {
    const void* found = std::memchr(bytes + read, '\r', raw_ - read);
    const std::size_t stop =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : raw_;
    if (write != read) {
      std::memmove(bytes + write, bytes + read, stop - read);
    }
    write += stop - read;
    read = stop;
    if (read == raw_) {
      break;
    }
    if (read + 1 == raw_ && !atEnd_) {
      break;  // held: the next block decides
    }
    if (read + 1 < raw_ && bytes[read + 1] == '\n') {
      ++read;  // the CR of a CR LF pair is dropped; the LF follows
      continue;
    }
    bytes[write++] = '\r';
    ++read;
  }
  const std::size_t held = raw_ - read;
  if (held > 0 && write != read) {
    std::memmove(bytes + write, bytes + read, held);
  }
  end_ = write;
  raw_ = write + held;
}

void TextReader::Fill(std::size_t wanted) {
  while (end_ - begin_ < wanted && !(atEnd_ && raw_ == end_)) {
    if (atEnd_) {
      Translate();  // the held CR, with nothing after it, stays a CR
      continue;
    }
    if (kTextBlock - raw_ < TEXT_LINE_BUFFER && begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, raw_ - begin_);
      end_ -= begin_;
      raw_ -= begin_;
      begin_ = 0;
    }
    // A read error ends the reading; the bytes before it are still handed out, and Error()
    // tells the caller that the end it meets is not the file's.
    int error = 0;
    const std::int64_t bytesRead =
        ReadInto(file_, buffer_.get() + raw_, kTextBlock - raw_, nullptr, 0, error);
    if (error != 0) {
      error_ = error;
    }
    if (bytesRead > 0) {
      raw_ += static_cast<std::size_t>(bytesRead);
    }
    if (bytesRead <= 0 || error != 0) {
      atEnd_ = true;  // translated at the top of the loop
      continue;
    }
    Translate();
  }
  assert(begin_ <= end_ && end_ <= raw_ && raw_ <= kTextBlock);
}

bool TextReader::NextLine(std::string_view& line) {
  Fill(TEXT_LINE_LIMIT);
  const std::size_t available = std::min(end_ - begin_, TEXT_LINE_LIMIT);
  if (available == 0) {
    return false;
  }
  assert(available <= end_ - begin_);
  const char* const start = buffer_.get() + begin_;
  const void* newline = std::memchr(start, '\n', available);
  const std::size_t length =
      newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1
                         : available;
  line = std::string_view(start, length);
  begin_ += length;
  return true;
}

bool TextReader::ReadLine(char (&line)[TEXT_LINE_BUFFER]) {
  std::string_view view;
  if (!NextLine(view)) {
    return false;
  }
  std::memcpy(line, view.data(), view.size());
  line[view.size()] = '\0';
  return true;
}

std::size_t TextReader::Take(char* data, std::size_t size) {
  Fill(1);
  assert(begin_ <= end_);
  const std::size_t count = std::min(size, end_ - begin_);
  std::memcpy(data, buffer_.get() + begin_, count);
  begin_ += count;
  return count;
}

bool ReadTextLine(std::FILE* file, char (&line)[TEXT_LINE_BUFFER]) {
  return std::fgets(line, TEXT_LINE_BUFFER - 1, file) != nullptr;
}

}  // namespace brisel
