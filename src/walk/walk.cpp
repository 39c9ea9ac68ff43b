#include "walk/walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "platform/directory_guard.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "record/daily_writer.h"
#include "record/entry_hash.h"
#include "walk/entry_hook.h"
#include "walk/pipeline.h"
#include "walk/thread_count.h"
#include "walk/tree_overlap.h"

using brisel::AppendOutcome;
using brisel::ConversionPipeline;
using brisel::DailyWriter;
using brisel::DirectoryGuard;
using brisel::DirectoryId;
using brisel::DirectoryVisit;
using brisel::EntryFate;
using brisel::EntryStatus;
using brisel::FileReport;
using brisel::PathKind;
using brisel::PipelineItem;
using brisel::PrintOperatorNote;
using brisel::PrintReport;
using brisel::PrintSystemReason;
using brisel::ReportCapture;
using brisel::ReportPrintf;
using brisel::WalkSummary;

namespace {

// The files in flight: some hundreds a thread, so that the files of several days are read
// ahead and appended at once on trees of one directory per day, but never more memory than
// WALK_WINDOW_BYTES, whatever the thread count and the detector size: fewer files are in
// flight when spectra are large.
inline constexpr std::size_t WALK_FILES_PER_THREAD = 512;
inline constexpr std::size_t WALK_WINDOW_BYTES = std::size_t{64} << 20;

// Descriptors a run may hold besides its daily files and one input and one daily file in use
// per thread: the standard streams, the directories being listed, the temporaries and stale
// temporaries of creation, with room to spare.
inline constexpr std::size_t WALK_OTHER_DESCRIPTORS = 64;

// The daily files kept open for a run on `threads` threads: DAILY_FILES_KEPT, or fewer where the
// process may hold fewer files open, so that a low descriptor limit never fails an append (a
// file closed and opened again costs only time).
std::size_t DailyFilesKept(int threads) {
  const std::size_t limit = brisel::OpenFileLimit();
  const std::size_t besides = WALK_OTHER_DESCRIPTORS + 2 * static_cast<std::size_t>(threads);
  constexpr std::size_t kFewest = 4;
  if (limit < besides + kFewest) {
    return kFewest;
  }
  return std::min(brisel::DAILY_FILES_KEPT, limit - besides);
}

// What a status query or a listing told of a path.
enum class Kind { kFile, kDirectory, kUnknown };

Kind KindOf(const std::string& path, PathKind hint) {
  if (hint == PathKind::kDirectory) {
    return Kind::kDirectory;
  }
  if (hint == PathKind::kRegular) {
    return Kind::kFile;
  }
  // The listing did not tell (a link, or a file system that gives no kinds): the walk must know
  // now whether to go down into it.
  switch (IsDirectory(path)) {
    case 1:
      return Kind::kDirectory;
    case 0:
      return Kind::kFile;
    default:
      return Kind::kUnknown;
  }
}

// True when the file `path` may be a daily file of this run under another name, so that what
// it holds depends on the appends before it: it is read only once all of them are done. A
// link (whatever the listing said of it) and a regular file with more than one name are; the
// files of the output tree are too, which the walk knows from their directory.
bool MustWaitForItsTurn(const std::string& path) {
  EntryStatus status{};
  if (brisel::QueryEntry(path, status) != 0) {
    return false;  // the reader tells what is wrong with it
  }
  return status.kind != PathKind::kRegular || status.names > 1;
}

// A reader or writer that throws fails its file with the reason on standard error; even
// telling it may fail when memory is short, and then the file is still counted as failed.
void TellException(const std::string& path, const char* what) {
  try {
    PrintOperatorNote(path + ": cannot be converted: " + what);
  } catch (...) {
    // Nothing more can be said.
  }
}

// Captures what the calling thread prints into `report` when the pipeline has workers (the
// entry is printed later, at its turn); with none, each entry is taken through all its steps
// before the next one, so it prints straight away, as its turn has come.
class CaptureIfNeeded {
 public:
  CaptureIfNeeded(bool needed, FileReport& report) {
    if (needed) {
      capture_.emplace(report);
    }
  }

