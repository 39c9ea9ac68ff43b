// The road every entry of a walk takes, whatever the thread count. The walk hands its entries
// on in walk order: files, and the text it prints itself (an "Enter" line, say). A file is
// prepared (read and dated) on any thread and in any order, queued for its key (its daily
// file) in walk order, and committed (appended) there, one commit at a time for one key,
// commits for different keys at once; then what was printed for each entry is published in
// walk order. With no worker thread the walk's own thread takes each entry through every step
// before it hands on the next one. Memory is bounded: at most `window` files hold a slot
// (record and spectrum, the spectrum's memory untouched until a file fills it) and at most a
// fixed number of entries wait to be published.
#pragma once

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

// One entry of the walk on its road.
struct PipelineItem {
  // Set by the walk.
  std::string path;     // the file; empty for an entry that is text only
  bool atTurn = false;  // prepared only once every earlier entry is published
  FileReport report;    // what is printed for it: the walk's text, or what its steps printed
  int failed = 0;       // 1 when the entry printed a message or failed, for the walk's result
  InputSeen input;      // what the record of converted inputs knows of the file
  // Set by the prepare step.
  bool needsTurn = false;  // not prepared: to be prepared again once it is at its turn
  bool commit = false;     // it is to be committed, to its key: the daily file `target.name`
  bool alone = false;      // committed only once every earlier entry is published, and
                           // nothing after it is committed before it is done
  SpectrumRecord* record = nullptr;  // its slot, from prepare until it is committed
  std::span<float> spectrum;
  DailyTarget target;  // where it goes; its name is the entry's key
  std::uint64_t hash = 0;
  // Set by the commit step.
  AppendOutcome outcome;
};

class ConversionPipeline {
 public:
  // The steps, given the entry and, for prepare, whether it is at its turn (every entry before
  // it published). Prepare and commit run on any thread; publish runs on one thread at a time,
  // in walk order. A step must not throw.
  struct Steps {
    std::function<void(PipelineItem& item, bool atItsTurn)> prepare;
    std::function<void(PipelineItem& item)> commit;
    std::function<void(PipelineItem& item)> publish;
  };

  explicit ConversionPipeline(Steps steps);
  ConversionPipeline(const ConversionPipeline&) = delete;
  ConversionPipeline& operator=(const ConversionPipeline&) = delete;
  // Takes every entry handed on to its end (Finish), then joins the workers.
  ~ConversionPipeline();

  // Gets the slots for up to `window` files of `pixels` values and starts `workers` threads
  // (0: the calling thread does everything), with the stop signals blocked in them. Fewer
  // slots are taken when the memory for all cannot be had. Returns 0 when all is in place; 1
  // when not even one slot can be had; 2 when the threads cannot be had (the pipeline then
  // works on the calling thread alone). Prints nothing.
  int Start(int workers, std::size_t window, std::int32_t pixels);

  // Slots and threads as started.
  [[nodiscard]] std::size_t Window() const { return window_; }
  [[nodiscard]] int Workers() const { return static_cast<int>(workers_.size()); }
  // Keys held now: those of the entries prepared and not yet committed.
  [[nodiscard]] std::size_t KeysHeld();

  // Hands `item` on, after the entries handed on before it. Waits, doing the pipeline's work
  // meanwhile, while the entries in flight fill what memory allows; with no worker, takes it
  // through every step before returning.
  void Submit(PipelineItem&& item);

  // Returns once every entry handed on has been published, doing the pipeline's work meanwhile.
  void Finish();

  // For a stop: drops the entries handed on that nothing done so far needs, so that what is
  // published and committed in the end is the beginning of what was handed on, and as little
  // as that allows: every entry up to the last one whose commit has begun is still taken to
  // its end, every later one is dropped (not prepared, committed or published; a prepare
  // under way is let finish and its result dropped). Nothing may be handed on after it.
  void Abandon();

