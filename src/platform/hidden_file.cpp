#include "platform/hidden_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/fault_harness.h"
#include "platform/platform_common.h"

namespace brisel {

namespace {

// Names tried for one temporary: another run may take a fresh temporary for a stale one (in
// the moment between its creation and its lock) and remove it; that run then holds it, and a
// new name is tried.
constexpr int kTemporaryTries = 100;

// Six letters and digits that differ from call to call, thread to thread and process to
// process; a name taken already is tried again with the next ones.
std::atomic<std::uint64_t> uniqueCounter{0};

void FillUnique(char* six) {
  std::uint64_t mixed = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                        static_cast<std::uint64_t>(std::time(nullptr)) ^
                        (uniqueCounter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ULL;
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9ULL;
  mixed ^= mixed >> 27;
  static constexpr char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 6; ++i) {
    six[i] = kDigits[mixed % 62];
    mixed /= 62;
  }
}

// Creates the new file `name` (its last six characters replaced by unique ones) with the
// permissions a plain create gives: the process's umask applies, which is never changed here
// (changing it, even for a moment, would change the directories other threads make meanwhile).
int CreateUnique(std::vector<char>& name) {
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    FillUnique(name.data() + name.size() - 7);
    const int fd = FaultStrikes(FaultCall::kOpen)
                       ? -1
                       : ::open(name.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

bool IsRegular(const UpdateFile& file) {
  struct stat status {};
  return ::fstat(file.Descriptor(), &status) == 0 && S_ISREG(status.st_mode);
}

// Removes the file `name` made here, keeping errno as it was; one that cannot be removed is
// named in `outcome`.
void RemoveQuietly(const char* name, NewFileOutcome& outcome) {
  const int error = errno;
  if (FaultStrikes(FaultCall::kUnlink) || ::unlink(name) != 0) {
    outcome.temporaryLeft.assign(name);
    outcome.temporaryError = errno;
  }
  errno = error;
}

// Makes a hidden temporary beside `path`, locked exclusively so that RemoveStaleTemporaries of
// another run leaves it alone. Fills `name` and `file`; 0 on success. On failure nothing made
// here is left (errno tells why) but a temporary that cannot be removed, which `outcome` names:
// a lock that cannot be had at all, as on a file system without locks, fails the creation at
// once and sets `outcome.lockRefused`.
int CreateLockedTemporary(const std::string& path, std::vector<char>& name, UpdateFile& file,
                          NewFileOutcome& outcome) {
  const std::string pattern = DirectoryOf(path) + "." + BaseNameOf(path) + ".XXXXXX";
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    name.assign(pattern.begin(), pattern.end());
    name.push_back('\0');
    UpdateFile temporary(CreateUnique(name));
    if (!temporary.IsOpen()) {
      return 1;
    }
    const LockTry locked = TryLock(temporary, true);
    if (locked == LockTry::kFailed) {
      outcome.lockRefused = true;
      RemoveQuietly(name.data(), outcome);
      return 1;
    }
    FileIdentity identity{};
    if (locked == LockTry::kLocked) {
      if (QueryIdentity(temporary, identity) != 0) {
        RemoveQuietly(name.data(), outcome);
        return 1;
      }
      if (identity.links > 0) {
        file = std::move(temporary);
        return 0;
      }
    }
    // Another run took it for a stale one: that run removes it, this one starts again.
  }
  errno = EEXIST;
  return 1;
}

// True when `entry` (a name in the directory of the daily file `base`) is one of its
// temporaries of creation: "." base "." and six characters.
bool IsTemporaryOf(const char* entry, const std::string& base) {
  const std::size_t length = std::char_traits<char>::length(entry);
  return length == base.size() + 8 && entry[0] == '.' &&
         base.compare(0, base.size(), entry + 1, base.size()) == 0 && entry[base.size() + 1] == '.';
}

int SyncDescriptor(int fd) {
  while (FaultStrikes(FaultCall::kSync) || ::fsync(fd) != 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  return 0;
}

// Flushes the directory holding `path`, so that a new name survives a crash as well as the
// bytes behind it.
int SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const UpdateFile opened(FaultStrikes(FaultCall::kOpen)
                              ? -1
                              : ::open(directory.empty() ? "." : directory.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.IsOpen()) {
    return 1;
  }
  return SyncDescriptor(opened.Descriptor());
}

}  // namespace

NewFileOutcome CreateUnderHiddenName(const std::string& path,
                                     const std::function<int(const UpdateFile&)>& fill,
                                     std::uint32_t permissions, bool durable) {
  // The content goes into a hidden file beside the target, which is then linked under the
  // target's name: link never replaces an existing file, and the name appears complete. The
  // temporary's lock is held, through a second descriptor, until its name is gone.
  NewFileOutcome outcome;
  std::vector<char> name;
  UpdateFile temporary;
  if (CreateLockedTemporary(path, name, temporary, outcome) != 0) {
    return outcome;
  }
  UpdateFile keeper(FaultStrikes(FaultCall::kOpen) ? -1 : ::dup(temporary.Descriptor()));
  if (keeper.IsOpen() && fill(temporary) == 0 &&
      (permissions == kDefaultPermissions ||
       ::fchmod(temporary.Descriptor(), static_cast<mode_t>(permissions & 0777)) == 0) &&
      (!durable || SyncDescriptor(temporary.Descriptor()) == 0) && CloseUpdated(temporary) == 0) {
    if (!FaultStrikes(FaultCall::kLink) && ::link(name.data(), path.c_str()) == 0) {
      outcome.result = NewFileResult::kCreated;
      if (durable && SyncDirectoryOf(path) != 0) {
        RemoveQuietly(path.c_str(), outcome);
        outcome.result = NewFileResult::kFailed;
      }
    } else if (errno == EEXIST) {
      outcome.result = NewFileResult::kExists;
    }
  }
  const int error = errno;
  if (FaultStrikes(FaultCall::kUnlink) || ::unlink(name.data()) != 0) {
    outcome.temporaryLeft.assign(name.data());
    outcome.temporaryError = errno;
  }
  // The keeper's close, once the temporary's name is gone, is the last close of the file. For a
  // file that took its name it counts; a temporary removed keeps nothing a late failure could
  // concern.
  if (keeper.IsOpen() && CloseUpdated(keeper) != 0 && outcome.result == NewFileResult::kCreated) {
    outcome.closeError = errno;
  }
  errno = error;
  return outcome;
}

StaleTemporaries RemoveStaleTemporaries(const std::string& path) {
  return RemoveStaleTemporaries(path, UpdateFile());
}

namespace {

// Counts `name` in `stale` as a temporary that could not be removed, for `error`.
void CountNotRemoved(StaleTemporaries& stale, const std::string& name, int error) {
  if (stale.failed++ == 0) {
    stale.left = name;
    stale.error = error;
  }
}

// Removes `candidate`, a name of a temporary of the daily file whose identity is `daily` (when
// `dailyKnown`), when it is stale; counts in `stale` one that cannot be looked at or removed.
void RemoveIfStale(const std::string& candidate, bool dailyKnown, const FileIdentity& daily,
                   StaleTemporaries& stale) {
  const UpdateFile held(
      FaultStrikes(FaultCall::kOpen)
          ? -1
          : ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  const int openError = errno;
  FileIdentity opened{};
  if (!held.IsOpen() || QueryIdentity(held, opened) != 0 || !IsRegular(held)) {
    if (!held.IsOpen() && openError != ENOENT && openError != ELOOP && openError != ENXIO) {
      CountNotRemoved(stale, candidate, openError);
    }
    return;
  }
  // A second name of the daily file itself is stale for sure: its creation would still hold
  // the lock the caller holds. Any other temporary is stale when its lock can be had.
  const bool secondName = dailyKnown && opened.SameFile(daily);
  const LockTry locked = secondName ? LockTry::kLocked : TryLock(held, true);
  if (locked != LockTry::kLocked) {
    // One in use is no failure; a lock that cannot be had at all hides whether it is.
    if (locked == LockTry::kFailed) {
      CountNotRemoved(stale, candidate, errno);
    }
    return;
  }
  // Still the same file under that name: no other run removed it and made a new one of the
  // same name meanwhile.
  struct stat named {};
  if (::lstat(candidate.c_str(), &named) == 0 &&
      static_cast<std::uint64_t>(named.st_dev) == opened.device &&
      static_cast<std::uint64_t>(named.st_ino) == opened.inode &&
      (FaultStrikes(FaultCall::kUnlink) || ::unlink(candidate.c_str()) != 0)) {
    CountNotRemoved(stale, candidate, errno);
  }
}

}  // namespace

StaleTemporaries RemoveStaleTemporaries(const std::string& path, const UpdateFile& daily) {
  StaleTemporaries stale;
  const std::string directory = DirectoryOf(path);
  const std::string base = BaseNameOf(path);
  FileIdentity dailyIdentity{};
  const bool dailyKnown = daily.IsOpen() && QueryIdentity(daily, dailyIdentity) == 0;
  std::vector<std::string> candidates;
  // A listing that fails part way gives the candidates it found; the others wait for a later
  // run, as a temporary that cannot be removed does, and are told as such.
  const int listed =
      ListDirectory(directory.empty() ? std::string(".") : directory, [&](const char* entry) {
        if (IsTemporaryOf(entry, base)) {
          candidates.push_back(directory + entry);
        }
      });
  if (listed != 0 && errno != ENOENT && errno != ENOTDIR) {  // no directory: no temporary
    CountNotRemoved(stale, directory + "." + base + ".*", errno);
  }
  for (const std::string& candidate : candidates) {
    RemoveIfStale(candidate, dailyKnown, dailyIdentity, stale);
  }
  return stale;
}

}  // namespace brisel