 private:
  std::optional<ReportCapture> capture_;
};

// Runs of the walk, numbered: what a thread keeps from one entry to the next is valid in the
// run it was kept in only.
std::atomic<std::uint64_t> runs{0};

// The day of the last measurement prepared on this thread and its daily file: consecutive
// measurements of one day, the rule, have the name made once.
struct LastTarget {
  std::uint64_t run = 0;
  brisel::DailyDay day{};
  std::string name;
  bool alone = false;
};
thread_local LastTarget lastTarget;

// Daily file names known to be no other name of a file (one query each): the entries for a
// name that is (a link in the output tree) are appended with nothing else under way, so that
// two names of one daily file still get their entries in walk order.
class DailyNames {
 public:
  bool GoesAlone(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = alone_.find(name);
    if (known != alone_.end()) {
      return known->second;
    }
    EntryStatus status{};
    const bool plain = brisel::QueryEntry(name, status) != 0
                           ? errno == ENOENT
                           : status.kind == PathKind::kRegular && status.names == 1;
    alone_.emplace(name, !plain);
    return !plain;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, bool> alone_;
};

// One run of the walk. The walk's own thread lists and hands entries on; the pipeline's steps
// below run on whatever thread takes them.
class Walk {
 public:
  Walk(const ConverterConfig& config, const std::string& outputPath, int threads)
      : config_(config),
        outputPath_(outputPath),
        writer_(config, outputPath, DailyFilesKept(threads)),
        pipeline_({[this](PipelineItem& item, bool atItsTurn) { Prepare(item, atItsTurn); },
                   [this](PipelineItem& item) { Commit(item); },
                   [this](PipelineItem& item) { Publish(item); }}) {}

  int Start(const std::string& inputPath, int threads);
  const std::uint64_t run_ = ++runs;
  void WalkPath(std::string path, PathKind hint, bool atTurn);
  int Finish(WalkSummary& summary);

 private:
  bool Stopping();
  void SubmitText(const std::function<void()>& print, int failed);
  void WalkDirectory(const std::string& path, bool tellListingFailure, bool atTurn);
  void Prepare(PipelineItem& item, bool atItsTurn);
  void Commit(PipelineItem& item);
  void Publish(PipelineItem& item);
  void Count(const PipelineItem& item);

