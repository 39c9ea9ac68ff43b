#include "walk/watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_events.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "walk/converted_inputs.h"

namespace brisel {

namespace {

// Files converted at once, at most: a first scan over a large backlog converts as it goes, so
// that what waits stays small.
inline constexpr std::size_t WATCH_BATCH_FILES = 1024;

// A file is converted this much after its status can be trusted (its modification time
// CONVERTED_RACY_NS behind), so that the clock the walk reads before it takes the status is past
// it; and the files due within the slack of a pass are judged in it too, so that rounding puts
// no later file before an earlier one.
inline constexpr std::int64_t WATCH_MARGIN_NS = 5'000'000;
inline constexpr std::int64_t WATCH_SLACK_MS = 50;

std::atomic<std::int64_t> summaryForTesting{0};
std::atomic<std::int64_t> renewForTesting{0};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Join(const std::string& directory, std::string_view name) {
  return directory.empty() ? std::string(name) : directory + "/" + std::string(name);
}

// "5 s", "0.5 s": a time of the settings as standard error says it.
std::string Seconds(std::int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    text += "." + fraction;
  }
  return text + " s";
}

// Every count of `more` added to `total`; the elapsed time is the caller's.
void AddSummary(WalkSummary& total, const WalkSummary& more) {
  total.filesRead += more.filesRead;
  total.filesUnchanged += more.filesUnchanged;
  total.changedAppended += more.changedAppended;
  total.entriesAppended += more.entriesAppended;
  total.entriesSkipped += more.entriesSkipped;
  total.copiesSkipped += more.copiesSkipped;
  total.appendedEqual += more.appendedEqual;
  total.filesWithMessage += more.filesWithMessage;
  total.filesHitByToldReason += more.filesHitByToldReason;
  total.dailyFilesTouched += more.dailyFilesTouched;
  total.namesIgnored += more.namesIgnored;
}

// What `now` holds beyond `before`.
WalkSummary SummarySince(const WalkSummary& now, const WalkSummary& before) {
  WalkSummary since = now;
  WalkSummary negative;
  negative.filesRead = -before.filesRead;
  negative.filesUnchanged = -before.filesUnchanged;
  negative.changedAppended = -before.changedAppended;
  negative.entriesAppended = -before.entriesAppended;
  negative.entriesSkipped = -before.entriesSkipped;
  negative.copiesSkipped = -before.copiesSkipped;
  negative.appendedEqual = -before.appendedEqual;
  negative.filesWithMessage = -before.filesWithMessage;
  negative.filesHitByToldReason = -before.filesHitByToldReason;
  negative.dailyFilesTouched = -before.dailyFilesTouched;
  negative.namesIgnored = -before.namesIgnored;
  AddSummary(since, negative);
  return since;
}

// A file that changed and is not converted yet.
struct PendingFile {
  bool open = false;    // written to, and its close has not come
  bool closed = false;  // its close came since it was last converted
  bool known = false;   // `size` and `modifiedNs` hold its status as last seen
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t sinceMs = 0;  // since when its size and modification time have held
  std::int64_t dueMs = 0;    // when to look at it again
};

// A file that ended with a message, as it was then: read again once it changes, or at a scan.
struct FailedFile {
  std::int64_t size;
  std::int64_t modifiedNs;
  std::int64_t changedNs;
};

class Watcher {
 public:
  Watcher(const ConverterConfig& config, const std::string& inputRoot,
          const std::string& outputPath, const WatchSettings& settings, const WatchNotices& notices)
      : config_(config),
        root_(inputRoot),
        output_(outputPath),
        settings_(settings),
        notices_(notices),
        summaryMs_(summaryForTesting.load() > 0 ? summaryForTesting.load() : settings.summaryMs),
        renewMs_(renewForTesting.load() > 0 ? renewForTesting.load() : settings.rescanMs) {}

  int Run(WalkSummary& summary);

