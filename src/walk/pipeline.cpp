#include "walk/pipeline.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "platform/stop_signal.h"

namespace brisel {

namespace {

// Entries that may wait to be published, for every slot: a key whose commits lag keeps the
// entries after it waiting, while other keys go on.
inline constexpr std::size_t PIPELINE_ENTRIES_PER_SLOT = 2;
inline constexpr std::size_t PIPELINE_MAX_ENTRIES = std::size_t{1} << 15;
// Entries one thread takes through a step at once, at most.
inline constexpr std::size_t PIPELINE_BATCH = 32;
// How long a key with nothing queued stays locked while the threads have other work: an entry
// for it that comes meanwhile finds it locked still, and a reader waits no longer than this.
inline constexpr std::chrono::microseconds PIPELINE_KEEP_IDLE_KEY{2000};
// How long a key stays locked with its next entry beyond a frontier that is held up (by other
// keys' lock steps on a busy machine), so that a reader waits no longer than this. The frontier
// of a run going at its pace passes such an entry well within it: the key is not locked again
// for the entry (kept 2 ms or 5 ms, keys locked again slowed a flat tree of 200 days to 2.3 or
// 1.9 times its time at 15 threads; 20 ms costs nothing measurable).
inline constexpr std::chrono::microseconds PIPELINE_KEEP_PARKED_KEY{20000};

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

// Entries taken through the prepare step together, with the lock taken once for them all.
struct ConversionPipeline::PrepareBatch {
  std::uint64_t numbers[PIPELINE_BATCH];
  bool atItsTurn[PIPELINE_BATCH];  // every entry before it was published when it was claimed
  std::size_t count = 0;
};

ConversionPipeline::ConversionPipeline(Steps steps) : steps_(std::move(steps)) {}

ConversionPipeline::~ConversionPipeline() {
  if (!entries_.empty()) {
    Finish();
  }
  StopWorkers();
}

int ConversionPipeline::Start(int workers, std::size_t window, std::int32_t pixels,
                              std::size_t lockedKeys) {
  assert(entries_.empty() && window > 0 && pixels > 0);
  pixels_ = pixels;
  lockBudget_ = std::max<std::size_t>(lockedKeys, 1);
  slotBytes_ = RoundUp(sizeof(SpectrumRecord) + static_cast<std::size_t>(pixels) * sizeof(float),
                       alignof(std::max_align_t));
  // One block for every slot: taken from the system at once, and not touched until a file is
  // read into a slot, so a large window or detector costs nothing until it is used.
  for (window_ = window; window_ > 0; window_ /= 2) {
    if (slotBytes_ <= SIZE_MAX / window_) {
      arena_.reset(new (std::nothrow) std::byte[slotBytes_ * window_]);
      if (arena_) {
        break;
      }
    }
  }
  if (!arena_) {
    return 1;
  }
  freeSlots_.resize(window_);
  for (std::size_t i = 0; i < window_; ++i) {
    freeSlots_[i] = static_cast<int>(window_ - 1 - i);
  }
  entries_.resize(
      workers == 0 ? 1 : std::min(window_ * PIPELINE_ENTRIES_PER_SLOT, PIPELINE_MAX_ENTRIES));
  int result = 0;
  WithStopSignalsBlocked([&] {
    try {
      workers_.reserve(static_cast<std::size_t>(workers));
      for (int i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { Work(); });
      }
    } catch (const std::system_error&) {
      result = 2;
    } catch (const std::bad_alloc&) {
      result = 2;
    }
  });
  if (result != 0) {
    StopWorkers();
    entries_.assign(1, Entry{});
  }
  return result;
}

std::size_t ConversionPipeline::KeysHeld() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return keys_.size();
}