 private:
  enum class State { kQueued, kPreparing, kPrepared, kCommitting, kFinished };
  static constexpr std::uint64_t kNoEntry = std::numeric_limits<std::uint64_t>::max();
  struct KeyQueue;
  struct Entry {
    PipelineItem item;
    State state = State::kQueued;
    int slot = -1;
    KeyQueue* key = nullptr;        // from prepare until it is finished
    std::uint64_t next = kNoEntry;  // the key's next queued entry
  };
  // The entries of one key queued for their commits, linked through the entries themselves, so
  // that queueing them takes no memory: the key is made when its first entry is prepared, where
  // a failure is that entry's failure, and goes once no entry has it.
  struct KeyQueue {
    const std::string* name = nullptr;  // its name in keys_
    std::uint64_t first = kNoEntry;     // queued entries, in walk order
    std::uint64_t last = kNoEntry;
    int bound = 0;                  // entries that have this key and are not finished
    bool busy = false;              // a commit for this key is under way or it waits in ready_
    KeyQueue* nextReady = nullptr;  // in ready_
  };

  Entry& At(std::uint64_t number) { return entries_[number % entries_.size()]; }
  const Entry& At(std::uint64_t number) const { return entries_[number % entries_.size()]; }
  bool HasWork() const;
  void RunInline(PipelineItem& item);
  bool RunOneStep(std::unique_lock<std::mutex>& lock);
  bool TryPublish(std::unique_lock<std::mutex>& lock);
  bool TryCommit(std::unique_lock<std::mutex>& lock);
  bool TryPrepare(std::unique_lock<std::mutex>& lock);
  struct PrepareBatch;
  // With the lock held: claims up to a batch of entries to prepare, each with a slot.
  void ClaimPrepares(PrepareBatch& batch);
  bool ClaimPrepare(std::uint64_t& number);
  // Without it: prepares the claimed entries.
  void RunPrepares(const PrepareBatch& batch);
  // With it again: each prepared entry bound to its key to be committed, finished, or queued
  // again for its turn; dropped beyond a stop's end.
  void SettlePrepares(const PrepareBatch& batch);
  void Sequence();
  bool BindKey(Entry& entry);
  void Enqueue(KeyQueue& key, std::uint64_t number);
  std::uint64_t Dequeue(KeyQueue& key);
  void PushReady(KeyQueue& key);
  KeyQueue* PopReady();
  void Finished(Entry& entry);
  void DropQueuedFromEnd(KeyQueue& key);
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

  std::mutex mutex_;  // guards everything below and the entries' states
  std::condition_variable workToDo_;
  std::condition_variable published_cv_;
  std::uint64_t submitted_ = 0;  // entries handed on
  std::uint64_t prepareNext_ =
      0;                         // the first entry not yet claimed for prepare, at-turn ones aside
  std::uint64_t sequenced_ = 0;  // entries queued for their key (or finished without one)
  std::uint64_t published_ = 0;  // entries published
  bool publishing_ = false;      // a thread is publishing, up to `publishingTo_`
  std::uint64_t publishingTo_ = 0;
  bool aloneUnderWay_ = false;  // an entry that goes alone is queued and not yet finished
  std::unordered_map<std::string, KeyQueue> keys_;
  KeyQueue* readyFirst_ = nullptr;  // keys with entries to commit and no commit under way
  KeyQueue* readyLast_ = nullptr;
  int idleWorkers_ = 0;        // workers asleep
  int lookingAgain_ = 0;       // workers that let the lock go to look again before they sleep
  std::uint64_t changes_ = 0;  // steps taken or handed on: a worker looking again compares
  bool stopping_ = false;
  std::uint64_t committedUpTo_ = 0;  // one past the last entry whose commit has begun
  std::uint64_t end_ =
      std::numeric_limits<std::uint64_t>::max();  // entries from here on are dropped (Abandon)
};

}  // namespace brisel
