// What the fuzz targets share: standard output silenced, one scratch directory per process,
// whole-file writes, tree removal, the splitting of an input into parts, and the stop that
// turns a broken promise of the code under test into a crash libFuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// Sends standard output to /dev/null for the rest of the process: the routines under test print
// their messages there, and libFuzzer reports on standard error.
void SilenceStdout();

// Sends descriptor 2 to /dev/null while it lives, unless FUZZ_STDERR is set: the configuration
// loader's warnings quote the fuzzed text there, which would slow the run and could put a
// sanitizer's words into the log that run.sh scans. A fault meanwhile still crashes the target;
// replay its input with FUZZ_STDERR=1 to read the report.
class QuietStderr {
 public:
  QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
  ~QuietStderr();

 private:
  int saved_ = -1;  // the descriptor 2 to put back; -1 when nothing was changed
};

// A directory of this process's own under $TMPDIR (or /tmp), made on first use and removed with
// everything in it when the process exits normally.
const std::string& ScratchDirectory();

// Writes `bytes` to `path`, replacing what was there. Stops the run when that fails, since the
// harness, not the code under test, is then at fault.
void WriteFile(const std::string& path, std::string_view bytes);

// The whole content of `path`. Stops the run when it cannot be read.
std::string ReadFile(const std::string& path);

// Makes the empty directory `path`, removing first whatever had that name. Stops the run on
// failure.
void MakeEmptyDirectory(const std::string& path);

// Removes `path` and everything below it; nothing when it does not exist. Stops the run on
// failure.
void RemoveTree(const std::string& path);

// Prints "fuzz check failed: " and `what` to standard error and aborts.
[[noreturn]] void Fail(const std::string& what);

// The input as text, for the targets that take all of it as one file.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits `text` at its first `maxParts` - 1 occurrences of `separator` into at most `maxParts`
// parts, at least one; the last part is all that remains (further separators included).
std::vector<std::string_view> Split(std::string_view text, std::string_view separator,
                                    std::size_t maxParts);

// Copies `text` into a fixed text field, cut to the field's size minus one, then a NUL; the
// rest of the field is zeroed.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  if (!text.empty()) {
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
  }
}

// True when a text field holds its NUL within its size.
template <std::size_t N>
bool IsTerminated(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

// True when all `size` bytes at `data` are zero.
bool IsAllZero(const void* data, std::size_t size);

}  // namespace fuzzsupport