 private:
  bool Stopped() const { return StopSignal() != 0; }
  int StartSession();
  void ChooseSource();
  void SwitchToPolling(const std::string& why);
  void Scan(const char* why);
  void TakeCloses();
  bool ScanDirectory(const std::string& relative, bool watch, std::int64_t& files);
  bool LeavesOut(const std::string& relative, const std::string& path);
  int ListEntries(const std::string& path, std::vector<std::string>& below,
                  std::vector<std::pair<std::string, FileStatus>>& found) const;
  bool WatchDirectory(const std::string& relative);
  void Consider(const std::string& relative, const FileStatus& status, bool written);
  void Handle(const FileEvent& event);
  void DirectoryGone(std::uint32_t number, bool unmounted);
  void RootLost(bool unmounted);
  void LookForRoot();
  void ConvertReady(bool all);
  bool IsReady(const std::string& relative, PendingFile& pending, std::int64_t now,
               std::int64_t wallNs);
  void Convert(std::vector<std::string>& files);
  void Renew();
  void Tick();
  void SummaryIfDue();
  void Loop();
  void HandleFile(FileEventKind kind, const std::string& relative);
  std::int64_t Timeout() const;
  void Alive();
  void Flush();
  WalkSummary Total() const;

  const ConverterConfig& config_;
  const std::string& root_;
  const std::string& output_;
  const WatchSettings& settings_;
  const WatchNotices& notices_;
  std::unique_ptr<ConversionSession> session_;
  WalkSummary finished_;  // what sessions ended since the start did
  FileEvents events_;
  bool polling_ = false;
  // The watched directories by their number, relative to the input root ("" the root).
  std::vector<std::string> directories_;
  std::unordered_map<std::string, std::uint32_t> directoryNumbers_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> scanned_;  // directories of this scan
  std::unordered_map<std::string, PendingFile> pending_;
  std::unordered_map<std::string, FailedFile> failed_;
  std::int64_t nextDueMs_ = 0;  // the earliest dueMs of the pending files
  bool rescanWanted_ = false;
  const char* rescanWhy_ = "";
  bool rootLost_ = false;
  bool lostKnown_ = false;  // the root's path led to `lostId_` when it was lost
  DirectoryId lostId_{};
  std::int64_t startMs_ = NowMs();
  std::int64_t nextPollMs_ = 0;
  std::int64_t nextSummaryMs_ = 0;
  std::int64_t nextRescanMs_ = 0;
  std::int64_t lastAliveMs_ = 0;
  WalkSummary lastSummary_;  // the total at the last summary
  const std::int64_t summaryMs_;
  const std::int64_t renewMs_;
  // Files the first scan of the watch found unchanged since they were converted (the polls and
  // the daily scans find them so every time, and count nothing).
  bool countUnchanged_ = false;
  bool implausibleSaid_ = false;  // the last scan found far fewer files than were converted
  bool outputKnown_ = false;      // outputId_ holds the output directory's identity
  bool outputSaid_ = false;
  DirectoryId outputId_{};
  std::uint64_t rootDevice_ = 0;
  std::set<std::uint64_t> askedDevices_;  // file systems inside the input asked for events
  std::int64_t unchanged_ = 0;
};

int Watcher::StartSession() {
  session_ = std::make_unique<ConversionSession>(config_, root_, output_);
  const int started = session_->Start(settings_.threads);
  if (started != 0) {
    session_.reset();
    if (started == 2) {
      PrintOperatorNote(root_ +
                        ": cannot watch without the record of converted inputs (standard error "
                        "said why above)");
    }
    return 1;
  }
  return 0;
}

// inotify where the input's file system has events, else polling; said once either way.
void Watcher::ChooseSource() {
  std::string kind;
  if (!HasFileEvents(root_, kind)) {
    SwitchToPolling(
        root_ + " is on a file system " +
        (kind.find(' ') == std::string::npos ? "without file events (" + kind + ")" : kind));
    return;
  }
  if (events_.Open() != 0) {
    SwitchToPolling("no file events here (" + SystemReasonText(errno) + ")");
  }
}

void Watcher::SwitchToPolling(const std::string& why) {
  if (polling_) {
    return;
  }
  polling_ = true;
  events_.Close();
  nextPollMs_ = NowMs() + settings_.pollMs;
  PrintOperatorNote(why + ": polling every " + Seconds(settings_.pollMs) + " from now on");
}

// A scan of the whole input against the record, with the files watched anew: every file the
// record does not hold as it is now waits to settle, and those settled are converted. The
// record drops the files that are gone, unless the scan could not list everything or found far
// fewer files than were converted (a mount that failed: the next scan knows better).
void Watcher::Scan(const char* why) {
  if (why != nullptr) {
    PrintOperatorNote(root_ + ": " + why + ": scanning the input against the record");
  }
  rescanWanted_ = false;
  TakeCloses();
  if (!polling_ && events_.Open() != 0) {
    SwitchToPolling("no file events here (" + SystemReasonText(errno) + ")");
  }
  directories_.clear();
  directoryNumbers_.clear();
  scanned_.clear();
  // A close to come may be lost with the events: a file still open is judged by the quiet
  // period now. A close that came counts on for the file as it was seen at the close, while it
  // stays so (Consider); one whose file could not be seen then vouches for nothing.
  for (auto& [relative, pending] : pending_) {
    pending.open = false;
    pending.closed = pending.closed && pending.known;
    pending.dueMs = NowMs();
  }
  ConvertedInputs& record = session_->Record();
  record.BeginScan();
  std::int64_t files = 0;
  const bool complete = ScanDirectory("", !polling_, files) && !Stopped();
  ConvertReady(true);
  const bool plausible = files * 2 >= record.Recorded();
  if (complete && !plausible && !implausibleSaid_) {
    PrintOperatorNote(root_ + ": the input holds " + std::to_string(files) + " of the " +
                      std::to_string(record.Recorded()) +
                      " files converted from it before: is it mounted? The record keeps them");
  }
  implausibleSaid_ = complete && !plausible;
  // A record that cannot be written is said there; the next scan writes it again.
  [[maybe_unused]] const int written = record.EndScan(complete && plausible && !rootLost_);
  nextRescanMs_ = NowMs() + renewMs_;
}

// The closes and writes the source holds yet, before it is opened anew: a file closed just
// before a scan keeps its close, one written to after its close loses it. What else it holds,
// the scan sees for itself.
void Watcher::TakeCloses() {
  std::vector<FileEvent> events;
  if (polling_ || !events_.IsOpen() || events_.Wait(0, events) != 0) {
    return;  // a source that cannot be read holds nothing the scan needs
  }
  for (const FileEvent& event : events) {
    if (event.kind == FileEventKind::kWritten || event.kind == FileEventKind::kModified) {
      Handle(event);
    }
  }
}

// Whether a scan leaves out the directory `relative` (at `path`): one reached again in this
// scan (a link back up the tree, or a second path to it), and the output directory, whose
// daily files change with every append and would be taken for input after each. A directory
// on another file system than the root's is asked whether that one has events (a network
// mount inside the input): one without turns the watch into polling.
bool Watcher::LeavesOut(const std::string& relative, const std::string& path) {
  DirectoryId id{};
  if (QueryDirectoryId(path, id) != 0) {
    return false;  // the listing tells what became of it
  }
  if (!scanned_.insert({id.device, id.inode}).second) {
    return true;
  }
  if (outputKnown_ && id == outputId_) {
    if (!outputSaid_) {
      PrintOperatorNote(output_ + ": the output directory lies inside the input " + root_ +
                        ": the watch leaves it out");
      outputSaid_ = true;
    }
    return true;
  }
  if (relative.empty()) {
    rootDevice_ = id.device;
  } else if (!polling_ && id.device != rootDevice_ && askedDevices_.insert(id.device).second) {
    std::string kind;
    if (!HasFileEvents(path, kind)) {
      SwitchToPolling(path + ", inside the input, is on a file system without file events (" +
                      kind + ")");
    }
  }
  return false;
}

// The entries of the directory `path` a watch looks at (no hidden or ignored names): its
// directories into `below`, its regular files with their status into `found`. Returns 0, or
// 1 when the listing could not be opened or read to its end.
int Watcher::ListEntries(const std::string& path, std::vector<std::string>& below,
                         std::vector<std::pair<std::string, FileStatus>>& found) const {
  return ListDirectoryWithStatus(
      path, [&](const char* name, PathKind hint, const EntryStatusQuery& query) {
        if (name[0] == '.' || IgnoresName(config_, name)) {
          return;
        }
        FileStatus status;
        if (hint != PathKind::kDirectory && query(name, status) != 0) {
          return;  // gone meanwhile, or a dangling link: nothing to convert
        }
        if (hint == PathKind::kDirectory || status.kind == PathKind::kDirectory) {
          below.emplace_back(name);
        } else if (status.kind == PathKind::kRegular) {
          found.emplace_back(name, status);
        }
      });
}

// Watches the directory (first, so that nothing made in it meanwhile is missed), then lists
// it: its files are considered, its directories scanned in turn. Returns false when a listing
// could not be read to its end.
bool Watcher::ScanDirectory(const std::string& relative, bool watch, std::int64_t& files) {
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  if (LeavesOut(relative, path)) {
    return true;
  }
  if (watch && !WatchDirectory(relative)) {
    return true;  // a second path to a directory watched already
  }
  Alive();
  std::vector<std::string> below;
  std::vector<std::pair<std::string, FileStatus>> found;
  const int listed = ListEntries(path, below, found);
  if (relative.empty() && listed != 0) {
    if (const int error = errno; error != ENOENT) {
      PrintSystemReason(root_, error);
    }
    RootLost(false);
    return false;
  }
  // In name order, so that files that came in that order go in so.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, status] : found) {
    ++files;
    Consider(Join(relative, name), status, false);
  }
  if (pending_.size() >= WATCH_BATCH_FILES) {
    ConvertReady(false);
  }
  std::sort(below.begin(), below.end());
  bool complete = listed == 0;
  for (const std::string& name : below) {
    if (Stopped() || rootLost_) {
      return false;
    }
    complete = ScanDirectory(Join(relative, name), watch, files) && complete;
  }
  return complete;
}

