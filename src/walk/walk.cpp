#include "walk/walk.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "record/daily_writer.h"
#include "record/spectrum_buffer.h"
#include "walk/directory_guard.h"
#include "walk/entry_hook.h"
#include "walk/pipeline.h"
#include "walk/thread_count.h"
#include "walk/tree_overlap.h"

using brisel::AllocateSpectrum;
using brisel::ConverterThreadCount;
using brisel::DirectoryGuard;
using brisel::DirectoryId;
using brisel::DirectoryVisit;
using brisel::IsInOutputTree;
using brisel::ListDirectory;
using brisel::OutputInsideInput;
using brisel::PathKind;
using brisel::PrintReport;
using brisel::PrintSystemReason;
using brisel::QueryDirectoryId;
using brisel::QueryPath;
using brisel::ReadPipeline;
using brisel::ReadSlot;
using brisel::StopSignal;

namespace {

std::function<void(const std::string&)> entryHook;

// Files in flight for each thread: enough that a worker always finds the next one queued.
inline constexpr std::size_t WALK_FILES_PER_THREAD = 4;

// What a status query or a listing told of a path.
enum class Kind { kFile, kDirectory, kUnknown };

// What one walk carries from entry to entry: the guard that tells a directory being walked on
// the current branch (a link leading back up the tree, noticed instead of followed forever) and
// one walked already (reached again through another link, not walked twice);
// the one spectrum buffer, shared by every file of the walk; and the daily file of the last
// measurement, kept open for the next one of the same day.
// The summary counts live here too, with the names of the daily files appended to (one string
// per daily file, not per entry). On several threads, the files read ahead and the output
// directory, whose tree is walked on this thread alone.
struct WalkState {
  DirectoryGuard directories;
  std::vector<float> spectrum;
  KeptDailyFile daily;
  WalkSummary summary;
  std::set<std::string> touched;
  ReadPipeline* ahead = nullptr;  // null when every file is read at its turn
  int failed = 0;                 // a file taken back from `ahead` printed a message
  bool outputKnown = false;       // `outputId` holds the output directory's identity
  DirectoryId outputId{};

