#include "walk/walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "mfc/read_opened.h"
#include "platform/directory_guard.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "record/daily_writer.h"
#include "record/entry_hash.h"
#include "walk/converted_inputs.h"
#include "walk/entry_hook.h"
#include "walk/pipeline.h"
#include "walk/thread_count.h"
#include "walk/tree_overlap.h"

using brisel::AppendOutcome;
using brisel::ConversionPipeline;
using brisel::ConvertedInputs;
using brisel::DailyWriter;
using brisel::DirectoryGuard;
using brisel::DirectoryId;
using brisel::DirectoryVisit;
using brisel::EntryFate;
using brisel::EntryStatus;
using brisel::FileReport;
using brisel::FileStatus;
using brisel::InputDirectory;
using brisel::InputSeen;
using brisel::InputVerdict;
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

// Descriptors a run holds besides those of its threads and its kept daily files: the three
// standard streams, the listings of the directories being walked (one a level: a tree deeper
// than this below the input needs more), and one to spare.
inline constexpr std::size_t WALK_BASE_DESCRIPTORS = 3 + 4 + 1;
// Descriptors one thread may hold at once besides the kept daily files: the input file it
// reads, or the two temporaries of a daily file's creation, or the listing and the candidate of
// the search for stale temporaries; and the daily file it opens before a kept one is closed.
inline constexpr std::size_t WALK_DESCRIPTORS_PER_THREAD = 3;

// The threads and the kept daily files of a run that may hold `limit` files open at once.
struct DescriptorFit {
  int threads;
  std::size_t keptFiles;
};