  const ConverterConfig& config_;
  const std::string& outputPath_;
  DailyWriter writer_;
  DailyNames names_;
  // The walk's thread alone:
  DirectoryGuard directories_;
  bool outputKnown_ = false;  // `outputId_` holds the output directory's identity
  DirectoryId outputId_{};
  int stopSignal_ = 0;
  int walkFailed_ = 0;
  std::int64_t namesIgnored_ = 0;
  bool capture_ = false;  // what the steps print is captured, to be printed at the entry's turn
  // Publishing, one thread at a time, in walk order:
  WalkSummary summary_;
  std::set<std::string> touched_;  // daily files appended to
  std::set<std::string> told_;     // reasons told once
  int publishedFailed_ = 0;
  // Last, so that it is finished and its threads gone before the rest goes.
  ConversionPipeline pipeline_;
};

bool Walk::Stopping() {
  if (stopSignal_ == 0) {
    stopSignal_ = brisel::StopSignal();
  }
  return stopSignal_ != 0;
}

int Walk::Start(const std::string& inputPath, int threads) {
  // With the output directory inside the input tree, the walk meets what it writes all along:
  // everything is read at its turn, on this thread.
  if (threads > 1 && brisel::OutputInsideInput(inputPath, outputPath_)) {
    threads = 1;
  }
  const std::size_t slotBytes =
      sizeof(SpectrumRecord) + sizeof(float) * static_cast<std::size_t>(config_.detectorSize);
  const std::size_t window =
      threads == 1
          ? 1
          : std::clamp<std::size_t>(WALK_WINDOW_BYTES / slotBytes, 1,
                                    WALK_FILES_PER_THREAD * static_cast<std::size_t>(threads));
  const int started = pipeline_.Start(threads == 1 ? 0 : threads, window, config_.detectorSize);
  if (started == 1) {
    std::puts("[Tarvik] Allocation error");
    return 1;
  }
  if (started == 2) {
    PrintOperatorNote("the " + std::to_string(threads) +
                      " threads asked for cannot be had; converting on one thread");
  }
  outputKnown_ = brisel::QueryDirectoryId(outputPath_, outputId_) == 0;
  capture_ = pipeline_.Workers() > 0;
  return 0;
}

void Walk::SubmitText(const std::function<void()>& print, int failed) {
  PipelineItem item;
  {
    const CaptureIfNeeded capture(capture_, item.report);
    print();
  }
  item.failed = failed;
  pipeline_.Submit(std::move(item));
}

void Walk::WalkPath(std::string path, PathKind hint, bool atTurn) {
  const Kind kind = KindOf(path, hint);
  const int error = errno;
  // The stop is taken before anything is printed for the entry: what is handed on is finished.
  if (Stopping()) {
    return;
  }
  if (kind == Kind::kFile) {
    PipelineItem item;
    item.path = std::move(path);
    item.atTurn = atTurn;
    pipeline_.Submit(std::move(item));
    return;
  }
  SubmitText(
      [&] {
        ReportPrintf("Enter %s\n", path.c_str());
        if (kind == Kind::kUnknown) {
          // The listing is still tried, as for any path that may be a directory; the status
          // query's reason is the one that tells the operator what is wrong.
          PrintSystemReason(path, error);
        }
      },
      kind == Kind::kUnknown ? 1 : 0);
  WalkDirectory(path, kind != Kind::kUnknown, atTurn);
}

// Walks the entries of the directory `path`, unless it is already being walked higher up or
// was walked earlier in this run. `tellListingFailure`: a listing that cannot be read has its
// reason told on standard error (false when the reason was told already).
void Walk::WalkDirectory(const std::string& path, bool tellListingFailure, bool atTurn) {
  const DirectoryVisit visit = directories_.Enter(path);
  if (visit == DirectoryVisit::kOnBranch || visit == DirectoryVisit::kWalkedBefore) {
    SubmitText(
        [&] {
          ReportPrintf(visit == DirectoryVisit::kOnBranch
                           ? "[Tarvik] Directory %s leads back into itself: skipped\n"
                           : "[Tarvik] Directory %s was already walked in this run: skipped\n",
                       path.c_str());
        },
        1);
    return;
  }
  // The output tree reached from the input (through a link, or as the input itself): what it
  // holds changes with every append, so it is listed once everything before it is appended,
  // and its files are read at their turn. No other directory changes with the appends.
  const bool inOutputTree = outputKnown_ && brisel::IsInOutputTree(path, outputId_);
  if (inOutputTree) {
    pipeline_.Finish();
  }
  const int listed = brisel::ListDirectory(path, [&](const char* name, PathKind hint) {
    if (name[0] == '.' || Stopping()) {
      return;
    }
    if (IgnoresName(config_, name)) {
      ++namesIgnored_;
      return;
    }
    std::string entry;
    entry.reserve(path.size() + 1 + std::char_traits<char>::length(name));
    entry.append(path).append("/").append(name);
    brisel::CallEntryHook(entry);
    WalkPath(std::move(entry), hint, atTurn || inOutputTree);
  });
  const int error = errno;
  if (listed != 0) {
    walkFailed_ = 1;
    if (tellListingFailure) {
      SubmitText([&] { PrintSystemReason(path, error); }, 1);
    }
  }
  directories_.Leave(visit);
}

void Walk::Prepare(PipelineItem& item, bool atItsTurn) {
  if (!atItsTurn && MustWaitForItsTurn(item.path)) {
    item.needsTurn = true;
    return;
  }
  const CaptureIfNeeded capture(capture_, item.report);
  try {
    item.failed =
        ReadSpectrumFile(config_, config_.stdFormat, item.path, *item.record, item.spectrum);
    if (item.failed != 0) {
      return;
    }
    const brisel::DailyDay day = brisel::DayOfMeasurement(*item.record, config_.longitude);
    LastTarget& last = lastTarget;
    if (last.run != run_ || last.day.year != day.year || last.day.month != day.month ||
        last.day.day != day.day) {
      last.name = brisel::DailyFileName(config_, outputPath_, day);
      last.alone = names_.GoesAlone(last.name);
      last.day = day;
      last.run = run_;
    }
    item.target.day = day;
    item.target.name = last.name;
    item.alone = last.alone;
    item.hash =
        brisel::EntryFingerprint(std::as_bytes(std::span<const SpectrumRecord, 1>(item.record, 1)),
                                 std::as_bytes(item.spectrum));
    item.commit = true;
  } catch (const std::exception& e) {
    item.failed = 1;
    item.commit = false;
    TellException(item.path, e.what());
  } catch (...) {
    item.failed = 1;
    item.commit = false;
    TellException(item.path, "unknown error");
  }
}

void Walk::Commit(PipelineItem& item) {
  const CaptureIfNeeded capture(capture_, item.report);
  try {
    item.outcome = writer_.Append(item.target, *item.record, item.spectrum, item.hash);
  } catch (const std::exception& e) {
    item.outcome = AppendOutcome{};
    item.outcome.failed = 1;
    TellException(item.target.name, e.what());
  } catch (...) {
    item.outcome = AppendOutcome{};
    item.outcome.failed = 1;
    TellException(item.target.name, "unknown error");
  }
}

void Walk::Publish(PipelineItem& item) {
  PrintReport(item.report);
  if (item.path.empty()) {
    publishedFailed_ |= item.failed;
    return;
  }
  const AppendOutcome& outcome = item.outcome;
  if (!outcome.reason.key.empty()) {
    // Decided here, in walk order, so that the same file tells it at every thread count.
    ++summary_.filesHitByToldReason;
    if (told_.insert(outcome.reason.key).second) {
      brisel::TellSharedReason(outcome.reason);
    }
  }
  Count(item);
}

void Walk::Count(const PipelineItem& item) {
  const AppendOutcome& outcome = item.outcome;
  ++summary_.filesRead;
  switch (outcome.fate) {
    case EntryFate::kAppended:
      ++summary_.entriesAppended;
      summary_.appendedEqual += outcome.equalToCounted ? 1 : 0;
      if (touched_.insert(item.target.name).second) {
        ++summary_.dailyFilesTouched;
      }
      break;
    case EntryFate::kSkippedCounted:
      ++summary_.entriesSkipped;
      break;
    case EntryFate::kSkippedThisRun:
      ++summary_.copiesSkipped;
      break;
    case EntryFate::kNotWritten:
      break;
  }
  const int failed = item.failed | outcome.failed;
  summary_.filesWithMessage += failed;
  publishedFailed_ |= failed;
}

int Walk::Finish(WalkSummary& summary) {
  if (Stopping()) {
    pipeline_.Abandon();
  }
  pipeline_.Finish();
  const int closed = writer_.CloseAll();
  Stopping();
  summary = summary_;
  summary.stopSignal = stopSignal_;
  summary.namesIgnored = namesIgnored_;
  if (summary.appendedEqual > 0) {
    PrintOperatorNote(summary.appendedEqual == 1
                          ? std::string("1 appended entry was already in its daily file; \"skip "
                                        "converted=yes\" skips it")
                          : std::to_string(summary.appendedEqual) +
                                " appended entries were already in their daily files; \"skip "
                                "converted=yes\" skips them");
  }
  return walkFailed_ | publishedFailed_ | closed;
}

}  // namespace

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath) {
  WalkSummary summary;
  return brisel::ProcessPath(config, path, outputPath, summary);
}

