// The steps of every entry of a walk, whatever the thread count. The walk hands its entries
// on in walk order: files, and the text it prints itself (an "Enter" line, say). A file is
// prepared (read and dated) on any thread and in any order, queued for its key (its daily
// file) in walk order, and committed (appended) there, one commit at a time for one key,
// commits for different keys at once; then what was printed for each entry is published in
// walk order. Before a key's entries are committed its daily file is locked, and an entry is
// committed only once the key of every earlier entry is locked: a wait for a lock another
// process holds, which a stop may cut, therefore never has a later entry committed before it.
// With no worker thread the walk's own thread takes each entry through every step before it
// hands on the next one. Memory is bounded: at most `window` files hold a slot (record and
// spectrum, the spectrum's memory untouched until a file fills it) and at most a fixed number
// of entries wait to be published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/system_reason.h"
#include "record/daily_writer.h"
#include "record/record.h"
#include "walk/converted_inputs.h"

namespace brisel {

// One entry of the walk, on its way through the steps.
struct PipelineItem {
  // Set by the walk.
  std::string path;     // the file; empty for an entry that is text only
  bool atTurn = false;  // prepared only once every earlier entry is published
  FileReport report;    // what is printed for it: the walk's text, or what its steps printed
  int failed = 0;       // 1 when the entry printed a message or failed, for the walk's result
  InputSeen input;      // what the record of converted inputs knows of the file
  // Its listing told it a regular file itself, not a link.
  bool listedRegular = false;
  // Set by the prepare step.
  bool needsTurn = false;  // not prepared: to be prepared again once it is at its turn
  bool commit = false;     // it is to be committed, to its key: the daily file `target.name`
  // Committed only once every earlier entry is published, and nothing after it is committed
  // before it is done.
  bool alone = false;
  SpectrumRecord* record = nullptr;  // its slot, from prepare until it is committed
  std::span<float> spectrum;
  DailyTarget target;  // where it goes; its name is the entry's key
  std::uint64_t hash = 0;
  // Set by the lock and commit steps.
  AppendOutcome outcome;
};

class ConversionPipeline {
 public:
  // The steps. Prepare gets the entry and whether it is at its turn (every entry before it
  // published). Lock takes the lock of the entry's key, waiting for it only when `wait` says so
  // (kBusy when another process holds it and it may not wait); the key stays locked until it
  // is let go, and the entry it was taken for is committed next unless the result is another
  // than kLocked (kFailed: that entry fails, with its message; kStopped: a stop cut the wait).
  // Commit appends entries of one locked key, in their order (those that lie before the
  // frontier, up to a batch of them, taken together on one thread). Let go lets go of a key's
  // lock. All of these run on any thread; publish runs on one thread at a time, in walk order.
  // A step must not throw. An empty lock step always locks, an empty let go does nothing.
  struct Steps {
    std::function<void(PipelineItem& item, bool atItsTurn)> prepare;
    std::function<DailyLock(PipelineItem& item, bool wait)> lock;
    std::function<void(std::span<PipelineItem* const> items)> commit;
    std::function<void(const std::string& key)> letGo;
    std::function<void(PipelineItem& item)> publish;
  };

  explicit ConversionPipeline(Steps steps);
  ConversionPipeline(const ConversionPipeline&) = delete;
  ConversionPipeline& operator=(const ConversionPipeline&) = delete;
  // Takes every entry handed on to its end (Finish), then joins the workers.
  ~ConversionPipeline();

  // Gets the slots for up to `window` files of `pixels` values and starts `workers` threads
  // (0: the calling thread does everything), with the stop signals blocked in them. At most
  // `lockedKeys` keys are locked at once. Fewer slots are taken when the memory for all cannot
  // be had. Returns 0 when all is in place; 1 when not even one slot can be had; 2 when the
  // threads cannot be had (the pipeline then works on the calling thread alone). Prints
  // nothing.
  [[nodiscard]] int Start(int workers, std::size_t window, std::int32_t pixels,
                          std::size_t lockedKeys = DAILY_FILES_KEPT);