// Adds the watch of a directory under its number. Returns false for a directory watched
// already through another path. The limit of watches turns the watch into polling.
bool Watcher::WatchDirectory(const std::string& relative) {
  const auto [at, added] =
      directoryNumbers_.emplace(relative, static_cast<std::uint32_t>(directories_.size()));
  if (added) {
    directories_.push_back(relative);
  }
  if (polling_) {
    return true;
  }
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  switch (events_.Watch(path, at->second)) {
    case 0:
      return true;
    case 1:
      SwitchToPolling(path + ": the limit of file watches is reached (" +
                      std::to_string(events_.Watches()) +
                      " held; /proc/sys/fs/inotify/max_user_watches)");
      return true;
    case 2:
      return false;
    default:
      if (relative.empty()) {
        // The root cannot be watched (a share that refuses it, say): only polling sees it.
        SwitchToPolling(root_ + ": cannot be watched (" + SystemReasonText(errno) + ")");
      }
      return true;  // else gone meanwhile: its parent's event tells
  }
}

// A file whose status is `status` now: nothing when the record holds it so, or it failed so
// before; else it waits to settle. `written`: an event said it was written.
void Watcher::Consider(const std::string& relative, const FileStatus& status, bool written) {
  const auto known = pending_.find(relative);
  if (known == pending_.end() && !written) {
    const InputCheck check = session_->Record().Check(relative, status);
    if (check.verdict == InputVerdict::kUnchanged) {
      failed_.erase(relative);
      unchanged_ += countUnchanged_ ? 1 : 0;
      return;
    }
    const auto failed = failed_.find(relative);
    if (failed != failed_.end() && failed->second.size == status.size &&
        failed->second.modifiedNs == status.modifiedNs &&
        failed->second.changedNs == status.changedNs) {
      return;
    }
  }
  PendingFile& pending = pending_[relative];
  if (!pending.known || pending.size != status.size || pending.modifiedNs != status.modifiedNs) {
    // Changed since it was seen after its close, by writes whose events may be lost: the close
    // no longer says it is complete.
    pending.closed = pending.closed && !pending.known;
    pending.known = true;
    pending.size = status.size;
    pending.modifiedNs = status.modifiedNs;
    pending.sinceMs = NowMs();
  }
  pending.dueMs = NowMs();
  nextDueMs_ = std::min(nextDueMs_, pending.dueMs);
}

