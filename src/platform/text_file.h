// Text-mode reading as the converter's files were written for: a CR LF pair reads as one LF and
// a lone CR stays, so files with either line end give the same lines. Line reads take at most
// 1022 characters, as a 1024-byte buffer with a limit of 1023 bytes does; the C library's own
// scans run on the translated text, with all their quirks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace brisel {

inline constexpr int TEXT_LINE_BUFFER = 1024;
inline constexpr std::size_t TEXT_LINE_LIMIT = TEXT_LINE_BUFFER - 2;  // characters per line read

// A regular file read in text mode through one block buffer: lines without copying for the
// hot loops, and a C stream over the rest of the file for the scans.
class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens the regular file `path` (see OpenRegularDescriptor for what is refused). Returns 0 on
  // success, 1 on failure.
  [[nodiscard]] int Open(const std::string& path);

  // Reads the regular file `file`, opened already, from where it stands; the reader closes it.
  void Open(FileDescriptor file);

  // The next line read: at most TEXT_LINE_LIMIT characters, through the line end when it fits;
  // a longer line comes in pieces. `line` stays valid until the next call. False at the end of
  // the file and after a read error (Error() then tells which).
  [[nodiscard]] bool NextLine(std::string_view& line);

  // The same line read into `line`, then a NUL. False at the end of the file, `line` then left
  // as it was.
  [[nodiscard]] bool ReadLine(char (&line)[TEXT_LINE_BUFFER]);

  // The rest of the file, from where the line reads stopped, as a C stream for file scans and
  // further line reads; after this only the stream is read. The stream belongs to the reader.
  // Null when it cannot be made.
  [[nodiscard]] std::FILE* Stream();

  // Copies up to `size` translated bytes into `data`; 0 at the end of the file or once a read
  // has failed and every byte read before it is taken.
  [[nodiscard]] std::size_t Take(char* data, std::size_t size);

  // 0 while every read of the file has succeeded; the errno value of the read that failed
  // otherwise. No read is tried after a failure.
  [[nodiscard]] int Error() const { return error_; }

 private:
  void Fill(std::size_t wanted);
  void Translate();

  FileDescriptor file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // next byte to hand out
  std::size_t end_ = 0;    // end of the translated bytes
  std::size_t raw_ = 0;    // end of the bytes read: a CR that may begin a CR LF pair waits here
  bool atEnd_ = false;     // the file has no more bytes, or a read failed
  int error_ = 0;          // errno value of the read that failed, 0 if none
  FileHandle stream_;      // declared last: closed before the buffer goes
};

// Opens the regular file `path` for text reading as a C stream (see OpenRegularDescriptor for
// what is refused). A read error of the file is a read error of the stream: the read that meets
// it fails, so `ferror` tells it from the end of the file. Returns a null handle on failure.
[[nodiscard]] FileHandle OpenTextFile(const std::string& path);

// Reads one line as a 1024-byte line buffer with a limit of 1023 bytes reads it: at most 1022
// characters, the line end included when it fits, then a NUL. A longer line comes in pieces.
// Returns false at end of file or on a read error (`ferror` tells them apart), the buffer then
// left as it was.
[[nodiscard]] bool ReadTextLine(std::FILE* file, char (&line)[TEXT_LINE_BUFFER]);

}  // namespace brisel
