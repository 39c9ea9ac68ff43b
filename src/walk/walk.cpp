#include "walk/walk.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <set>
#include <vector>

#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "record/daily_writer.h"

using brisel::DirectoryId;
using brisel::ListDirectory;
using brisel::PathKind;
using brisel::PrintSystemReason;
using brisel::QueryDirectoryId;
using brisel::QueryPath;
using brisel::StopSignal;

namespace {

// The spectrum buffer of the walk: `detectorSize` values, or empty when the size is below 1 or
// the memory cannot be had.
std::vector<float> AllocateSpectrum(std::int32_t detectorSize) {
  if (detectorSize < 1) {
    return {};
  }
  try {
    return std::vector<float>(static_cast<std::size_t>(detectorSize));
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    return {};
  }
}

struct DirectoryIdOrder {
  bool operator()(const DirectoryId& a, const DirectoryId& b) const {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

// What a status query or a listing told of a path.
enum class Kind { kFile, kDirectory, kUnknown };

// What one walk carries from entry to entry: the directories being walked on the current
// branch, so that a link leading back up the tree is noticed instead of followed forever; every
// directory walked so far, so that one reached again through another link is not walked twice;
// the one spectrum buffer, shared by every file of the walk; and the daily file of the last
// measurement, kept open for the next one of the same day.
// The summary counts live here too, with the names of the daily files appended to (one string
// per daily file, not per entry).
struct WalkState {
  std::vector<DirectoryId> branch;
  std::set<DirectoryId, DirectoryIdOrder> walked;
  std::vector<float> spectrum;
  KeptDailyFile daily;
  WalkSummary summary;
  std::set<std::string> touched;

  // True once a stop signal has come: the walk then takes up no further entry.
  bool Stopping() {
    if (summary.stopSignal == 0) {
      summary.stopSignal = StopSignal();
    }
    return summary.stopSignal != 0;
  }
};

int ConvertFile(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, WalkState& state) {
  SpectrumRecord record{};
  ++state.summary.filesRead;
  int failed = ReadSpectrumFile(config, config.stdFormat, path, record, state.spectrum);
  if (failed == 0) {
    failed = WriteSpectrum(config, record, state.spectrum, outputPath, state.daily);
    if (state.daily.fate == EntryFate::kAppended) {
      ++state.summary.entriesAppended;
      if (state.touched.insert(state.daily.name).second) {
        ++state.summary.dailyFilesTouched;
      }
    } else if (state.daily.fate == EntryFate::kAlreadyThere) {
      ++state.summary.entriesSkipped;
    }
  }
  if (failed != 0) {
    ++state.summary.filesWithMessage;
  }
  return failed;
}

int WalkPath(const ConverterConfig& config, const std::string& path, const std::string& outputPath,
             PathKind hint, WalkState& state);

// Walks the entries of the directory `path`, unless it is already being walked higher up or
// was walked earlier in this run. `tellListingFailure`: a listing that cannot be read has its
// reason told on standard error (false when the reason was told already).
int WalkDirectory(const ConverterConfig& config, const std::string& path,
                  const std::string& outputPath, WalkState& state, bool tellListingFailure) {
  std::vector<DirectoryId>& branch = state.branch;
  DirectoryId id{};
  const bool known = QueryDirectoryId(path, id) == 0;
  if (known) {
    for (const DirectoryId& above : branch) {
      if (above == id) {
        std::printf("[Tarvik] Directory %s leads back into itself: skipped\n", path.c_str());
        return 1;
      }
    }
    if (!state.walked.insert(id).second) {
      std::printf("[Tarvik] Directory %s was already walked in this run: skipped\n", path.c_str());
      return 1;
    }
    branch.push_back(id);
  }
  int failed = 0;
  const int listed = ListDirectory(path, [&](const char* name, PathKind hint) {
    if (name[0] == '.' || state.Stopping()) {
      return;
    }
    std::string entry;
    entry.reserve(path.size() + 1 + std::char_traits<char>::length(name));
    entry.append(path).append("/").append(name);
    failed |= WalkPath(config, entry, outputPath, hint, state);
  });
  if (listed != 0 && tellListingFailure) {
    PrintSystemReason(path, errno);
  }
  if (known) {
    branch.pop_back();
  }
  return failed | listed;
}

Kind KindOf(const std::string& path, PathKind hint) {
  if (hint == PathKind::kDirectory) {
    return Kind::kDirectory;
  }
  if (hint == PathKind::kRegular) {
    return Kind::kFile;
  }
  switch (IsDirectory(path)) {
    case 1:
      return Kind::kDirectory;
    case 0:
      return Kind::kFile;
    default:
      return Kind::kUnknown;
  }
}

// Walks one path. `hint` is what the listing already told of it (kMissing: nothing), which
// spares a status query that could only say the same.
int WalkPath(const ConverterConfig& config, const std::string& path, const std::string& outputPath,
             PathKind hint, WalkState& state) {
  const Kind kind = KindOf(path, hint);
  if (kind == Kind::kFile) {
    return state.Stopping() ? 0 : ConvertFile(config, path, outputPath, state);
  }
  const int error = errno;
  std::printf("Enter %s\n", path.c_str());
  if (kind == Kind::kUnknown) {
    // The listing is still tried, as for any path that may be a directory; the status query's
    // reason is the one that tells the operator what is wrong.
    PrintSystemReason(path, error);
    WalkDirectory(config, path, outputPath, state, false);
    return 1;
  }
  return WalkDirectory(config, path, outputPath, state, true);
}

}  // namespace

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath) {
  WalkSummary summary;
  return ProcessPath(config, path, outputPath, summary);
}

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, WalkSummary& summary) {
  const auto start = std::chrono::steady_clock::now();
  WalkState state;
  state.spectrum = AllocateSpectrum(config.detectorSize);
  if (state.spectrum.empty()) {
    std::puts("[Tarvik] Allocation error");
    summary = state.summary;
    return 1;
  }
  const int walked = WalkPath(config, path, outputPath, PathKind::kMissing, state);
  const int closed = CloseDailyFile(state.daily);
  state.Stopping();
  summary = state.summary;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return walked | closed;
}

std::string SummaryText(const WalkSummary& summary) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%lld files read, %lld entries appended, %lld skipped as already converted, "
                "%lld files with a message, %lld daily files touched, %.3f s",
                static_cast<long long>(summary.filesRead),
                static_cast<long long>(summary.entriesAppended),
                static_cast<long long>(summary.entriesSkipped),
                static_cast<long long>(summary.filesWithMessage),
                static_cast<long long>(summary.dailyFilesTouched), summary.seconds);
  return text;
}

int IsDirectory(const std::string& path) {
  switch (QueryPath(path)) {
    case PathKind::kMissing:
      return -1;
    case PathKind::kDirectory:
      return 1;
    default:
      return 0;
  }
}

int ReadSpectrumFile(const ConverterConfig& config, int stdFormat, const std::string& path,
                     SpectrumRecord& record, std::span<float> spectrum) {
  std::printf("Process %s\n", path.c_str());
  if (stdFormat == 1) {
    return ReadMfcStd(config, path, record, spectrum);
  }
  return ReadMfcBinary(config, path, record, spectrum);
}