void Watcher::Handle(const FileEvent& event) {
  if (event.kind == FileEventKind::kLost) {
    rescanWanted_ = true;
    rescanWhy_ = event.overflow ? "the queue of file events overflowed (events were lost)"
                                : "a watched directory moved";
    return;
  }
  if (event.directory >= directories_.size()) {
    return;
  }
  if (event.kind == FileEventKind::kDirectoryGone) {
    DirectoryGone(event.directory, event.unmounted);
    return;
  }
  // Every name along the way counts (a Windows event names a path below the root).
  for (std::size_t at = 0; at <= event.name.size();) {
    const std::size_t end = std::min(event.name.find('/', at), event.name.size());
    const std::string name = event.name.substr(at, end - at);
    if (name.empty() || name[0] == '.' || IgnoresName(config_, name.c_str())) {
      return;
    }
    at = end + 1;
  }
  HandleFile(event.kind, Join(directories_[event.directory], event.name));
}

// An event of the entry `relative`: a new directory is watched and scanned; a file removed is
// forgotten; a file written waits for its close; any other file waits to settle.
void Watcher::HandleFile(FileEventKind kind, const std::string& relative) {
  switch (kind) {
    case FileEventKind::kDirectoryAppeared: {
      std::int64_t files = 0;
      // A listing that fails here is the directory gone again: its parent's event tells.
      [[maybe_unused]] const bool complete = ScanDirectory(relative, true, files);
      return;
    }
    case FileEventKind::kRemoved:
      pending_.erase(relative);
      failed_.erase(relative);
      session_->Record().Forget(relative);
      return;
    case FileEventKind::kModified: {
      PendingFile& pending = pending_[relative];
      pending.open = true;
      pending.closed = false;
      return;
    }
    case FileEventKind::kWritten: {
      PendingFile& pending = pending_[relative];
      pending.open = false;
      pending.closed = true;
      // The close vouches for the file as it is now: a scan before its conversion keeps the
      // close only while the file stays so (Consider).
      FileStatus status;
      pending.known = QueryFileStatus(root_ + "/" + relative, status) == 0;
      if (pending.known) {
        pending.size = status.size;
        pending.modifiedNs = status.modifiedNs;
        pending.sinceMs = NowMs();
      }
      pending.dueMs = NowMs();
      nextDueMs_ = std::min(nextDueMs_, pending.dueMs);
      return;
    }
    default: {
      PendingFile& pending = pending_[relative];
      pending.dueMs = NowMs();
      nextDueMs_ = std::min(nextDueMs_, pending.dueMs);
      return;
    }
  }
}