int IsDirectory(const std::string& path) {
  switch (brisel::QueryPath(path)) {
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
  ReportPrintf("Process %s\n", path.c_str());
  try {
    if (stdFormat == 1) {
      return ReadMfcStd(config, path, record, spectrum);
    }
    return ReadMfcBinary(config, path, record, spectrum);
  } catch (const std::exception& e) {
    TellException(path, e.what());
  } catch (...) {
    TellException(path, "unknown error");
  }
  return 1;
}

namespace brisel {

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, WalkSummary& summary) {
  return ProcessPath(config, path, outputPath, ConverterThreadCount(), summary);
}

int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, int threads, WalkSummary& summary) {
  const auto start = std::chrono::steady_clock::now();
  summary = WalkSummary{};
  if (config.detectorSize < 1) {
    std::puts("[Tarvik] Allocation error");
    return 1;
  }
  Walk walk(config, outputPath, threads);
  if (walk.Start(path, threads) != 0) {
    return 1;
  }
  walk.WalkPath(path, PathKind::kMissing, false);
  const int result = walk.Finish(summary);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

namespace {

// "<count> <one>" when the count is 1, "<count> <many>" otherwise.
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SummaryText(const WalkSummary& summary) {
  std::string text = Counted(summary.filesRead, "file read", "files read") + ", " +
                     Counted(summary.entriesAppended, "entry appended", "entries appended") + ", " +
                     std::to_string(summary.entriesSkipped) + " skipped as already converted, ";
  if (summary.copiesSkipped > 0) {
    text += std::to_string(summary.copiesSkipped) +
            " skipped as byte-identical to a measurement read earlier in this run, ";
  }
  text += Counted(summary.filesWithMessage, "file with a message", "files with a message") + ", ";
  if (summary.filesHitByToldReason > 0) {
    text += std::to_string(summary.filesHitByToldReason) +
            " of them for an output directory reason told once, ";
  }
  text += Counted(summary.dailyFilesTouched, "daily file touched", "daily files touched");
  if (summary.namesIgnored != 0) {
    text += ", " + Counted(summary.namesIgnored, "name ignored", "names ignored");
  }
  char seconds[32];
  // A %.3f text of an elapsed time fits in 32 bytes, so the count is not needed.
  [[maybe_unused]] const int length =
      std::snprintf(seconds, sizeof seconds, ", %.3f s", summary.seconds);
  return text + seconds;
}

}  // namespace brisel