// As many of the `threads` asked for as `limit` descriptors allow, with a kept daily file for
// each thread that takes steps (the workers and the walk's own thread), and every descriptor
// left over for more kept daily files, up to DAILY_FILES_KEPT: a low limit costs time (files
// closed and opened again, fewer threads), never a file. One thread works from a handful.
DescriptorFit FitToDescriptors(int threads, std::size_t limit) {
  const auto stepThreads = [](int count) {
    return static_cast<std::size_t>(count == 1 ? 1 : count + 1);
  };
  const std::size_t room = limit > WALK_BASE_DESCRIPTORS ? limit - WALK_BASE_DESCRIPTORS : 0;
  while (threads > 1 && stepThreads(threads) * (WALK_DESCRIPTORS_PER_THREAD + 1) > room) {
    --threads;
  }
  const std::size_t taken = stepThreads(threads) * WALK_DESCRIPTORS_PER_THREAD;
  return {threads,
          std::clamp<std::size_t>(room > taken ? room - taken : 0, 1, brisel::DAILY_FILES_KEPT)};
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
// files of the output tree are too, which the walk knows from their directory. The file is
// opened into `opened` where that spares its reader a status query: a file the listing told a
// regular file (`listedRegular`) at once, a link put there since refused; before its turn, any
// other once asked and found a regular file of one name. Otherwise its reader opens it,
// following links, and tells what is wrong with it.
bool MustWaitForItsTurn(const std::string& path, bool listedRegular, bool atItsTurn,
                        brisel::OpenedFile& opened) {
  if (!listedRegular) {
    EntryStatus status{};
    if (atItsTurn || brisel::QueryEntry(path, status) != 0) {
      return false;
    }
    if (status.kind != PathKind::kRegular || status.names > 1) {
      return true;
    }
  }
  if (brisel::OpenRegularFile(path, opened, brisel::FoundAs::kRegular) != 0) {
    return !atItsTurn && errno == ELOOP;  // a link now
  }
  if (!atItsTurn && opened.names > 1) {
    opened = brisel::OpenedFile{};
    return true;
  }
  return false;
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

// The last part of a walked path: the file's own name.
std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The messages in what a file printed on standard output, without their prefixes and line ends,
// joined by "; ". A message without a line end runs to the next message or the end.
std::string MessagesIn(std::string_view printed) {
  std::string messages;
  for (std::size_t at = 0;;) {
    const std::size_t tarvik = printed.find("[Tarvik] ", at);
    const std::size_t halvor = printed.find("[Halvor] ", at);
    const std::size_t start = std::min(tarvik, halvor);
    if (start == std::string_view::npos) {
      return messages;
    }
    const std::size_t text = start + 9;
    const std::size_t end = std::min({printed.find('\n', text), printed.find("[Tarvik] ", text),
                                      printed.find("[Halvor] ", text), printed.size()});
    messages += (messages.empty() ? "" : "; ") + std::string(printed.substr(text, end - text));
    at = end;
  }
}

// Captures what the calling thread prints into `report` when `needed` (the walk always asks
// for it: the entry is printed at its turn, and a file that failed is then named on standard
// error with what its report says).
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
  Walk(const ConverterConfig& config, const std::string& outputPath, const DescriptorFit& fit)
      : config_(config),
        outputPath_(outputPath),
        keptFiles_(fit.keptFiles),
        writer_(config, outputPath, fit.keptFiles),
        pipeline_({[this](PipelineItem& item, bool atItsTurn) { Prepare(item, atItsTurn); },
                   [this](PipelineItem& item, bool wait) { return Lock(item, wait); },
                   [this](std::span<PipelineItem* const> items) { Commit(items); },
                   [this](const std::string& key) { writer_.LetGo(key); },
                   [this](PipelineItem& item) { Publish(item); }}) {}

  int Start(const std::string& inputPath, int threads);
  const std::uint64_t run_ = ++runs;
  // `name`: the entry's own name in the directory being listed (null for the input path), whose
  // status `query` takes relative to that directory when it is not null.
  void WalkPath(std::string path, PathKind hint, bool atTurn, const char* name = nullptr,
                const brisel::EntryStatusQuery* query = nullptr);
  // A night's end (the record written, an input that holds too little said) when `night`,
  // else a watch's: the record written, nothing judged.
  int Finish(WalkSummary& summary, bool night = true);
  // A watch's file, `relative` to the input path, taken up as the walk takes up a file it meets.
  void TakeSettled(const std::string& relative);
  // What a watch's batch ends with: every entry handed on published, the record written.
  // Returns 1 when the record could not be written (said), else 0.
  int Settle();
  // The files published with a message are added here, from now on.
  void CollectFailures(std::vector<std::string>* failed) { failedPaths_ = failed; }
  ConvertedInputs* Record() { return tracking_ ? record_.get() : nullptr; }
  WalkSummary SummarySoFar() const;

 private:
  void SubmitFile(std::string path, bool atTurn, bool listedRegular, InputSeen& seen,
                  bool recorded);
  bool Stopping();
  std::string_view RelativeToRoot(std::string_view path) const;
  void EnterInRecord(const std::string& path);
  Kind KindForRecord(const std::string& path, PathKind hint, const char* name,
                     const brisel::EntryStatusQuery* query, InputSeen& seen, int& error);
  bool PassedOver(InputSeen& seen);
  void PrepareInput(PipelineItem& item);
  void RecordInput(const PipelineItem& item);
  void NameFailure(const PipelineItem& item);
  int CheckInputHeld();
  int CloseRecord();
  void SubmitText(const std::function<void()>& print, int failed);
  bool WalkedAlready(const std::string& path, DirectoryVisit visit);
  void TakeEntry(const std::string& path, const char* name, PathKind hint,
                 const brisel::EntryStatusQuery* query, bool atTurn);
  int ListEntries(const std::string& path, bool atTurn, int& error);
  void WalkDirectory(const std::string& path, bool tellListingFailure, bool atTurn);
  void Prepare(PipelineItem& item, bool atItsTurn);
  brisel::DailyLock Lock(PipelineItem& item, bool wait);
  void Commit(std::span<PipelineItem* const> items);
  void CommitOne(std::optional<DailyWriter::Appends>& appends, PipelineItem& item);
  void Publish(PipelineItem& item);
  void PublishEntry(PipelineItem& item);
  void Count(const PipelineItem& item);

  const ConverterConfig& config_;
  const std::string& outputPath_;
  const std::size_t keptFiles_;  // daily files kept open, and keys locked at once
  DailyWriter writer_;
  DailyNames names_;
  // The walk's thread alone:
  DirectoryGuard directories_;
  bool outputKnown_ = false;  // `outputId_` holds the output directory's identity
  DirectoryId outputId_{};
  int stopSignal_ = 0;
  int walkFailed_ = 0;
  std::int64_t namesIgnored_ = 0;
  std::int64_t filesMet_ = 0;  // files the walk met, read or passed over
  // The record of converted inputs, kept with skip converted over an input directory:
  std::unique_ptr<ConvertedInputs> record_;
  bool tracking_ = false;  // it is kept: files are checked against it
  std::string inputRoot_;
  bool rootIsDirectory_ = false;
  InputDirectory directory_ = 0;  // the directory being listed, as the record knows it
  bool inRecord_ = false;         // directory_ holds it
  std::int64_t unchanged_ = 0;    // passed over by their status alone
  bool capture_ = false;  // what the steps print is captured, to be printed at the entry's turn
  // Publishing, one thread at a time, in walk order:
  WalkSummary summary_;
  std::set<std::string> touched_;  // daily files appended to
  std::set<std::string> told_;     // reasons told once
  int publishedFailed_ = 0;
  std::int64_t copiesCompared_ = 0;                  // copies compared by their first bytes
  std::int64_t copiesSame_ = 0;                      // of those, passed over
  std::vector<std::string>* failedPaths_ = nullptr;  // a watch's: the files with a message
  std::string settledDirectory_;  // a watch's: the directory directory_ holds, within a batch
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
  const int started =
      pipeline_.Start(threads == 1 ? 0 : threads, window, config_.detectorSize, keptFiles_);
  if (started == 1) {
    std::puts("[Tarvik] Allocation error");
    return 1;
  }
  if (started == 2) {
    PrintOperatorNote("the " + std::to_string(threads) +
                      " threads asked for cannot be had; converting on one thread");
  }
  outputKnown_ = brisel::QueryDirectoryId(outputPath_, outputId_) == 0;
  // Always captured, even when each entry is printed at once: a file that ends with a message is
  // named on standard error with what its report said.
  capture_ = true;
  inputRoot_ = inputPath;
  rootIsDirectory_ = brisel::QueryPath(inputPath) == PathKind::kDirectory;
  if (config_.skipConverted != 0 && rootIsDirectory_) {
    record_ = std::make_unique<ConvertedInputs>(config_, inputPath, outputPath_);
    tracking_ = record_->Active();
  }
  return 0;
}

// `path`, a path of the walk, relative to the input path ("" for the input path itself).
std::string_view Walk::RelativeToRoot(std::string_view path) const {
  path.remove_prefix(std::min(path.size(), inputRoot_.size()));
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return path;
}

// Tells the record of the directory `path` about to be listed.
void Walk::EnterInRecord(const std::string& path) {
  FileStatus status;
  inRecord_ = brisel::QueryFileStatus(path, status) == 0;
  if (inRecord_) {
    directory_ = record_->EnterDirectory(RelativeToRoot(path), status);
  }
}

// For a file of a directory the record knows, `seen` holding its entry and status when the
// record holds the file: true when the record says it is unchanged, so that it is passed over
// without a word; else `seen` carries what the record said along with the file.
bool Walk::PassedOver(InputSeen& seen) {
  seen.tracked = !seen.statusTaken || seen.status.kind == PathKind::kRegular;
  seen.directory = directory_;
  if (!seen.tracked || seen.entry == 0) {
    return false;  // not held by the record: a new file
  }
  seen.check = record_->Check(seen.entry, seen.status);
  if (seen.check.verdict == InputVerdict::kUnchanged) {
    ++unchanged_;
    return true;
  }
  return false;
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

// The kind of the entry `path`, `name` of the directory being listed, and, when the record holds
// it (or the listing did not tell its kind), its status in `seen` for the record to compare,
// taken through `query` relative to the listed directory where there is one. A file the record
// does not hold is recorded with the status its reading takes, on whatever thread reads it.
// `error`: the errno of a status query that failed.
Kind Walk::KindForRecord(const std::string& path, PathKind hint, const char* name,
                         const brisel::EntryStatusQuery* query, InputSeen& seen, int& error) {
  if (hint == PathKind::kRegular) {
    seen.entry = record_->Lookup(directory_, name);
    if (seen.entry == 0) {
      return Kind::kFile;
    }
  }
  // The clock is read first: a change after it can leave the times as they were only within the
  // racy span.
  seen.observedNs = brisel::WallClockNs();
  const int failed =
      query != nullptr ? (*query)(name, seen.status) : brisel::QueryFileStatus(path, seen.status);
  if (failed != 0) {
    error = errno;
    seen.status.kind = PathKind::kMissing;
    return hint == PathKind::kRegular ? Kind::kFile : Kind::kUnknown;
  }
  seen.statusTaken = true;
  if (seen.status.kind == PathKind::kDirectory) {
    return Kind::kDirectory;
  }
  if (seen.entry == 0 && seen.status.kind == PathKind::kRegular) {
    seen.entry = record_->Lookup(directory_, name);
  }
  return Kind::kFile;
}

void Walk::WalkPath(std::string path, PathKind hint, bool atTurn, const char* name,
                    const brisel::EntryStatusQuery* query) {
  InputSeen seen;
  Kind kind = Kind::kUnknown;
  int error = 0;
  const bool recorded = tracking_ && inRecord_ && name != nullptr;
  if (recorded && hint != PathKind::kDirectory) {
    kind = KindForRecord(path, hint, name, query, seen, error);
  } else {
    kind = KindOf(path, hint);
    error = errno;
  }
  // The stop is taken before anything is printed for the entry: what is handed on is finished.
  if (Stopping()) {
    return;
  }
  if (kind == Kind::kFile) {
    SubmitFile(std::move(path), atTurn, hint == PathKind::kRegular, seen, recorded);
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

// A file met: passed over when the record says it is unchanged, else handed on to be read.
void Walk::SubmitFile(std::string path, bool atTurn, bool listedRegular, InputSeen& seen,
                      bool recorded) {
  ++filesMet_;
  if (recorded && PassedOver(seen)) {
    return;
  }
  PipelineItem item;
  item.path = std::move(path);
  item.atTurn = atTurn;
  item.listedRegular = listedRegular;
  item.input = seen;
  pipeline_.Submit(std::move(item));
}

// The file's directory is told to the record once a batch; a file that is no file any more
// (removed, or a directory now) is left alone: the watch hears of what it became.
void Walk::TakeSettled(const std::string& relative) {
  if (Stopping()) {
    return;
  }
  const std::size_t slash = relative.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : relative.substr(0, slash);
  const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string path = inputRoot_ + "/" + relative;
  if (tracking_ && (!inRecord_ || directory != settledDirectory_)) {
    EnterInRecord(directory.empty() ? inputRoot_ : inputRoot_ + "/" + directory);
    settledDirectory_ = directory;
  }
  InputSeen seen;
  int error = 0;
  const bool recorded = tracking_ && inRecord_;
  const Kind kind =
      recorded ? KindForRecord(path, PathKind::kMissing, name.c_str(), nullptr, seen, error)
               : KindOf(path, PathKind::kMissing);
  if (kind == Kind::kFile && (!seen.statusTaken || seen.status.kind == PathKind::kRegular)) {
    SubmitFile(std::move(path), false, false, seen, recorded);
  }
}

int Walk::Settle() {
  if (Stopping()) {
    pipeline_.Abandon();
  }
  pipeline_.Finish();
  // References into the record end with its flush.
  inRecord_ = false;
  settledDirectory_.clear();
  return tracking_ ? record_->Flush() : 0;
}

WalkSummary Walk::SummarySoFar() const {
  WalkSummary summary = summary_;
  summary.namesIgnored = namesIgnored_;
  summary.filesUnchanged += unchanged_;
  return summary;
}

// Says that the directory `path` is not walked again when `visit` finds it on the branch being
// walked or walked earlier in this run; returns true then.
bool Walk::WalkedAlready(const std::string& path, DirectoryVisit visit) {
  if (visit != DirectoryVisit::kOnBranch && visit != DirectoryVisit::kWalkedBefore) {
    return false;
  }
  SubmitText(
      [&] {
        ReportPrintf(visit == DirectoryVisit::kOnBranch
                         ? "[Tarvik] Directory %s leads back into itself: skipped\n"
                         : "[Tarvik] Directory %s was already walked in this run: skipped\n",
                     path.c_str());
      },
      1);
  return true;
}

// One entry `name` of the directory `path` being listed, walked unless it is hidden, the run
// stops or the configuration ignores its name.
void Walk::TakeEntry(const std::string& path, const char* name, PathKind hint,
                     const brisel::EntryStatusQuery* query, bool atTurn) {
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
  WalkPath(std::move(entry), hint, atTurn, name, query);
}

// Lists the directory `path`, each entry to TakeEntry. With a record, each file's status is
// asked relative to the directory being listed. Returns the listing's result, with `error` the
// errno it left.
int Walk::ListEntries(const std::string& path, bool atTurn, int& error) {
  const int listed =
      tracking_ ? brisel::ListDirectoryWithStatus(
                      path,
                      [&](const char* name, PathKind hint, const brisel::EntryStatusQuery& query) {
                        TakeEntry(path, name, hint, &query, atTurn);
                      })
                : brisel::ListDirectory(path, [&](const char* name, PathKind hint) {
                    TakeEntry(path, name, hint, nullptr, atTurn);
                  });
  error = errno;
  return listed;
}

// Walks the entries of the directory `path`, unless it is already being walked higher up or
// was walked earlier in this run. `tellListingFailure`: a listing that cannot be read has its
// reason told on standard error (false when the reason was told already).
void Walk::WalkDirectory(const std::string& path, bool tellListingFailure, bool atTurn) {
  const DirectoryVisit visit = directories_.Enter(path);
  if (WalkedAlready(path, visit)) {
    return;
  }
  // The output tree reached from the input (through a link, or as the input itself): what it
  // holds changes with every append, so it is listed once everything before it is appended,
  // and its files are read at their turn. No other directory changes with the appends.
  const bool inOutputTree = outputKnown_ && brisel::IsInOutputTree(path, outputId_);
  if (inOutputTree) {
    pipeline_.Finish();
  }
  // A directory walked below this one gives the record's directory back as it found it.
  const InputDirectory parent = directory_;
  const bool parentInRecord = inRecord_;
  if (tracking_) {
    EnterInRecord(path);
  }
  int error = 0;
  const int listed = ListEntries(path, atTurn || inOutputTree, error);
  directory_ = parent;
  inRecord_ = parentInRecord;
  if (listed != 0) {
    walkFailed_ = 1;
    if (tellListingFailure) {
      SubmitText([&] { PrintSystemReason(path, error); }, 1);
    }
  }
  directories_.Leave(visit);
}

void Walk::Prepare(PipelineItem& item, bool atItsTurn) {
  brisel::OpenedFile opened;
  if (MustWaitForItsTurn(item.path, item.listedRegular, atItsTurn, opened)) {
    item.needsTurn = true;
    return;
  }
  if (item.input.tracked) {
    PrepareInput(item);
    if (item.input.sameHead) {
      return;  // a copy of what was converted: nothing is read or printed
    }
  }
  const CaptureIfNeeded capture(capture_, item.report);
  try {
    item.failed = ReadSpectrumFile(config_, config_.stdFormat, item.path, std::move(opened),
                                   *item.record, item.spectrum);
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

// The digest of a tracked file's first bytes, to be recorded with it (and the status, taken from
// the file opened, when the walk did not take it); for a copy, compared with the recorded one.
void Walk::PrepareInput(PipelineItem& item) {
  InputSeen& input = item.input;
  const std::int64_t observed = brisel::WallClockNs();
  FileStatus status;
  std::uint64_t digest = 0;
  if (brisel::ReadHeadDigest(item.path, digest, status) != 0) {
    input.tracked = input.statusTaken;  // the reader tells what is wrong with the file
    return;
  }
  if (!input.statusTaken) {
    input.status = status;
    input.observedNs = observed;
    input.statusTaken = true;
  }
  item.input.head = digest;
  item.input.sameHead =
      item.input.check.verdict == InputVerdict::kCompareHead && digest == item.input.check.head;
}

brisel::DailyLock Walk::Lock(PipelineItem& item, bool wait) {
  const CaptureIfNeeded capture(capture_, item.report);
  try {
    const brisel::DailyLock locked =
        writer_.Lock(item.target, item.spectrum.size(), wait, item.outcome);
    if (locked == brisel::DailyLock::kStopped) {
      // Only the run on one thread has printed this file already: it is said and counted. On
      // more threads it is dropped with everything after it, never printed.
      item.outcome.failed = 1;
      PrintOperatorNote(item.path + ": not appended: the stop came while another process held " +
                        item.target.name);
    }
    return locked;
  } catch (const std::exception& e) {
    item.outcome = AppendOutcome{};
    item.outcome.failed = 1;
    TellException(item.target.name, e.what());
  } catch (...) {
    item.outcome = AppendOutcome{};
    item.outcome.failed = 1;
    TellException(item.target.name, "unknown error");
  }
  return brisel::DailyLock::kFailed;
}

void Walk::Commit(std::span<PipelineItem* const> items) {
  // The entries of one daily file: the writer finds it once for them all, at the first entry.
  std::optional<DailyWriter::Appends> appends;
  for (PipelineItem* const item : items) {
    CommitOne(appends, *item);
  }
}

void Walk::CommitOne(std::optional<DailyWriter::Appends>& appends, PipelineItem& item) {
  const CaptureIfNeeded capture(capture_, item.report);
  try {
    // Finding the file can throw as an append can: that entry fails, and the next one tries.
    if (!appends) {
      appends.emplace(writer_, item.target.name);
    }
    appends->Append(item.target, *item.record, item.spectrum, item.hash, item.outcome);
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
  // On a worker thread, where nothing may throw: the bookkeeping that takes memory (the reasons
  // told, the daily files touched, the record of inputs) fails the file when it cannot.
  try {
    PublishEntry(item);
  } catch (const std::exception& e) {
    publishedFailed_ = 1;
    TellException(item.path, e.what());
  } catch (...) {
    publishedFailed_ = 1;
    TellException(item.path, "unknown error");
  }
}

void Walk::PublishEntry(PipelineItem& item) {
  PrintReport(item.report);
  // A kept daily file closed, or let go, with a failure since the last entry printed: told
  // now, and counted with the files that printed a message.
  if (const int late = writer_.TellLateFailures(); late > 0) {
    summary_.filesWithMessage += late;
    publishedFailed_ = 1;
  }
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
  if (item.input.check.verdict == InputVerdict::kCompareHead) {
    ++copiesCompared_;
  }
  if (item.input.sameHead) {
    ++copiesSame_;
    ++summary_.filesUnchanged;
    record_->Confirmed(item.input.directory, NameOf(item.path), item.input.status,
                       item.input.observedNs);
    return;
  }
  Count(item);
  NameFailure(item);
  RecordInput(item);
  if (failedPaths_ != nullptr && (item.failed | item.outcome.failed) != 0) {
    failedPaths_->push_back(item.path);
  }
}

// Records a tracked file whose entry is in its daily file now; a file whose entry went in
// although it was converted before changed since, which is said.
void Walk::RecordInput(const PipelineItem& item) {
  const AppendOutcome& outcome = item.outcome;
  if (!item.input.tracked || !item.input.statusTaken || (item.failed | outcome.failed) != 0 ||
      outcome.fate == EntryFate::kNotWritten) {
    return;
  }
  record_->Converted(item.input.directory, NameOf(item.path), item.input.status,
                     item.input.observedNs, item.input.head, item.target.name,
                     outcome.fate == EntryFate::kAppended);
  const InputVerdict verdict = item.input.check.verdict;
  const bool changed = verdict == InputVerdict::kChanged || verdict == InputVerdict::kCompareHead ||
                       item.input.check.racy;
  if (changed && outcome.fate == EntryFate::kAppended) {
    PrintOperatorNote(item.path + " changed since it was converted; its entry is appended again");
    ++summary_.changedAppended;
  }
}

// A file that ended with a message on standard output is named on standard error with what was
// wrong, once: unless a line there names it already, or its output directory's reason is told
// once for all the files it hits.
void Walk::NameFailure(const PipelineItem& item) {
  if ((item.failed | item.outcome.failed) == 0 || !item.outcome.reason.key.empty()) {
    return;
  }
  const std::string named = brisel::EscapeControlCharacters(item.path) + ": ";
  std::string printed;
  for (const FileReport::Piece& piece : item.report.pieces) {
    if (piece.stream == 2 && piece.text.find(named) != std::string::npos) {
      return;
    }
    if (piece.stream == 1) {
      printed += piece.text;
    }
  }
  std::string what = MessagesIn(printed);
  const std::string& daily = item.target.name;
  if (item.outcome.failed != 0 && !daily.empty() && what.find(daily) == std::string::npos) {
    what += (what.empty() ? "" : " ") + std::string("(daily file ") + daily + ")";
  }
  PrintOperatorNote(item.path + ": " + (what.empty() ? std::string("not converted") : what));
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

int Walk::Finish(WalkSummary& summary, bool night) {
  if (Stopping()) {
    pipeline_.Abandon();
  }
  pipeline_.Finish();
  const int closed = writer_.CloseAll();
  summary_.filesWithMessage += closed;
  Stopping();
  int held = 0;
  if (night) {
    held = CheckInputHeld();
  } else if (tracking_) {
    [[maybe_unused]] const int written = record_->EndScan(false);  // counted below
  }
  const int recordFailed = CloseRecord();
  summary = summary_;
  summary.stopSignal = stopSignal_;
  summary.namesIgnored = namesIgnored_;
  summary.filesUnchanged += unchanged_;
  if (summary.appendedEqual > 0) {
    PrintOperatorNote(summary.appendedEqual == 1
                          ? std::string("1 appended entry was already in its daily file; \"skip "
                                        "converted=yes\" skips it")
                          : std::to_string(summary.appendedEqual) +
                                " appended entries were already in their daily files; \"skip "
                                "converted=yes\" skips them");
  }
  return walkFailed_ | publishedFailed_ | (closed > 0 ? 1 : 0) | held | recordFailed;
}

// Closes the record of converted inputs. Each failure to write it, said where it happened, is a
// file with a message and fails the run; the conversion is as it is, and the next run reads
// again what the record could not keep. Returns 1 after such a failure, else 0.
int Walk::CloseRecord() {
  if (!record_) {
    return 0;
  }
  [[maybe_unused]] const int closed = record_->Close();  // counted in WriteFailures
  const int failures = record_->WriteFailures();
  summary_.filesWithMessage += failures;
  return failures > 0 ? 1 : 0;
}

// At the end of a night: an input that holds no file, or far fewer than were converted from it
// before, is most likely a mount that failed; the night says so and fails, and the record keeps
// what it held for the night the input is back. Then the record is written, dropping the files
// that are gone where the whole input was walked. Returns 1 for an input that holds too little.
int Walk::CheckInputHeld() {
  const bool complete = stopSignal_ == 0;
  int held = 0;
  if (complete && config_.skipConverted != 0 && rootIsDirectory_) {
    const std::int64_t recorded = record_ ? record_->Recorded() : 0;
    if (filesMet_ == 0 && recorded == 0) {
      PrintOperatorNote(inputRoot_ + ": the input holds no file: is it mounted?");
      held = 1;
    } else if (recorded > 0 && filesMet_ * 2 < recorded) {
      PrintOperatorNote(inputRoot_ + ": the input holds " + std::to_string(filesMet_) + " of the " +
                        std::to_string(recorded) +
                        " files converted from it before: is it mounted?");
      held = 1;
    }
  }
  if (tracking_) {
    // A failed write of the record is said there and counted by CloseRecord.
    [[maybe_unused]] const int written =
        record_->EndScan(complete && held == 0 && walkFailed_ == 0);
  }
  if (copiesCompared_ > 0) {
    PrintOperatorNote(
        inputRoot_ + ": " + std::to_string(copiesCompared_) +
        (copiesCompared_ == 1 ? " file has" : " files have") +
        " another file number and change time than when converted, in directories made anew "
        "(a copy or a restore of the input): compared by size, modification time and first " +
        std::to_string(brisel::CONVERTED_HEAD_BYTES) + " bytes, " + std::to_string(copiesSame_) +
        " found unchanged; where the input's file system does not keep file numbers (FAT, some "
        "FUSE and CIFS mounts), \"file identity=size and mtime\" spares the comparison");
  }
  return held;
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
  return ReadSpectrumFile(config, stdFormat, path, brisel::OpenedFile{}, record, spectrum);
}

int ReadSpectrumFile(const ConverterConfig& config, int stdFormat, const std::string& path,
                     brisel::OpenedFile opened, SpectrumRecord& record, std::span<float> spectrum) {
  ReportPrintf("Process %s\n", path.c_str());
  try {
    const bool open = opened.file.IsOpen();
    if (stdFormat == 1) {
      return open ? ReadMfcStd(config, path, std::move(opened), record, spectrum)
                  : ReadMfcStd(config, path, record, spectrum);
    }
    return open ? ReadMfcBinary(config, path, std::move(opened), record, spectrum)
                : ReadMfcBinary(config, path, record, spectrum);
  } catch (const std::exception& e) {
    TellException(path, e.what());
  } catch (...) {
    TellException(path, "unknown error");
  }
  return 1;
}

namespace {

// The threads and kept daily files that the descriptor limit allows for `threads`; fewer
// threads than asked for are said.
DescriptorFit FitThreads(int threads) {
  const std::size_t limit = brisel::OpenFileLimit();
  const DescriptorFit fit = FitToDescriptors(threads, limit);
  if (fit.threads < threads) {
    PrintOperatorNote(
        "the " + std::to_string(threads) +
        " threads asked for need more files open "
        "than the limit of " +
        std::to_string(limit) + " allows; converting on " +
        (fit.threads == 1 ? std::string("one thread") : std::to_string(fit.threads) + " threads"));
  }
  return fit;
}

}  // namespace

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
  const DescriptorFit fit = FitThreads(threads);
  Walk walk(config, outputPath, fit);
  if (walk.Start(path, fit.threads) != 0) {
    return 1;
  }
  walk.WalkPath(path, PathKind::kMissing, false);
  const int result = walk.Finish(summary);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

struct ConversionSession::State {
  const ConverterConfig& config;
  std::string inputRoot;
  const std::string& outputPath;
  std::unique_ptr<Walk> walk;
  std::vector<std::string> failed;
};

ConversionSession::ConversionSession(const ConverterConfig& config, const std::string& inputRoot,
                                     const std::string& outputPath)
    : state_(std::make_unique<State>(State{config, inputRoot, outputPath, nullptr, {}})) {}

ConversionSession::~ConversionSession() = default;

int ConversionSession::Start(int threads) {
  if (state_->config.detectorSize < 1) {
    std::puts("[Tarvik] Allocation error");
    return 1;
  }
  const DescriptorFit fit = FitThreads(threads);
  state_->walk = std::make_unique<Walk>(state_->config, state_->outputPath, fit);
  if (state_->walk->Start(state_->inputRoot, fit.threads) != 0) {
    state_->walk.reset();
    return 1;
  }
  if (state_->walk->Record() == nullptr) {
    state_->walk.reset();
    return 2;
  }
  state_->walk->CollectFailures(&state_->failed);
  return 0;
}

int ConversionSession::Convert(const std::vector<std::string>& files,
                               std::vector<std::string>& failed) {
  Walk& walk = *state_->walk;
  state_->failed.clear();
  for (const std::string& relative : files) {
    walk.TakeSettled(relative);
  }
  const int written = walk.Settle();
  failed.clear();
  const std::size_t prefix = state_->inputRoot.size() + 1;
  for (const std::string& path : state_->failed) {
    failed.push_back(path.size() > prefix ? path.substr(prefix) : path);
  }
  return written != 0 || !failed.empty() ? 1 : 0;
}

ConvertedInputs& ConversionSession::Record() { return *state_->walk->Record(); }

WalkSummary ConversionSession::Summary() const { return state_->walk->SummarySoFar(); }

int ConversionSession::Finish(WalkSummary& summary) {
  if (!state_->walk) {
    summary = WalkSummary{};
    return 0;
  }
  const int result = state_->walk->Finish(summary, false);
  state_->walk.reset();
  return result;
}

namespace {

// "<count> <one>" when the count is 1, "<count> <many>" otherwise.
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SummaryText(const WalkSummary& summary) {
  std::string text = Counted(summary.filesRead, "file read", "files read") + ", ";
  if (summary.filesUnchanged > 0) {
    text += Counted(summary.filesUnchanged, "file", "files") + " unchanged since the last run, ";
  }
  text += Counted(summary.entriesAppended, "entry appended", "entries appended") + ", " +
          std::to_string(summary.entriesSkipped) + " skipped as already converted, ";
  if (summary.changedAppended > 0) {
    text += Counted(summary.changedAppended, "changed file", "changed files") + " appended again, ";
  }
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
