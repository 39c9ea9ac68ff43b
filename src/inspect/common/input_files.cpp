#include "inspect/common/input_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"
#include "platform/directory_guard.h"

namespace brisel {

namespace {

struct Walk {
  DirectoryGuard guard;
  std::optional<DirectoryId> leftOut;
  std::vector<std::string>& files;
};

[[nodiscard]] int FindBelow(const std::string& path, Walk& walk);

// Adds the daily files of the directory `path`. The guard passes over a link back up the tree,
// which would be followed forever, and a directory reached again through a second link.
[[nodiscard]] int FindInDirectory(const std::string& path, Walk& walk) {
  const DirectoryVisit visit = walk.guard.Enter(path);
  if (visit == DirectoryVisit::kOnBranch || visit == DirectoryVisit::kWalkedBefore) {
    return 0;
  }
  std::vector<std::string> names;
  errno = 0;
  const int listed = ListDirectory(path, [&](const char* name) {
    const std::string_view text = name;
    if (!text.starts_with('.') && !text.ends_with(".bak")) {
      names.emplace_back(name);
    }
  });
  if (listed != 0) {
    Tell(path, "cannot list this directory: " + ReasonText(errno, "the listing failed"));
    walk.guard.Leave(visit);
    return 1;
  }
  std::sort(names.begin(), names.end());
  int failed = 0;
  for (const std::string& name : names) {
    failed |= FindBelow(path + "/" + name, walk);
  }
  walk.guard.Leave(visit);
  return failed;
}

// The status of `path`, and in `error` why it could not be had when the kind is kMissing: the
// errno value of the query, 0 when there is nothing at `path` (no such entry, or a link that
// leads nowhere: to no file, or round a loop of links), -1 when the platform gave no reason.
[[nodiscard]] PathKind StatusOf(const std::string& path, int& error) {
  errno = 0;
  const PathKind kind = QueryPath(path);
  error = errno;
  if (kind != PathKind::kMissing) {
    error = 0;
    return kind;
  }
  if (error == ENOENT || error == ELOOP) {
    error = 0;
  } else if (error == 0) {
    // Asked of the entry itself, a final link not followed: it exists when a link leads nowhere.
    EntryStatus entry{};
    errno = 0;
    const int entryError = QueryEntry(path, entry) == 0 ? 0 : errno != 0 ? errno : -1;
    error = entryError == ENOENT ? 0 : entryError;
  }
  return kind;
}

// The line for a path whose status cannot be had for the reason `error` (StatusOf).
void TellUnexamined(const std::string& path, int error) {
  Tell(path, "cannot examine this path: " +
                 ReasonText(error < 0 ? 0 : error, "the system gives no status for it"));
}

[[nodiscard]] bool IsLeftOut(const std::string& path, const Walk& walk) {
  DirectoryId id{};
  return walk.leftOut && QueryDirectoryId(path, id) == 0 && id == *walk.leftOut;
}

// An entry found by the walk: regular files are taken, directories walked, other kinds and
// links that lead nowhere passed over. An entry whose status cannot be had (no access to its
// directory's entries, a path longer than the system takes) could be a daily file: it is said,
// and the walk fails.
[[nodiscard]] int FindBelow(const std::string& path, Walk& walk) {
  int error = 0;
  switch (StatusOf(path, error)) {
    case PathKind::kRegular:
      if (!IsLeftOut(path, walk)) {
        walk.files.push_back(path);
      }
      return 0;
    case PathKind::kDirectory:
      return IsLeftOut(path, walk) ? 0 : FindInDirectory(path, walk);
    case PathKind::kMissing:
      if (error != 0) {
        TellUnexamined(path, error);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

std::string ReasonText(int error, const char* ownReason) {
  return error == 0 ? std::string(ownReason) : std::string(std::strerror(error));
}

int FindDailyFiles(const std::string& path, std::vector<std::string>& files,
                   const std::optional<DirectoryId>& leftOut) {
  int error = 0;
  const PathKind kind = StatusOf(path, error);
  if (kind == PathKind::kMissing) {
    if (error != 0) {
      TellUnexamined(path, error);
    } else {
      Tell(path, "no such file or directory");
    }
    return 1;
  }
  if (kind != PathKind::kDirectory) {
    files.push_back(path);
    return 0;
  }
  Walk walk{DirectoryGuard(), leftOut, files};
  return FindInDirectory(path, walk);
}

int OpenInput(const std::string& path, bool force, OpenedInput& input) {
  input.path = path;
  input.notDaily.clear();
  int error = 0;
  switch (StatusOf(path, error)) {
    case PathKind::kMissing:
      if (error != 0) {
        TellUnexamined(path, error);
      } else {
        Tell(path, "no such file");
      }
      return 1;
    case PathKind::kDirectory:
      Tell(path, "is a directory, not a daily file");
      return 1;
    case PathKind::kOther:
      Tell(path, "is not a regular file, so not a daily file");
      return 1;
    default:
      break;
  }
  errno = 0;
  if (OpenDailyReader(path, input.reader) != 0) {
    Tell(path, "cannot open this file for reading: " +
                   ReasonText(errno, "it is not a regular file, or its lock cannot be had"));
    return 1;
  }
  if (JudgeDailyFile(input.reader.file, input.reader.state, force, input.notDaily) != 0) {
    Tell(path, "cannot read entry 0: " + ReasonText(errno, "the file ended before it"));
    return 1;
  }
  return 0;
}

int OpenNamedFile(const std::string& path, bool force, OpenedInput& input, bool& partly) {
  if (OpenInput(path, force, input) != 0) {
    return 2;
  }
  if (!input.notDaily.empty()) {
    Tell(path, NotDailyText(input.notDaily));
    return 2;
  }
  partly = ReportPartlyTaken(path, input.reader.state);
  return 0;
}

int ReadNamedEntry(const OpenedInput& input, std::int64_t index, DailyEntry& entry) {
  const std::int64_t taken = CountedCompleteEntries(input.reader.state);
  const bool consistent = input.reader.state.condition == DailyCondition::kConsistent;
  if (index >= taken) {
    Tell(input.path, "no entry " + std::to_string(index) + ", the file holds " +
                         CountOf(taken, consistent ? "complete entry" : "counted complete entry",
                                 consistent ? "complete entries" : "counted complete entries"));
    return 2;
  }
  errno = 0;
  if (ReadDailyEntry(input.reader, index, entry) != 0) {
    Tell(input.path,
         "cannot read entry " + std::to_string(index) + ": " +
             ReasonText(errno, "the file ended before it, or its memory cannot be had"));
    return 2;
  }
  return 0;
}

std::string StateText(const DailyFileState& state) {
  const DailyFileHeader& header = state.header;
  switch (state.condition) {
    case DailyCondition::kConsistent:
      return "consistent";
    case DailyCondition::kTail: {
      const std::int64_t uncounted = state.completeEntries - header.recordCount;
      std::string text = "tail of " + CountOf(BytesBeyondCount(state), "byte", "bytes") +
                         " beyond the counted entries";
      if (uncounted > 0) {
        text += ", holding " + CountOf(uncounted, "complete entry", "complete entries");
      }
      return text;
    }
    default:
      break;
  }
  if (state.length < static_cast<std::int64_t>(DAILY_HEADER_SIZE)) {
    return "damaged: " + CountOf(state.length, "byte", "bytes") + ", shorter than the " +
           std::to_string(DAILY_HEADER_SIZE) + "-byte header";
  }
  if (header.pixelCount < 0) {
    return "damaged: negative pixel count " + std::to_string(header.pixelCount);
  }
  std::string text =
      header.recordCount < 0
          ? "damaged: negative record count " + std::to_string(header.recordCount)
          : "damaged: the header counts " + CountOf(header.recordCount, "entry", "entries");
  text += ", the file holds " + CountOf(state.completeEntries, "complete one", "complete ones");
  if (state.tailBytes > 0) {
    text += " and " + CountOf(state.tailBytes, "byte", "bytes") + " more";
  }
  return text;
}

std::int64_t CountedCompleteEntries(const DailyFileState& state) {
  if (!HasUsableHeader(state) || state.header.recordCount < 0) {
    return 0;
  }
  return std::min<std::int64_t>(state.header.recordCount, state.completeEntries);
}

std::int64_t UncountedCompleteEntries(const DailyFileState& state) {
  return state.completeEntries - CountedCompleteEntries(state);
}

bool ReportPartlyTaken(const std::string& path, const DailyFileState& state, bool beyondCount) {
  if (state.condition == DailyCondition::kConsistent) {
    return false;
  }
  const std::int64_t beyond = beyondCount ? UncountedCompleteEntries(state) : 0;
  const std::int64_t taken = CountedCompleteEntries(state) + beyond;
  std::string text = StateText(state) + "; " +
                     (taken == 0 ? "no entry" : CountOf(taken, "entry", "entries")) +
                     " taken: the counted entries it holds whole";
  if (beyond > 0) {
    text += " and " + std::to_string(beyond) + " beyond the count, marked as not counted";
  }
  Tell(path, text);
  return true;
}

}  // namespace brisel
