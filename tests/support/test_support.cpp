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

namespace {

bool NobodyCanReach(const std::string& path, int mode);

// Where the temporary directories go: the system's temporary directory, unless the tests run as
// root and nobody cannot enter it (TMPDIR under /root, say), since unprivileged children use
// the fixtures built there; then /tmp or /var/tmp. Chosen once per test process.
const std::string& TemporaryBase() {
  static const std::string base = [] {
    std::error_code error;
    const std::string temporary = std::filesystem::temp_directory_path(error).string();
    const std::string usual = error ? std::string("/tmp") : temporary;
    if (::geteuid() != 0 || NobodyCanReach(usual, R_OK | X_OK)) {
      return usual;
    }
    for (const char* other : {"/tmp", "/var/tmp"}) {
      if (NobodyCanReach(other, R_OK | X_OK)) {
        return std::string(other);
      }
    }
    return usual;
  }();
  return base;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TemporaryBase() + "/brisel-test-XXXXXX";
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

#include <map>

namespace testsupport {

namespace {

// Whether nobody may use `path` with the access `mode` (R_OK, X_OK): asked of a forked child
// that has become that user, since root's own access() answers yes to nearly everything.
bool NobodyCanReach(const std::string& path, int mode) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    if (BecomeNobody() != 0) {
      ::_exit(2);
    }
    ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  if (child < 0) {
    return false;
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The access a child needs to `path`: a directory is listed and entered, a program run, any
// other file read.
int AccessNeeded(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 &&
      (S_ISDIR(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)) {
    return R_OK | X_OK;
  }
  return R_OK;
}

// The copies this test process made for nobody, in one directory that every user may enter,
// made on first use and removed at the end by the process that made it (a forked child that
// ends through exit() leaves it alone).
class NobodyCopies {
 public:
  NobodyCopies() = default;
  NobodyCopies(const NobodyCopies&) = delete;
  NobodyCopies& operator=(const NobodyCopies&) = delete;
  ~NobodyCopies() {
    if (!place_.empty() && ::getpid() == owner_) {
      std::error_code ignored;
      std::filesystem::remove_all(place_, ignored);
    }
  }

  NobodyPath CopyOf(const std::string& path) {
    if (const auto known = copies_.find(path); known != copies_.end()) {
      return known->second;
    }
    NobodyPath result = MakeCopy(path);
    copies_.emplace(path, result);
    return result;
  }

 private:
  // Makes the directory for the copies under the first of the usual temporary places that
  // nobody can enter. Empty when there is none; `why` then says so.
  bool MakePlace(std::string& why) {
    if (!place_.empty()) {
      return true;
    }
    std::error_code error;
    std::vector<std::string> roots;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (!error) {
      roots.push_back(temporary.string());
    }
    for (const char* root : {"/tmp", "/var/tmp", "/dev/shm"}) {
      roots.emplace_back(root);
    }
    for (const std::string& root : roots) {
      std::string pattern = root + "/brisel-nobody-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        continue;
      }
      if (::chmod(pattern.c_str(), 0755) == 0 && NobodyCanReach(pattern, R_OK | X_OK)) {
        place_ = pattern;
        owner_ = ::getpid();
        return true;
      }
      std::filesystem::remove_all(pattern, error);
    }
    why = "no temporary directory that nobody can enter could be made";
    return false;
  }

  NobodyPath MakeCopy(const std::string& path) {
    const std::string unreachable = "the unprivileged user nobody cannot reach " + path;
    std::string why;
    if (!MakePlace(why)) {
      return NobodyPath{std::string(), unreachable + ", and " + why};
    }
    namespace fs = std::filesystem;
    const std::string directory = place_ + "/" + std::to_string(copies_.size());
    const std::string copy = directory + "/" + fs::path(path).filename().string();
    std::error_code error;
    fs::create_directory(directory, error);
    if (!error) {
      fs::copy(path, copy, fs::copy_options::recursive, error);
    }
    if (error) {
      return NobodyPath{std::string(), unreachable + ", and a copy in " + place_ +
                                           " could not be made: " + error.message()};
    }
    OpenToAll(directory);
    if ((AccessNeeded(path) & X_OK) != 0) {
      fs::permissions(copy, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                      error);
    }
    if (!NobodyCanReach(copy, AccessNeeded(path))) {
      return NobodyPath{std::string(), unreachable + ", nor its copy " + copy};
    }
    return NobodyPath{copy, std::string()};
  }

  std::string place_;  // the directory of the copies; empty until one is made
  pid_t owner_ = 0;    // the process that made it
  std::map<std::string, NobodyPath> copies_;
};

}  // namespace

int BecomeNobody() {
  if (::geteuid() != 0) {
    return 0;
  }
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 ? 0 : 1;
}

NobodyPath ReachableByNobody(const std::string& path) {
  if (::geteuid() != 0 || NobodyCanReach(path, AccessNeeded(path))) {
    return NobodyPath{path, std::string()};
  }
  static NobodyCopies copies;
  return copies.CopyOf(path);
}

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
    if (BecomeNobody() != 0) {
      // Said on standard error, so that the status is not taken for one of the program's.
      std::perror("test support: cannot become the user nobody");
      ::_exit(125);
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
