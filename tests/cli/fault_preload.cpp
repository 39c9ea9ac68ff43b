// Loaded into a converter under test ahead of the C library (LD_PRELOAD), for what no test can
// provoke from outside on an ordinary file system. Each fault is asked for in the environment:
//   BRISEL_TEST_NO_KINDS=1               listings give no entry kinds (DT_UNKNOWN), as some file
//                                        systems do;
//   BRISEL_TEST_LISTED_REGULAR=TEXT      listings tell every entry whose name holds TEXT a
//                                        regular file, as when it was replaced since;
//   BRISEL_TEST_FLOCK_ERROR=N            every flock fails with errno N, as on a mount without
//                                        locks (ENOLCK);
//   BRISEL_TEST_UNLINK_HIDDEN_ERROR=N    removing a file whose name begins with "." fails with
//                                        errno N.
// At exit, how often each fault struck goes to the file BRISEL_TEST_LOG names
// ("listed N\nregular N\nflock N\nunlink N\n"), so that a test can tell the library was in
// place.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> listed{0};
std::atomic<long> regular{0};
std::atomic<long> flocks{0};
std::atomic<long> unlinks{0};

// The errno value the environment variable `name` asks for, 0 when it is not set.
int FaultOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

template <typename Entry>
Entry* WithoutKind(Entry* entry) {
  if (entry == nullptr) {
    return entry;
  }
  if (FaultOf("BRISEL_TEST_NO_KINDS") != 0) {
    entry->d_type = DT_UNKNOWN;
    ++listed;
  }
  const char* text = std::getenv("BRISEL_TEST_LISTED_REGULAR");
  if (text != nullptr && *text != '\0' && std::strstr(entry->d_name, text) != nullptr) {
    entry->d_type = DT_REG;
    ++regular;
  }
  return entry;
}

bool IsHidden(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return (slash != nullptr ? slash[1] : path[0]) == '.';
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void TellFaults() {
  const char* log = std::getenv("BRISEL_TEST_LOG");
  if (log == nullptr) {
    return;
  }
  if (std::FILE* file = std::fopen(log, "w"); file != nullptr) {
    std::fprintf(file, "listed %ld\nregular %ld\nflock %ld\nunlink %ld\n", listed.load(),
                 regular.load(), flocks.load(), unlinks.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" dirent* readdir(DIR* directory) {
  static const auto next = Next<dirent* (*)(DIR*)>("readdir");
  return WithoutKind(next(directory));
}

extern "C" dirent64* readdir64(DIR* directory) {
  static const auto next = Next<dirent64* (*)(DIR*)>("readdir64");
  return WithoutKind(next(directory));
}

extern "C" int flock(int fd, int operation) {
  static const auto next = Next<int (*)(int, int)>("flock");
  if (const int error = FaultOf("BRISEL_TEST_FLOCK_ERROR"); error != 0) {
    ++flocks;
    errno = error;
    return -1;
  }
  return next(fd, operation);
}

extern "C" int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  if (const int error = FaultOf("BRISEL_TEST_UNLINK_HIDDEN_ERROR"); error != 0 && IsHidden(path)) {
    ++unlinks;
    errno = error;
    return -1;
  }
  return next(path);
}