  // Slots and threads as started.
  [[nodiscard]] std::size_t Window() const { return window_; }
  [[nodiscard]] int Workers() const { return static_cast<int>(workers_.size()); }
  // Keys held now: those of the entries prepared and not yet committed, and those locked.
  [[nodiscard]] std::size_t KeysHeld();

  // Hands `item` on, after the entries handed on before it. Waits, doing the pipeline's work
  // meanwhile, while the entries in flight fill what memory allows; with no worker, takes it
  // through every step before returning. After Abandon the item is dropped.
  void Submit(PipelineItem&& item);

  // Returns once every entry handed on has been published and every key let go, doing the
  // pipeline's work meanwhile.
  void Finish();

  // For a stop: drops the entries handed on that nothing done so far needs, so that what is
  // published and committed in the end is the beginning of what was handed on, and as little
  // as that allows: every entry up to the last one whose commit has begun is still taken to
  // its end, every later one is dropped (not prepared, committed or published; a step under
  // way is let finish and its result dropped). Every entry kept has its key locked already, so
  // none of them waits for another process. The pipeline abandons by itself when a lock step
  // says a stop cut its wait. Nothing handed on after it is taken.
  void Abandon();

 private:
  enum class State { kQueued, kPreparing, kPrepared, kCommitting, kFinished };
  static constexpr std::uint64_t kNoEntry = std::numeric_limits<std::uint64_t>::max();
  struct KeyQueue;
  struct KeyList {
    KeyQueue* first = nullptr;
    KeyQueue* last = nullptr;
  };
  struct Entry {
    PipelineItem item;
    State state = State::kQueued;
    int slot = -1;
    KeyQueue* key = nullptr;        // from prepare until it is finished
    std::uint64_t next = kNoEntry;  // the key's next queued entry
  };
  // The entries of one key queued for their commits, linked through the entries themselves,
  // and the lists of keys, linked through the keys, so that queueing takes no memory: a key is
  // made when its first entry is prepared, where a failure is that entry's failure, and goes
  // once no entry has it and it is let go.
  struct KeyQueue {
    const std::string* name = nullptr;  // its name in keys_
    std::uint64_t first = kNoEntry;     // queued entries, in walk order
    std::uint64_t last = kNoEntry;
    int bound = 0;            // entries that have this key and are not finished
    bool busy = false;        // a step for this key is under way
    bool locked = false;      // its lock is held, from its lock step until it is let go
    KeyList* list = nullptr;  // the list it is in: ready_, parked_ or letGo_
    std::chrono::steady_clock::time_point idleSince{};  // in letGo_ or parked_ since then
    KeyQueue* previous = nullptr;
    KeyQueue* next = nullptr;
  };

  [[nodiscard]] Entry& At(std::uint64_t number) { return entries_[number % entries_.size()]; }
  [[nodiscard]] const Entry& At(std::uint64_t number) const {
    return entries_[number % entries_.size()];
  }
  [[nodiscard]] bool HasWork() const;
  void RunInline(PipelineItem& item);
  [[nodiscard]] bool LockInline(PipelineItem& item);
  void LetGoInline();
  [[nodiscard]] bool RunOneStep(std::unique_lock<std::mutex>& lock);
  [[nodiscard]] bool TryPublish(std::unique_lock<std::mutex>& lock);
  [[nodiscard]] bool TryLetGo(std::unique_lock<std::mutex>& lock, bool urgent);
  // With no key pressed for: the key that has had nothing written to it long enough to be let
  // go (`urgent`), or, without `urgent`, any key with nothing queued; null when none.
  [[nodiscard]] KeyQueue* IdleKey(bool urgent);
  [[nodiscard]] bool NeedsRoom() const;
  [[nodiscard]] const KeyQueue* FrontierKey() const;
  [[nodiscard]] bool TryLock(std::unique_lock<std::mutex>& lock);
  // Runs the lock step for `item`, without the lock held, first without waiting.
  [[nodiscard]] DailyLock LockKey(std::unique_lock<std::mutex>& lock, PipelineItem& item);
  // With it again: the key locked, or its first entry failed, or everything abandoned.
  void Locked(KeyQueue& key, std::uint64_t number, DailyLock result);
  [[nodiscard]] bool TryCommit(std::unique_lock<std::mutex>& lock);
  void Committed(KeyQueue& key, const std::uint64_t* batch, std::size_t count);
  [[nodiscard]] bool TryPrepare(std::unique_lock<std::mutex>& lock);
  struct PrepareBatch;
  // With the lock held: claims up to a batch of entries to prepare, each with a slot.
  void ClaimPrepares(PrepareBatch& batch);
  [[nodiscard]] bool ClaimPrepare(std::uint64_t& number);
  // Without it: prepares the claimed entries.
  void RunPrepares(const PrepareBatch& batch);
  // With it again: each prepared entry bound to its key to be committed, finished, or queued
  // again for its turn; dropped beyond a stop's end.
  void SettlePrepares(const PrepareBatch& batch);
  void Sequence();
  void AdvanceFrontier();
  [[nodiscard]] bool BindKey(Entry& entry);
  void Enqueue(KeyQueue& key, std::uint64_t number);
  [[nodiscard]] std::uint64_t Dequeue(KeyQueue& key);
  void Settle(KeyQueue& key);
  void Route(KeyQueue& key);
  void Link(KeyList& list, KeyQueue& key);
  void LinkParked(KeyQueue& key);
  void Unlink(KeyQueue& key);
  void Finished(Entry& entry);
  void DropQueuedFromEnd(KeyQueue& key);
  void AbandonLocked();
  void FreeSlot(Entry& entry);
  void WakeWorkers();
  void Work();
  void StopWorkers();
  void WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

