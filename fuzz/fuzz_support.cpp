/*
 * Does the file, descriptor and text chores of the fuzz targets, and turns a failed file operation
 * into an abort through Fail. ScratchDirectory and its exit handler share one string, the
 * directory's name, which is empty until the first call. Since abort skips exit handlers, a run
 * that ends in Fail leaves its scratch directory on disk.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.h"

using brisel::CloseWritten;
using brisel::FileHandle;

namespace fuzzsupport {

namespace {

std::string scratchDirectory;

void RemoveScratchDirectory() {
  // The error_code overload reports failure without throwing; an exception leaving an exit handler
  // would terminate the process.
  std::error_code error;
  std::filesystem::remove_all(scratchDirectory, error);
}

}  // namespace

void SilenceStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    Fail("cannot send standard output to /dev/null");
  }
}

QuietStderr::QuietStderr() {
  // Both statics are set once, by the first object; later ones reuse the same /dev/null
  // descriptor, which stays open.
  static const bool keep = std::getenv("FUZZ_STDERR") != nullptr;
  static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (keep || devNull < 0) {
    return;
  }
  static_cast<void>(std::fflush(stderr));  // stderr is unbuffered; nothing can be lost here
  saved_ = ::dup(2);
  if (saved_ >= 0 && ::dup2(devNull, 2) < 0) {
    ::close(saved_);
    // Descriptor 2 was not replaced, so -1 tells the destructor to leave it alone.
    saved_ = -1;
  }
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) {
    return;
  }
  static_cast<void>(std::fflush(stderr));  // as above
  if (::dup2(saved_, 2) < 0) {
    Fail("cannot put standard error back");
  }
  ::close(saved_);
}

const std::string& ScratchDirectory() {
  if (scratchDirectory.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/brisel-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      Fail("cannot make a scratch directory from " + pattern);
    }
    scratchDirectory = name.data();
    // Registered after the string was constructed, so the handler runs before the string is
    // destroyed and can still read the name.
    if (std::atexit(RemoveScratchDirectory) != 0) {
      RemoveScratchDirectory();
      Fail("cannot arrange the removal of " + scratchDirectory);
    }
  }
  return scratchDirectory;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    Fail("cannot create " + path);
  }
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // CloseWritten comes first in the condition so that the file is closed even after a short write;
  // buffered bytes may fail to go out only then.
  if (CloseWritten(std::move(file)) != 0 || !written) {
    Fail("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  const FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    Fail("cannot open " + path);
  }
  std::string bytes;
  char block[65536];
  std::size_t count = 0;
  // A count of 0 means end of file or an error; ferror below tells them apart.
  while ((count = std::fread(block, 1, sizeof block, file.get())) > 0) {
    bytes.append(block, count);
  }
  if (std::ferror(file.get()) != 0) {
    Fail("cannot read " + path);
  }
  return bytes;
}

void MakeEmptyDirectory(const std::string& path) {
  RemoveTree(path);
  std::error_code error;
  // create_directory also returns false, without an error, when the directory already exists, so
  // the result is tested.
  if (!std::filesystem::create_directory(path, error)) {
    Fail("cannot make directory " + path + ": " + error.message());
  }
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    Fail("cannot remove " + path + ": " + error.message());
  }
}

void Fail(const std::string& what) {
  // Standard error is unbuffered, and the abort is the report that counts: a failed print has
  // nowhere left to go.
  static_cast<void>(std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str()));
  std::abort();
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator,
                                    std::size_t maxParts) {
  std::vector<std::string_view> parts;
  // One part is kept back for the remainder: "a|b|c" split at "|" with maxParts 2 gives "a" and
  // "b|c". Empty text gives one empty part. The parts are views into the caller's bytes, which
  // must outlive them.
  while (parts.size() + 1 < maxParts && text.size() >= separator.size() && !text.empty()) {
    // memmem rather than find: libFuzzer watches its arguments and so learns the separator.
    const void* found = ::memmem(text.data(), text.size(), separator.data(), separator.size());
    if (found == nullptr) {
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// Padding bytes count too when a whole struct is passed; a size of 0 gives true.
bool IsAllZero(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzzsupport
