// Shared test helpers: a fresh temporary directory per test, whole-file reads and writes, and
// capture of everything written to standard output (descriptor 1) during a call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A new empty directory under the system's temporary directory (or, when the tests run as root
// and the unprivileged user nobody cannot enter that one, under /tmp or /var/tmp, so that
// unprivileged children reach the fixtures), removed with everything in it when the object
// goes out of scope.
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
// with the value `call` returns, or with 125 when it cannot become that user. `prepare` runs in
// the child first, while still privileged. A program the child runs must be one nobody can
// reach: see ReachableByNobody.
ChildResult RunUnprivileged(const std::function<int()>& call,
                            const std::function<void()>& prepare = {});

// In a forked child: when running as root, becomes the unprivileged user nobody (no
// supplementary groups), so that file permissions apply. Returns 0 on success (and when not
// root, changing nothing), 1 when the user cannot be taken; the child should then _exit(125).
int BecomeNobody();

// Where an unprivileged child can use `path`, a program to run or a fixture file or directory
// to read.
struct NobodyPath {
  std::string path;    // `path` itself, or a copy of it; empty when neither can be had
  std::string whyNot;  // when `path` is empty: why, for the test to say as it skips
};

// `path` itself when nobody (the user RunUnprivileged and BecomeNobody take) can reach it, or
// when the tests do not run as root. Otherwise, as when the build tree lies under a directory
// other users cannot enter (a clone under /root, mode 700), a copy of it, made once per test
// process in a fresh directory every user may enter (under the temporary directory, or /tmp,
// /var/tmp, /dev/shm), readable and, where the original is, executable by every user, and
// removed when the test process ends. A test that cannot have either skips, giving `whyNot`:
//   if (program.path.empty()) GTEST_SKIP() << program.whyNot;
NobodyPath ReachableByNobody(const std::string& path);

// Replaces the calling (child) process with `program`, given `arguments` after its own name.
// Returns only when the program cannot be started, with 127, the shell's status for that.
int ExecProgram(const char* program, const std::vector<std::string>& arguments);

// Makes `path` and everything under it readable and searchable by every user, so that an
// unprivileged child can reach fixtures inside a TempDir.
void OpenToAll(const std::string& path);

}  // namespace testsupport