// A watched directory went (removed, or its file system unmounted): what waited in it is
// dropped; the root's loss stops the watch until the root is back; a file system inside the
// input that was unmounted turns the watch into polling.
void Watcher::DirectoryGone(std::uint32_t number, bool unmounted) {
  if (number == 0) {
    RootLost(unmounted);
    return;
  }
  const std::string prefix = directories_[number] + "/";
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->first.compare(0, prefix.size(), prefix) == 0 ? pending_.erase(it) : std::next(it);
  }
  // A file system inside the input that is mounted again tells nothing (a mount makes no event
  // in its parent): only polling sees it come back. When the root's own file system went, the
  // root's loss is told.
  DirectoryId root{};
  if (unmounted && QueryDirectoryId(root_, root) == 0 && root.device == rootDevice_) {
    SwitchToPolling(root_ + "/" + directories_[number] +
                    ": a file system inside the input was unmounted");
  }
}

// The input root went. When its file system was unmounted, its path may lead to the directory
// the mount covered: that one is not taken for the root coming back.
void Watcher::RootLost(bool unmounted) {
  if (rootLost_) {
    return;
  }
  rootLost_ = true;
  pending_.clear();
  events_.Close();
  lostKnown_ = unmounted && QueryDirectoryId(root_, lostId_) == 0;
  PrintOperatorNote(root_ + ": the input directory is gone (removed or unmounted): waiting for " +
                    "it, looking every " + Seconds(settings_.pollMs));
  if (notices_.status) {
    notices_.status("waiting for the input directory " + root_);
  }
}