  // True once a stop signal has come: the walk then takes up no further entry.
  bool Stopping() {
    if (summary.stopSignal == 0) {
      summary.stopSignal = StopSignal();
    }
    return summary.stopSignal != 0;
  }
};

// Appends a measurement read from a file, counting what became of it and of the file.
// `failed`: the reader's result. Returns the file's result.
int AppendRead(const ConverterConfig& config, const SpectrumRecord& record,
               std::span<const float> spectrum, int failed, const std::string& outputPath,
               WalkState& state) {
  if (failed == 0) {
    failed = WriteSpectrum(config, record, spectrum, outputPath, state.daily);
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

int ConvertFile(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, WalkState& state) {
  SpectrumRecord record{};
  ++state.summary.filesRead;
  const int read = ReadSpectrumFile(config, config.stdFormat, path, record, state.spectrum);
  return AppendRead(config, record, state.spectrum, read, outputPath, state);
}

// Takes back the next file read ahead and does at its turn what the one-thread walk does for
// it: its "Process" line, what its reading printed, and its append when it was read. After a
// stop signal the file is dropped instead, as the one-thread walk would not have read it.
void FinishNext(const ConverterConfig& config, const std::string& outputPath, WalkState& state) {
  ReadSlot& slot = state.ahead->TakeNext();
  if (!state.Stopping()) {
    ++state.summary.filesRead;
    std::printf("Process %s\n", slot.path.c_str());
    PrintReport(slot.report);
    state.failed |= AppendRead(config, slot.record, slot.spectrum, slot.result, outputPath, state);
  }
  state.ahead->Release();
}

// Finishes every file in flight, so that what comes next in walk order sees all of them
// printed and appended; after a stop signal they are left to be discarded.
void FinishAll(const ConverterConfig& config, const std::string& outputPath, WalkState& state) {
  if (state.ahead == nullptr) {
    return;
  }
  while (state.ahead->HasUntaken() && !state.Stopping()) {
    FinishNext(config, outputPath, state);
  }
}

// Queues one file to be read ahead, first finishing the oldest when the window is full.
void ReadAhead(const ConverterConfig& config, const std::string& path,
               const std::string& outputPath, WalkState& state) {
  while (state.ahead->Full()) {
    FinishNext(config, outputPath, state);
  }
  if (!state.Stopping()) {
    state.ahead->Submit(path);
  }
}

int WalkPath(const ConverterConfig& config, const std::string& path, const std::string& outputPath,
             PathKind hint, WalkState& state);

// Walks the entries of the directory `path`, unless it is already being walked higher up or
// was walked earlier in this run. `tellListingFailure`: a listing that cannot be read has its
// reason told on standard error (false when the reason was told already).
int WalkDirectory(const ConverterConfig& config, const std::string& path,
                  const std::string& outputPath, WalkState& state, bool tellListingFailure) {
  const DirectoryVisit visit = state.directories.Enter(path);
  if (visit == DirectoryVisit::kOnBranch) {
    std::printf("[Tarvik] Directory %s leads back into itself: skipped\n", path.c_str());
    return 1;
  }
  if (visit == DirectoryVisit::kWalkedBefore) {
    std::printf("[Tarvik] Directory %s was already walked in this run: skipped\n", path.c_str());
    return 1;
  }
  // The output tree reached from the input (through a link, or because it lies inside): what
  // is read there depends on what has been appended, so its files are read at their turn.
  ReadPipeline* const ahead = state.ahead;
  if (ahead != nullptr && state.outputKnown && IsInOutputTree(path, state.outputId)) {
    state.ahead = nullptr;
  }
  int failed = 0;
  const int listed = ListDirectory(path, [&](const char* name, PathKind hint) {
    if (name[0] == '.' || state.Stopping()) {
      return;
    }
    if (IgnoresName(config, name)) {
      ++state.summary.namesIgnored;
      return;
    }
    std::string entry;
    entry.reserve(path.size() + 1 + std::char_traits<char>::length(name));
    entry.append(path).append("/").append(name);
    if (entryHook) {
      entryHook(entry);
    }
    failed |= WalkPath(config, entry, outputPath, hint, state);
  });
  state.ahead = ahead;
  if (listed != 0 && tellListingFailure) {
    const int error = errno;
    FinishAll(config, outputPath, state);  // the reason follows what the listing's files printed
    PrintSystemReason(path, error);
  }
  state.directories.Leave(visit);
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
  const int error = errno;
  if (state.ahead != nullptr) {
    if (kind == Kind::kFile && hint == PathKind::kRegular) {
      ReadAhead(config, path, outputPath, state);
      return 0;
    }
    // A directory is listed only once everything before it is appended; so is a file reached
    // through a link read, since the link may lead to a daily file of this run.
    FinishAll(config, outputPath, state);
  }
  // A stop that came while the files before this entry were being finished ends the walk
  // here, as it would have before this entry on one thread: nothing more is printed.
  if (state.Stopping()) {
    return 0;
  }
  if (kind == Kind::kFile) {
    return ConvertFile(config, path, outputPath, state);
  }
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
  return ProcessPath(config, path, outputPath, ConverterThreadCount(), summary);
}

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, int threads, WalkSummary& summary) {
  const auto start = std::chrono::steady_clock::now();
  WalkState state;
  state.spectrum = AllocateSpectrum(config.detectorSize);
  if (state.spectrum.empty()) {
    std::puts("[Tarvik] Allocation error");
    summary = state.summary;
    return 1;
  }
  // Declared after `state`, so that on every return the workers are stopped and joined while
  // the walk's state still stands; files still in flight are dropped unread or unprinted.
  ReadPipeline ahead;
  const std::size_t window = WALK_FILES_PER_THREAD * static_cast<std::size_t>(threads);
  if (threads > 1 && !OutputInsideInput(path, outputPath) &&
      ahead.Start(
          threads, window, config.detectorSize,
          [&config](const std::string& file, SpectrumRecord& record, std::span<float> spectrum) {
            return config.stdFormat == 1 ? ReadMfcStd(config, file, record, spectrum)
                                         : ReadMfcBinary(config, file, record, spectrum);
          }) == 0) {
    state.ahead = &ahead;
    state.outputKnown = QueryDirectoryId(outputPath, state.outputId) == 0;
  }
  int walked = WalkPath(config, path, outputPath, PathKind::kMissing, state);
  FinishAll(config, outputPath, state);
  walked |= state.failed;
  const int closed = CloseDailyFile(state.daily);
  state.Stopping();
  summary = state.summary;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return walked | closed;
}

void brisel::SetEntryHookForTesting(std::function<void(const std::string& path)> hook) {
  entryHook = std::move(hook);
}

namespace {

// "<count> <one>" when the count is 1, "<count> <many>" otherwise.
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SummaryText(const WalkSummary& summary) {
  std::string text =
      Counted(summary.filesRead, "file read", "files read") + ", " +
      Counted(summary.entriesAppended, "entry appended", "entries appended") + ", " +
      std::to_string(summary.entriesSkipped) + " skipped as already converted, " +
      Counted(summary.filesWithMessage, "file with a message", "files with a message") + ", " +
      Counted(summary.dailyFilesTouched, "daily file touched", "daily files touched");
  if (summary.namesIgnored != 0) {
    text += ", " + Counted(summary.namesIgnored, "name ignored", "names ignored");
  }
  char seconds[32];
  // A %.3f text of an elapsed time fits in 32 bytes, so the count is not needed.
  [[maybe_unused]] const int length =
      std::snprintf(seconds, sizeof seconds, ", %.3f s", summary.seconds);
  return text + seconds;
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
