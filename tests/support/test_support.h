// Shared test helpers: a fresh temporary directory per test, whole-file reads and writes, and
// capture of everything written to standard output (descriptor 1) during a call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A new empty directory under the system's temporary directory, removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `bytes` to `path` (created or replaced); aborts the test run on failure.
void WriteFile(const std::string& path, std::string_view bytes);

// The whole content of `path`; an empty string when it cannot be read.
std::string ReadFile(const std::string& path);

// True when `path` exists (any kind).
bool Exists(const std::string& path);

// Runs `call` with descriptor 1 sent to a temporary file and returns everything it printed
// (C stdio and C++ streams are flushed before and after).
std::string CaptureStdout(const std::function<void()>& call);

// The same for descriptor 2: everything `call` wrote to standard error.
std::string CaptureStderr(const std::function<void()>& call);

// Little-endian byte image of a value, for building expected file contents field by field.
template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

}  // namespace testsupport

namespace testsupport {

// What a child process printed and how it ended.
struct ChildResult {
  int exitStatus;      // exit status, or -1 when the child did not exit normally
  std::string output;  // everything it wrote to descriptor 1
};

// Runs `call` in a forked child whose descriptor 1 goes to a pipe, as an unprivileged user
// (nobody) when the tests run as root, so that file permissions apply to it. The child exits
// with the value `call` returns. `prepare` runs in the child first, while still privileged.
ChildResult RunUnprivileged(const std::function<int()>& call,
                            const std::function<void()>& prepare = {});

// Replaces the calling (child) process with `program`, given `arguments` after its own name.
// Returns only when the program cannot be started, with 127, the shell's status for that.
int ExecProgram(const char* program, const std::vector<std::string>& arguments);

// Makes `path` and everything under it readable and searchable by every user, so that an
// unprivileged child can reach fixtures inside a TempDir.
void OpenToAll(const std::string& path);

}  // namespace testsupport