  Steps steps_;
  std::size_t window_ = 0;
  std::size_t slotBytes_ = 0;
  std::int32_t pixels_ = 0;
  std::unique_ptr<std::byte[]> arena_;  // window_ slots; untouched until a file fills one
  std::vector<int> freeSlots_;
  std::vector<Entry> entries_;  // entry number n lives at n % size
  std::vector<std::thread> workers_;
  std::size_t lockBudget_ = 1;  // keys that may be locked at once
  // With no worker: the key of the last entry, while it is locked.
  bool inlineLocked_ = false;
  std::string inlineKey_;

  std::mutex mutex_;  // guards everything below and the entries' states
  std::condition_variable workToDo_;
  std::condition_variable published_cv_;
  std::uint64_t submitted_ = 0;  // entries handed on
  // The first entry not yet claimed for prepare, at-turn ones aside.
  std::uint64_t prepareNext_ = 0;
  std::uint64_t sequenced_ = 0;  // entries queued for their key (or finished without one)
  // Every entry before this one is finished or has its key locked: those may be committed.
  std::uint64_t frontier_ = 0;
  std::uint64_t published_ = 0;  // entries published
  bool publishing_ = false;      // a thread is publishing, up to `publishingTo_`
  std::uint64_t publishingTo_ = 0;
  bool aloneUnderWay_ = false;    // an entry to be committed on its own is queued, not finished
  std::uint64_t aloneEntry_ = 0;  // that entry, while aloneUnderWay_
  std::unordered_map<std::string, KeyQueue> keys_;
  KeyList ready_;   // locked keys whose first queued entry lies before the frontier
  KeyList parked_;  // locked keys whose queued entries all lie beyond it, by their first
  // No parked key is due to be let go before this (it may be earlier than need be).
  std::chrono::steady_clock::time_point parkedDue_ = std::chrono::steady_clock::time_point::max();
  KeyList letGo_;  // locked keys with nothing queued, to be let go, the longest idle first
  std::size_t lockedKeys_ = 0;
  int lockSteps_ = 0;  // lock steps under way
  // A lock step waits for a lock another process holds: no other key is locked meanwhile, and
  // keys with nothing to commit are let go, so that two runs never wait for each other.
  bool lockWait_ = false;
  int idleWorkers_ = 0;        // workers asleep
  int wakesUnderWay_ = 0;      // workers woken that have not taken the lock again yet
  int lookingAgain_ = 0;       // workers that let the lock go to look again before they sleep
  std::uint64_t changes_ = 0;  // steps taken or handed on: a worker looking again compares
  bool stopping_ = false;
  bool abandoned_ = false;
  std::uint64_t committedUpTo_ = 0;  // one past the last entry whose commit has begun
  // Entries from here on are dropped (Abandon).
  std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace brisel