void ConversionPipeline::Submit(PipelineItem&& item) {
  if (workers_.empty()) {
    if (!abandoned_) {
      RunInline(item);
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  WaitFor(lock, [&] { return abandoned_ || submitted_ - published_ < entries_.size(); });
  if (abandoned_) {
    return;  // a stop came while it waited: nothing more is taken
  }
  Entry& entry = At(submitted_);
  entry.item = std::move(item);
  entry.slot = -1;
  entry.state = entry.item.path.empty() ? State::kFinished : State::kQueued;
  ++submitted_;
  Sequence();
  WakeWorkers();
}

void ConversionPipeline::RunInline(PipelineItem& item) {
  // No other thread: the entry goes through every step here, in the one slot, before the walk
  // goes on; it is at its turn by then, whatever it is.
  if (!item.path.empty()) {
    std::byte* const slot = arena_.get();
    item.record = new (slot) SpectrumRecord{};
    item.spectrum = std::span<float>(reinterpret_cast<float*>(slot + sizeof(SpectrumRecord)),
                                     static_cast<std::size_t>(pixels_));
    item.needsTurn = false;
    item.commit = false;
    steps_.prepare(item, true);
    if (item.commit && LockInline(item)) {
      PipelineItem* const items[] = {&item};
      steps_.commit(items);
      if (!inlineLocked_ && steps_.letGo) {
        steps_.letGo(item.target.name);  // its name could not be kept: let go at once
      }
    }
  }
  steps_.publish(item);
  ++submitted_;
  ++published_;
}

bool ConversionPipeline::LockInline(PipelineItem& item) {
  // The key of the last entry stays locked while the entries that follow have it too (a day's
  // files one after the other), and is let go before any other key is locked: nothing else is
  // held then, so a wait for another process's lock cannot wait for a run waiting for this one.
  if (inlineLocked_ && inlineKey_ == item.target.name) {
    return true;
  }
  LetGoInline();
  DailyLock locked = steps_.lock ? steps_.lock(item, false) : DailyLock::kLocked;
  if (locked == DailyLock::kBusy) {
    locked = steps_.lock(item, true);
  }
  if (locked == DailyLock::kStopped) {
    abandoned_ = true;  // its "Process" line is out already: the lock step told it; no more
  }
  if (locked != DailyLock::kLocked) {
    return false;
  }
  try {
    inlineKey_ = item.target.name;
    inlineLocked_ = true;
  } catch (...) {
    // Without the memory to keep its name, the key is let go right after the commit.
  }
  return true;
}

void ConversionPipeline::LetGoInline() {
  if (inlineLocked_ && steps_.letGo) {
    steps_.letGo(inlineKey_);
  }
  inlineLocked_ = false;
}

void ConversionPipeline::Finish() {
  if (workers_.empty()) {
    LetGoInline();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Every key is let go too, so that no daily file stays locked once the entries are done.
  // A lock step under way for an entry a stop dropped is waited for as well.
  WaitFor(lock, [&] {
    return published_ == std::min(submitted_, end_) && lockedKeys_ == 0 && lockSteps_ == 0;
  });
}

void ConversionPipeline::Abandon() {
  const std::lock_guard<std::mutex> lock(mutex_);
  AbandonLocked();
}

void ConversionPipeline::AbandonLocked() {
  if (abandoned_) {
    return;
  }
  abandoned_ = true;
  // A publish under way may take finished entries beyond the last commit begun: they stay.
  // Every commit begun is of an entry before the frontier, whose key is locked, so no entry
  // kept waits for another process.
  end_ = std::max({published_, committedUpTo_, publishingTo_});
  assert(committedUpTo_ <= frontier_);
  // Queued entries from the end on are dropped, now or, for a key a step holds, when the step
  // is done; those not queued yet hold slots the entries before the end may need.
  for (auto& [name, key] : keys_) {
    if (!key.busy) {
      DropQueuedFromEnd(key);
    }
  }
  for (std::uint64_t number = std::max(end_, sequenced_); number < submitted_; ++number) {
    Entry& entry = At(number);
    if (entry.state == State::kPrepared) {
      Finished(entry);
    }
  }
  // Keys left with nothing to commit are let go; those no entry has any more go.
  for (auto it = keys_.begin(); it != keys_.end();) {
    KeyQueue& key = it->second;
    ++it;
    if (!key.busy) {
      Route(key);
    }
  }
  WakeWorkers();
  published_cv_.notify_all();
}

void ConversionPipeline::Settle(KeyQueue& key) {
  // The step that held it is done: what a stop dropped meanwhile goes now.
  key.busy = false;
  if (abandoned_) {
    DropQueuedFromEnd(key);
  }
  Route(key);
}

void ConversionPipeline::WaitFor(std::unique_lock<std::mutex>& lock,
                                 const std::function<bool()>& done) {
  while (!done()) {
    if (!RunOneStep(lock)) {
      published_cv_.wait(lock);
    }
  }
  // A worker goes on to the next step itself; this thread leaves, so work its last step made
  // goes to a worker.
  WakeWorkers();
}

bool ConversionPipeline::RunOneStep(std::unique_lock<std::mutex>& lock) {
  // Publishing first frees entries; letting go of keys another key or process waits for, and
  // locking keys, lets commits go on; committing frees slots, preparing takes them. A key with
  // nothing queued is let go by a thread that has nothing else to do: an entry for it that comes
  // meanwhile finds it locked still.
  return TryPublish(lock) || TryLetGo(lock, true) || TryLock(lock) || TryCommit(lock) ||
         TryPrepare(lock) || TryLetGo(lock, false);
}

bool ConversionPipeline::TryPublish(std::unique_lock<std::mutex>& lock) {
  if (publishing_) {
    return false;
  }
  const std::uint64_t from = published_;
  std::uint64_t to = from;
  while (to < std::min(submitted_, end_) && At(to).state == State::kFinished) {
    ++to;
  }
  if (to == from) {
    return false;
  }
  publishing_ = true;
  publishingTo_ = to;
  WakeWorkers();
  lock.unlock();
  // The entries between are finished: no other thread touches them until they are published.
  for (std::uint64_t number = from; number < to; ++number) {
    PipelineItem& item = At(number).item;
    steps_.publish(item);
    item = PipelineItem{};
  }
  lock.lock();
  published_ = to;
  publishing_ = false;
  Sequence();  // an entry committed on its own may be waiting for this
  published_cv_.notify_all();
  return true;
}

bool ConversionPipeline::NeedsRoom() const {
  // The key at the frontier waits for a lock while as many keys as may be are locked.
  const KeyQueue* const key = FrontierKey();
  return key != nullptr && lockedKeys_ >= lockBudget_;
}

bool ConversionPipeline::TryLetGo(std::unique_lock<std::mutex>& lock, bool urgent) {
  // While a lock step waits for another process, or the frontier's key needs room, keys go at
  // once: those with nothing queued, then those with nothing to commit before the frontier, the
  // one needed last first. Otherwise a key goes once nothing was written to it for a while
  // (IdleKey), or, with nothing queued, when nothing else is to do.
  KeyQueue* key = nullptr;
  if (lockWait_ || NeedsRoom()) {
    key = letGo_.first != nullptr ? letGo_.first : parked_.last;
  } else {
    key = IdleKey(urgent);
  }
  if (key == nullptr) {
    return false;
  }
  Unlink(*key);
  key->busy = true;
  // Not locked from now on: an entry queued for it meanwhile waits for its next lock step.
  key->locked = false;
  WakeWorkers();
  lock.unlock();
  if (steps_.letGo) {
    steps_.letGo(*key->name);
  }
  lock.lock();
  if (--lockedKeys_ == 0) {
    published_cv_.notify_all();  // Finish waits for the last one
  }
  Settle(*key);
  WakeWorkers();
  return true;
}

ConversionPipeline::KeyQueue* ConversionPipeline::IdleKey(bool urgent) {
  // Keys with nothing queued go after PIPELINE_KEEP_IDLE_KEY, in the order they came. A parked
  // key would keep its lock while the frontier is held up before its next entry, and a reader
  // wait for all of it: it goes after PIPELINE_KEEP_PARKED_KEY, and is locked again at the
  // frontier.
  if (letGo_.first == nullptr && parked_.first == nullptr) {
    return nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  if (letGo_.first != nullptr &&
      (!urgent || now - letGo_.first->idleSince >= PIPELINE_KEEP_IDLE_KEY)) {
    return letGo_.first;
  }
  if (parked_.first == nullptr || now < parkedDue_) {
    return nullptr;
  }
  KeyQueue* oldest = parked_.first;
  for (KeyQueue* key = oldest->next; key != nullptr; key = key->next) {
    if (key->idleSince < oldest->idleSince) {
      oldest = key;
    }
  }
  if (now - oldest->idleSince >= PIPELINE_KEEP_PARKED_KEY) {
    return oldest;
  }
  parkedDue_ = oldest->idleSince + PIPELINE_KEEP_PARKED_KEY;
  return nullptr;
}

const ConversionPipeline::KeyQueue* ConversionPipeline::FrontierKey() const {
  // The frontier stops at the first entry of a key that is not locked: that key's lock step is
  // the one every later commit waits for.
  if (frontier_ >= std::min(sequenced_, end_)) {
    return nullptr;
  }
  const Entry& entry = At(frontier_);
  if (entry.key == nullptr || entry.key->busy || entry.key->locked) {
    return nullptr;
  }
  assert(entry.state == State::kPrepared && entry.key->first == frontier_);
  return entry.key;
}

bool ConversionPipeline::TryLock(std::unique_lock<std::mutex>& lock) {
  if (lockedKeys_ >= lockBudget_ || FrontierKey() == nullptr) {
    return false;  // with no room, a key is let go first (TryLetGo)
  }
  const std::uint64_t number = frontier_;
  KeyQueue& key = *At(number).key;
  key.busy = true;
  At(number).state = State::kCommitting;  // in a step: Abandon leaves it to the step
  ++lockSteps_;
  WakeWorkers();
  const DailyLock result = LockKey(lock, At(number).item);
  Locked(key, number, result);
  return true;
}

DailyLock ConversionPipeline::LockKey(std::unique_lock<std::mutex>& lock, PipelineItem& item) {
  // The entry is its key's first queued one, which nothing else touches while the key is busy.
  lock.unlock();
  DailyLock result = steps_.lock ? steps_.lock(item, false) : DailyLock::kLocked;
  if (result == DailyLock::kBusy) {
    // Another process holds it: while this waits, no other key is locked and every key with
    // nothing to commit is let go, so that a run holding one of them cannot wait for this one.
    lock.lock();
    lockWait_ = true;
    WakeWorkers();
    lock.unlock();
    result = steps_.lock(item, true);
    lock.lock();
    lockWait_ = false;
    return result;
  }
  lock.lock();
  return result;
}

void ConversionPipeline::Locked(KeyQueue& key, std::uint64_t number, DailyLock result) {
  assert(result != DailyLock::kBusy && key.busy && key.first == number);
  At(number).state = State::kPrepared;
  if (result == DailyLock::kLocked) {
    key.locked = true;
    ++lockedKeys_;
  } else if (result == DailyLock::kFailed && number < end_) {
    // That entry is done, with its message; the key's next entry tries again at its turn.
    Finished(At(Dequeue(key)));
    if (number == published_) {
      published_cv_.notify_all();
    }
  } else if (result == DailyLock::kStopped) {
    AbandonLocked();  // this entry and every later one are dropped, this one by Settle
  }
  Settle(key);
  Sequence();
  WakeWorkers();
  if (--lockSteps_ == 0) {
    published_cv_.notify_all();  // Finish waits for the last one
  }
}

bool ConversionPipeline::TryCommit(std::unique_lock<std::mutex>& lock) {
  KeyQueue* const key = ready_.first;
  if (key == nullptr) {
    return false;
  }
  Unlink(*key);
  key->busy = true;
  // The entries of one key before the frontier go together: one thread, in their order, with
  // the lock taken once for them all.
  std::uint64_t batch[PIPELINE_BATCH];
  std::size_t count = 0;
  while (count < PIPELINE_BATCH && key->first != kNoEntry && key->first < frontier_) {
    batch[count] = Dequeue(*key);
    assert(At(batch[count]).state == State::kPrepared);
    At(batch[count]).state = State::kCommitting;
    ++count;
  }
  assert(count > 0);
  committedUpTo_ = std::max(committedUpTo_, batch[count - 1] + 1);
  WakeWorkers();
  lock.unlock();
  PipelineItem* items[PIPELINE_BATCH];
  for (std::size_t i = 0; i < count; ++i) {
    items[i] = &At(batch[i]).item;
  }
  steps_.commit(std::span<PipelineItem* const>(items, count));
  lock.lock();
  Committed(*key, batch, count);
  return true;
}

void ConversionPipeline::Committed(KeyQueue& key, const std::uint64_t* batch, std::size_t count) {
  bool frontier = false;
  for (std::size_t i = 0; i < count; ++i) {
    Finished(At(batch[i]));
    frontier = frontier || batch[i] == published_;
  }
  Settle(key);
  Sequence();
  WakeWorkers();
  if (frontier) {
    published_cv_.notify_all();
  }
}

bool ConversionPipeline::ClaimPrepare(std::uint64_t& number) {
  // The last free slot is kept for the entry that sequencing waits for, so that slots held by
  // later entries can never keep it from being read.
  const auto slotFor = [&](std::uint64_t candidate) {
    return freeSlots_.size() > 1 || (!freeSlots_.empty() && candidate == sequenced_);
  };
  // An entry at its turn first: everything before it is published, it holds the rest up.
  const std::uint64_t last = std::min(submitted_, end_);
  if (published_ < last) {
    const Entry& first = At(published_);
    if (first.state == State::kQueued && (first.item.atTurn || first.item.needsTurn) &&
        slotFor(published_)) {
      number = published_;
      return true;
    }
  }
  prepareNext_ = std::max(prepareNext_, published_);  // what lies before is gone
  for (; prepareNext_ < last; ++prepareNext_) {
    const Entry& entry = At(prepareNext_);
    if (entry.state != State::kQueued || entry.item.atTurn || entry.item.needsTurn) {
      continue;
    }
    if (!slotFor(prepareNext_)) {
      return false;
    }
    number = prepareNext_++;
    return true;
  }
  return false;
}

bool ConversionPipeline::TryPrepare(std::unique_lock<std::mutex>& lock) {
  PrepareBatch batch;
  ClaimPrepares(batch);
  if (batch.count == 0) {
    return false;
  }
  WakeWorkers();
  lock.unlock();
  RunPrepares(batch);
  lock.lock();
  SettlePrepares(batch);
  return true;
}

void ConversionPipeline::ClaimPrepares(PrepareBatch& batch) {
  // Several entries at once when many wait, so that the lock is taken once for them all; one
  // when few do, so that they spread over the workers.
  const std::uint64_t waiting = std::min(submitted_, end_) - std::max(prepareNext_, published_);
  const std::size_t most =
      waiting >= 2 * PIPELINE_BATCH * (static_cast<std::size_t>(idleWorkers_) + 1) ? PIPELINE_BATCH
                                                                                   : 1;
  std::uint64_t number = 0;
  while (batch.count < most && ClaimPrepare(number)) {
    Entry& entry = At(number);
    entry.state = State::kPreparing;
    entry.slot = freeSlots_.back();
    freeSlots_.pop_back();
    batch.numbers[batch.count] = number;
    batch.atItsTurn[batch.count] = number == published_;
    ++batch.count;
  }
}

void ConversionPipeline::RunPrepares(const PrepareBatch& batch) {
  // The claimed entries are this thread's until they are settled: no lock needed.
  for (std::size_t i = 0; i < batch.count; ++i) {
    Entry& entry = At(batch.numbers[i]);
    std::byte* const slot = arena_.get() + static_cast<std::size_t>(entry.slot) * slotBytes_;
    PipelineItem& item = entry.item;
    item.record = new (slot) SpectrumRecord{};
    item.spectrum = std::span<float>(reinterpret_cast<float*>(slot + sizeof(SpectrumRecord)),
                                     static_cast<std::size_t>(pixels_));
    item.needsTurn = false;
    item.commit = false;
    steps_.prepare(item, batch.atItsTurn[i]);
  }
}

void ConversionPipeline::SettlePrepares(const PrepareBatch& batch) {
  bool frontier = false;
  for (std::size_t i = 0; i < batch.count; ++i) {
    const std::uint64_t number = batch.numbers[i];
    Entry& entry = At(number);
    if (number >= end_) {
      Finished(entry);  // dropped: never committed or published
    } else if (entry.item.needsTurn) {
      assert(!batch.atItsTurn[i]);
      entry.state = State::kQueued;
      FreeSlot(entry);
    } else if (entry.item.commit && BindKey(entry)) {
      entry.state = State::kPrepared;
    } else {
      Finished(entry);
    }
    frontier = frontier || number == published_;
  }
  Sequence();
  if (frontier) {
    published_cv_.notify_all();
  }
}

void ConversionPipeline::Sequence() {
  while (sequenced_ < std::min(submitted_, end_) && !aloneUnderWay_) {
    Entry& entry = At(sequenced_);
    if (entry.state == State::kQueued || entry.state == State::kPreparing) {
      break;
    }
    if (entry.state == State::kPrepared) {
      if (entry.item.alone) {
        if (published_ != sequenced_) {
          break;  // every earlier entry must be published first
        }
        aloneUnderWay_ = true;
        aloneEntry_ = sequenced_;
      }
      Enqueue(*entry.key, sequenced_);
    }
    ++sequenced_;
  }
  AdvanceFrontier();
}

void ConversionPipeline::AdvanceFrontier() {
  const std::uint64_t last = std::min(sequenced_, end_);
  while (frontier_ < last) {
    const Entry& entry = At(frontier_);
    if (entry.state != State::kFinished && !entry.key->locked) {
      break;
    }
    ++frontier_;
  }
  // Keys whose next entry the frontier has passed may commit now.
  while (parked_.first != nullptr && parked_.first->first < frontier_) {
    KeyQueue& key = *parked_.first;
    Unlink(key);
    Link(ready_, key);
  }
}

bool ConversionPipeline::BindKey(Entry& entry) {
  // The one step of the bookkeeping that takes memory: its failure fails the file, as a
  // reader's failure does, with the reason on standard error.
  try {
    const auto [place, added] = keys_.try_emplace(entry.item.target.name);
    if (added) {
      place->second.name = &place->first;  // read by steps without the lock: set once
    }
    entry.key = &place->second;
    ++entry.key->bound;
    return true;
  } catch (const std::exception& e) {
    entry.item.commit = false;
    entry.item.failed = 1;
    try {
      const ReportCapture capture(entry.item.report);
      PrintOperatorNote(entry.item.path + ": cannot be converted: " + e.what());
    } catch (...) {
      // Nothing more can be said; the file still counts as failed.
    }
    return false;
  }
}

void ConversionPipeline::Enqueue(KeyQueue& key, std::uint64_t number) {
  At(number).next = kNoEntry;
  if (key.first == kNoEntry) {
    key.first = number;
  } else {
    At(key.last).next = number;
  }
  key.last = number;
  if (!key.busy) {
    Route(key);
  }
}

std::uint64_t ConversionPipeline::Dequeue(KeyQueue& key) {
  const std::uint64_t number = key.first;
  key.first = At(number).next;
  if (key.first == kNoEntry) {
    key.last = kNoEntry;
  }
  return number;
}

void ConversionPipeline::Route(KeyQueue& key) {
  // Where a key no step holds belongs: committing when its next entry lies before the frontier,
  // parked until the frontier passes it, let go when nothing is queued. A key not locked waits
  // for its lock step, taken when its next entry is at the frontier.
  assert(!key.busy);
  const bool wasParked = key.list == &parked_;
  Unlink(key);
  if (key.first != kNoEntry) {
    if (key.locked) {
      if (key.first < frontier_) {
        Link(ready_, key);
      } else {
        // Idle since its last step, not since its last entry was queued.
        if (!wasParked) {
          key.idleSince = std::chrono::steady_clock::now();
          parkedDue_ = std::min(parkedDue_, key.idleSince + PIPELINE_KEEP_PARKED_KEY);
        }
        LinkParked(key);
      }
    }
  } else if (key.locked) {
    key.idleSince = std::chrono::steady_clock::now();
    Link(letGo_, key);
  } else if (key.bound == 0) {
    keys_.erase(keys_.find(*key.name));  // no entry has this key any more
  }
}

void ConversionPipeline::Link(KeyList& list, KeyQueue& key) {
  key.list = &list;
  key.previous = list.last;
  key.next = nullptr;
  (list.last != nullptr ? list.last->next : list.first) = &key;
  list.last = &key;
}

void ConversionPipeline::LinkParked(KeyQueue& key) {
  // By the next entry: a key parked now mostly has the latest one, and goes last.
  KeyQueue* after = parked_.last;
  while (after != nullptr && after->first > key.first) {
    after = after->previous;
  }
  KeyQueue* const before = after != nullptr ? after->next : parked_.first;
  key.list = &parked_;
  key.previous = after;
  key.next = before;
  (after != nullptr ? after->next : parked_.first) = &key;
  (before != nullptr ? before->previous : parked_.last) = &key;
}

void ConversionPipeline::Unlink(KeyQueue& key) {
  if (key.list == nullptr) {
    return;
  }
  (key.previous != nullptr ? key.previous->next : key.list->first) = key.next;
  (key.next != nullptr ? key.next->previous : key.list->last) = key.previous;
  key.list = nullptr;
  key.previous = key.next = nullptr;
}

void ConversionPipeline::Finished(Entry& entry) {
  // Only the entry that holds the others back lets them go: a later one to be committed on its
  // own may be finished (dropped, or with nothing to commit) before it is sequenced.
  if (aloneUnderWay_ && &entry == &At(aloneEntry_) && entry.state != State::kFinished) {
    aloneUnderWay_ = false;  // the entries after it may be queued (Sequence)
  }
  entry.state = State::kFinished;
  FreeSlot(entry);
  if (entry.key != nullptr) {
    --entry.key->bound;
    entry.key = nullptr;
  }
}

void ConversionPipeline::DropQueuedFromEnd(KeyQueue& key) {
  // Queued entries rise: those from the end on are the tail of the list.
  std::uint64_t* link = &key.first;
  std::uint64_t kept = kNoEntry;
  while (*link != kNoEntry && *link < end_) {
    kept = *link;
    link = &At(*link).next;
  }
  for (std::uint64_t number = *link; number != kNoEntry;) {
    Entry& entry = At(number);
    number = entry.next;
    Finished(entry);
  }
  *link = kNoEntry;
  key.last = kept;
}

void ConversionPipeline::FreeSlot(Entry& entry) {
  if (entry.slot >= 0) {
    freeSlots_.push_back(entry.slot);
    entry.slot = -1;
    entry.item.record = nullptr;
    entry.item.spectrum = {};
  }
}

bool ConversionPipeline::HasWork() const {
  if (ready_.first != nullptr || letGo_.first != nullptr ||
      (parked_.first != nullptr && (lockWait_ || NeedsRoom()))) {
    return true;
  }
  if (lockedKeys_ < lockBudget_ && FrontierKey() != nullptr) {
    return true;
  }
  const std::uint64_t last = std::min(submitted_, end_);
  if (!publishing_ && published_ < last && At(published_).state == State::kFinished) {
    return true;
  }
  return !freeSlots_.empty() && (prepareNext_ < last || published_ < last);
}

void ConversionPipeline::WakeWorkers() {
  // One at a time: a thread that takes a step wakes the next worker if work is left, so a
  // burst of work wakes as many workers as it needs, and a thread that finishes a step takes
  // the next one itself. A worker about to look again sees the change without a wake, and so
  // does one woken that has not taken the lock yet: it takes what there is, or wakes the next.
  // Waking one for every change instead, the walk's thread woke a worker for every file it
  // handed on while the workers were ahead of it, and each woken worker then waited for the
  // lock the walk's thread held (tens of thousands of sleeps in a run of 20,000 files).
  ++changes_;
  if (idleWorkers_ > 0 && lookingAgain_ == 0 && wakesUnderWay_ == 0 && HasWork()) {
    ++wakesUnderWay_;
    workToDo_.notify_one();
  }
}

void ConversionPipeline::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (RunOneStep(lock)) {
      continue;
    }
    // Nothing to do. The lock is let go once and the worker looks again before it sleeps:
    // whatever the other threads did meanwhile (a commit that freed a slot) is taken at once,
    // where a wake would come late on a busy machine (1.4 x the time at 15 threads).
    const std::uint64_t seen = changes_;
    ++lookingAgain_;
    lock.unlock();
    lock.lock();
    --lookingAgain_;
    if (changes_ != seen || stopping_) {
      continue;
    }
    ++idleWorkers_;
    if (parked_.first != nullptr) {
      workToDo_.wait_until(lock, parkedDue_);  // when a parked key may have to be let go
    } else {
      workToDo_.wait(lock);
    }
    --idleWorkers_;
    // Woken, timed out or woken spuriously: none of them is on its way any more.
    wakesUnderWay_ = std::max(wakesUnderWay_ - 1, 0);
  }
}

void ConversionPipeline::StopWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workToDo_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
  workers_.clear();
}

}  // namespace brisel