// The root is back when its path leads to a directory that can be listed again, and to
// another than the one it led to after an unmount (the directory the mount covered).
void Watcher::LookForRoot() {
  DirectoryId id{};
  if (QueryPath(root_) != PathKind::kDirectory || QueryDirectoryId(root_, id) != 0 ||
      (lostKnown_ && id == lostId_) || ListDirectory(root_, [](const char*) {}) != 0) {
    return;
  }
  rootLost_ = false;
  Scan("the input directory is back");
  if (notices_.status) {
    notices_.status("watching " + root_);
  }
}

// Whether the file waits no longer: its close came, or (a file changed without a close, by a
// move or on a polled file system) its size and modification time have held for the quiet
// period; and its modification time lies far enough back that the record can trust what it
// takes (or ahead: a clock that is wrong must not hold a file back for ever). A file still
// open waits for its close. Updates `pending` with its status now.
bool Watcher::IsReady(const std::string& relative, PendingFile& pending, std::int64_t now,
                      std::int64_t wallNs) {
  FileStatus status;
  if (QueryFileStatus(root_ + "/" + relative, status) != 0 || status.kind != PathKind::kRegular) {
    pending.dueMs = -1;  // gone, or no file: dropped
    return false;
  }
  if (!pending.known || status.size != pending.size || status.modifiedNs != pending.modifiedNs) {
    pending.known = true;
    pending.size = status.size;
    pending.modifiedNs = status.modifiedNs;
    pending.sinceMs = now;
  }
  if (pending.open) {
    pending.dueMs = INT64_MAX;
    return false;
  }
  // Judged by the one clock reading of the pass, so that of two files closed in turn the later
  // is never ready before the earlier. Settled: closed, or unchanged for the quiet period (found
  // so by a scan, or seen so).
  const std::int64_t sinceModifiedNs = wallNs - status.modifiedNs;
  const bool settled = pending.closed || sinceModifiedNs >= settings_.quietMs * 1000000 ||
                       now - pending.sinceMs >= settings_.quietMs;
  const bool ahead = sinceModifiedNs < -CONVERTED_RACY_NS;
  const bool trusted = ahead || sinceModifiedNs >= CONVERTED_RACY_NS + WATCH_MARGIN_NS;
  if (settled && trusted) {
    return true;
  }
  // When to look again, on the steady clock, rounded up.
  std::int64_t waitNs =
      settled ? 0 : settings_.quietMs * 1000000 - (now - pending.sinceMs) * 1000000;
  if (!ahead) {
    waitNs = std::max(waitNs, CONVERTED_RACY_NS + WATCH_MARGIN_NS - sinceModifiedNs);
  }
  pending.dueMs = now + (waitNs + 999999) / 1000000;
  return false;
}

