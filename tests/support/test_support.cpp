#include "support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brisel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write test file %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

namespace {

// Runs `call` with descriptor `fd` sent to a temporary file; returns what was written there.
std::string CaptureDescriptor(int fd, const std::function<void()>& call) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  char name[] = "/tmp/brisel-capture-XXXXXX";
  const int capture = ::mkstemp(name);
  if (capture < 0) {
    std::perror("mkstemp");
    std::abort();
  }
  ::unlink(name);
  const int saved = ::dup(fd);
  ::dup2(capture, fd);
  call();
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  ::dup2(saved, fd);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ::lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(capture, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(capture);
  return text;
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& call) { return CaptureDescriptor(1, call); }

std::string CaptureStderr(const std::function<void()>& call) { return CaptureDescriptor(2, call); }

}  // namespace testsupport

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace testsupport {

ChildResult RunUnprivileged(const std::function<int()>& call,
                            const std::function<void()>& prepare) {
  std::fflush(stdout);
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    std::perror("pipe");
    std::abort();
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[1]);
    if (prepare) {
      prepare();
    }
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        ::_exit(125);
      }
    }
    const int result = call();
    std::fflush(stdout);
    ::_exit(result);
  }
  ::close(pipeEnds[1]);
  ChildResult result{-1, std::string()};
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

void OpenToAll(const std::string& path) {
  std::error_code ignored;
  std::filesystem::permissions(
      path,
      std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
          std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
      std::filesystem::perm_options::add, ignored);
  if (!std::filesystem::is_directory(path, ignored)) {
    return;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
    std::filesystem::permissions(
        entry.path(),
        std::filesystem::perms::others_read | std::filesystem::perms::group_read |
            (entry.is_directory(ignored)
                 ? std::filesystem::perms::others_exec | std::filesystem::perms::group_exec
                 : std::filesystem::perms::none),
        std::filesystem::perm_options::add, ignored);
  }
}

int ExecProgram(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(program, argv.data());
  return 127;
}

}  // namespace testsupport