// Converts the files that waited long enough, in name order; with `all`, looks at every file
// waiting, else only at those due.
void Watcher::ConvertReady(bool all) {
  const std::int64_t now = NowMs();
  if (!all && nextDueMs_ > now) {
    return;
  }
  std::vector<std::string> ready;
  nextDueMs_ = INT64_MAX;
  const std::int64_t wallNs = WallClockNs();
  for (auto it = pending_.begin(); it != pending_.end();) {
    PendingFile& pending = it->second;
    if (pending.dueMs <= now + WATCH_SLACK_MS && IsReady(it->first, pending, now, wallNs)) {
      ready.push_back(it->first);
    }
    if (pending.dueMs < 0) {
      it = pending_.erase(it);
      continue;
    }
    nextDueMs_ = std::min(nextDueMs_, pending.dueMs);
    ++it;
  }
  std::sort(ready.begin(), ready.end());
  for (std::size_t at = 0; at < ready.size() && !Stopped(); at += WATCH_BATCH_FILES) {
    std::vector<std::string> batch(ready.begin() + static_cast<std::ptrdiff_t>(at),
                                   ready.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                       ready.size(), at + WATCH_BATCH_FILES)));
    Convert(batch);
    if (session_ && !Stopped()) {
      SummaryIfDue();
    }
    Alive();
  }
}

// Converts `files`; those converted wait no longer (unless changed meanwhile), those that ended
// with a message are kept as they were, to be read again once they change.
void Watcher::Convert(std::vector<std::string>& files) {
  std::vector<std::string> failed;
  // A file with a message is told as the walk tells it; the batch's result adds nothing.
  [[maybe_unused]] const int converted = session_->Convert(files, failed);
  Flush();
  if (Stopped()) {
    return;  // what was not taken up is read again by the next start, from the record
  }
  for (const std::string& relative : files) {
    const auto it = pending_.find(relative);
    if (it != pending_.end() && !it->second.open) {
      pending_.erase(it);
    }
  }
  for (const std::string& relative : failed) {
    FileStatus status;
    if (QueryFileStatus(root_ + "/" + relative, status) == 0) {
      failed_[relative] = FailedFile{status.size, status.modifiedNs, status.changedNs};
    }
  }
}

// A new session once a day: the daily files' indexes kept for what was appended, and the
// record's dropped entries, go with the old one; then a scan against the record.
void Watcher::Renew() {
  WalkSummary ended;
  // A failure to close or write is said there; the new session opens what it needs again.
  [[maybe_unused]] const int finished = session_->Finish(ended);
  AddSummary(finished_, ended);
  if (StartSession() != 0) {
    return;
  }
  Scan(nullptr);
}

WalkSummary Watcher::Total() const {
  WalkSummary total = finished_;
  total.filesUnchanged += unchanged_;
  if (session_) {
    AddSummary(total, session_->Summary());
  }
  return total;
}

// The log and standard error of a watch are read as they grow (tail -f, the journal): what was
// printed is written out at once (some C libraries keep standard error in a buffer when it is a
// file). A failed write of the log is told at the end, as for a run.
void Watcher::Flush() {
  [[maybe_unused]] const int log = std::fflush(stdout);
  [[maybe_unused]] const int errors = std::fflush(stderr);
}

void Watcher::Alive() {
  const std::int64_t now = NowMs();
  if (notices_.alive && notices_.aliveMs > 0 && now - lastAliveMs_ >= notices_.aliveMs / 2) {
    notices_.alive();
    lastAliveMs_ = now;
  }
}

// How long the loop may wait for events before it has something to do.
std::int64_t Watcher::Timeout() const {
  const std::int64_t now = NowMs();
  std::int64_t until = std::min({nextSummaryMs_, nextRescanMs_, nextDueMs_});
  if (polling_ || rootLost_) {
    until = std::min(until, nextPollMs_);
  }
  if (notices_.aliveMs > 0) {
    until = std::min(until, lastAliveMs_ + notices_.aliveMs / 2);
  }
  return std::clamp<std::int64_t>(until - now, 0, 60 * 1000);
}

// What the loop does besides events: the polls, the look for a lost root, the daily scan, the
// files due, the summary.
void Watcher::Tick() {
  const std::int64_t now = NowMs();
  if ((polling_ || rootLost_) && now >= nextPollMs_) {
    nextPollMs_ = now + settings_.pollMs;
    if (rootLost_) {
      LookForRoot();
    } else {
      Scan(nullptr);
    }
  }
  if (rescanWanted_ && !rootLost_) {
    Scan(rescanWhy_);
  }
  if (now >= nextRescanMs_ && !rootLost_) {
    Renew();
  }
  if (!session_) {
    return;
  }
  ConvertReady(false);
  SummaryIfDue();
  Alive();
}

// The summary of what was done since the last one, when it is due: from the loop, and between
// the batches of a long backlog.
void Watcher::SummaryIfDue() {
  if (NowMs() < nextSummaryMs_) {
    return;
  }
  const WalkSummary total = Total();
  WalkSummary since = SummarySince(total, lastSummary_);
  since.seconds = static_cast<double>(summaryMs_) / 1000.0;
  PrintOperatorNote("watching " + root_ + ", the last " + Seconds(summaryMs_) + ": " +
                    SummaryText(since));
  lastSummary_ = total;
  nextSummaryMs_ = NowMs() + summaryMs_;
}

int Watcher::Run(WalkSummary& summary) {
  if (QueryPath(root_) != PathKind::kDirectory) {
    PrintOperatorNote(root_ + ": a watch needs an input directory");
    return 2;
  }
  if (StartSession() != 0) {
    return 1;
  }
  outputKnown_ = QueryDirectoryId(output_, outputId_) == 0;
  ChooseSource();
  // A first start over a large archive takes long: its summaries come as the watch's do.
  nextSummaryMs_ = NowMs() + summaryMs_;
  countUnchanged_ = true;
  Scan(nullptr);
  countUnchanged_ = false;
  nextPollMs_ = NowMs() + settings_.pollMs;
  const std::string watching =
      "watching " + root_ + ": " + std::to_string(directories_.size()) +
      (directories_.size() == 1 ? " directory" : " directories") +
      (polling_ ? ", polled every " + Seconds(settings_.pollMs)
                : " by their file events; a file changed without a close is converted after " +
                      Seconds(settings_.quietMs) + " of quiet");
  if (!Stopped()) {
    PrintOperatorNote(watching);
    Flush();
  }
  if (notices_.ready) {
    notices_.ready(watching);
  }
  Loop();
  if (!session_) {
    summary = Total();
    summary.stopSignal = StopSignal();
    return 1;
  }
  WalkSummary ended;
  const int finished = session_->Finish(ended);
  session_.reset();
  AddSummary(finished_, ended);
  summary = finished_;
  summary.filesUnchanged += unchanged_;
  summary.seconds = static_cast<double>(NowMs() - startMs_) / 1000.0;
  summary.stopSignal = StopSignal();
  return finished != 0 && summary.stopSignal == 0 ? 1 : 0;
}

// Events and what is due, until a stop signal (or a session that cannot be renewed).
void Watcher::Loop() {
  std::vector<FileEvent> events;
  while (!Stopped() && session_) {
    events.clear();
    if (events_.Wait(static_cast<int>(Timeout()), events) != 0) {
      rescanWanted_ = true;
      rescanWhy_ = "the file events could not be read";
    }
    for (const FileEvent& event : events) {
      if (Stopped() || rootLost_) {
        break;
      }
      Handle(event);
    }
    if (Stopped()) {
      break;
    }
    Tick();
    Flush();
  }
}

}  // namespace

void SetWatchSummaryIntervalForTesting(std::int64_t ms) { summaryForTesting.store(ms); }

void SetWatchRenewIntervalForTesting(std::int64_t ms) { renewForTesting.store(ms); }

int WatchPath(const ConverterConfig& config, const std::string& inputRoot,
              const std::string& outputPath, const WatchSettings& settings,
              const WatchNotices& notices, WalkSummary& summary) {
  summary = WalkSummary{};
  Watcher watcher(config, inputRoot, outputPath, settings, notices);
  return watcher.Run(summary);
}

}  // namespace brisel
