// Files read ahead of the walk on worker threads. The walk queues the files it meets, in its
// order; workers read and parse them, each into a slot of its own (record, spectrum, and the
// report of everything the reading printed); the walk takes the results back strictly in the
// order it queued them and does all that can be seen (printing, appending) itself; it may hold
// several taken files before it releases them, oldest first. At most `window` files are in
// flight, so memory does not grow with the number of files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_reason.h"
#include "record/record.h"

namespace brisel {

// Reads the file `path` into `record` and `spectrum`; returns 0 when both are filled, 1 after
// printing a message. Runs on a worker thread, under a ReportCapture of the file's own report.
using SpectrumReader =
    std::function<int(const std::string& path, SpectrumRecord& record, std::span<float> spectrum)>;

// One file in flight, and then its result.
struct ReadSlot {
  std::string path;             // the file, as the walk joined it
  SpectrumRecord record;        // what the reader filled
  std::vector<float> spectrum;  // `detectorSize` values
  FileReport report;            // what the reader printed, to be printed at the file's turn
  int result = 0;               // the reader's result
};

class ReadPipeline {
 public:
  // Nothing runs until Start.
  ReadPipeline() = default;
  ReadPipeline(const ReadPipeline&) = delete;
  ReadPipeline& operator=(const ReadPipeline&) = delete;
  // Discards what is still in flight (a worker finishes the file it is reading, and its result
  // is dropped) and joins the workers.
  ~ReadPipeline();

  // Allocates `window` slots of `detectorSize` spectrum values and starts `threads` workers
  // that read with `reader`. Prints nothing. Returns 0 when all is in place, 1 when the memory
  // or a thread cannot be had; the pipeline is then stopped, with no thread left running.
  int Start(int threads, std::size_t window, std::int32_t detectorSize, SpectrumReader reader);

  // True when as many files are in flight (queued, or taken and not yet released) as the
  // window holds: one must be released before the next Submit.
  bool Full() const { return submitted_ - released_ == window_; }
  // True when no file is in flight.
  bool Empty() const { return submitted_ == released_; }
  // True when a queued file has not been taken yet.
  bool HasUntaken() const { return taken_ < submitted_; }

  // Queues `path` for reading. Requires a started pipeline that is not Full.
  void Submit(const std::string& path);

  // The next file in queue order that has not been taken, once it has been read; waits for
  // that. Requires HasUntaken(). The slot stays the caller's until it is released.
  ReadSlot& TakeNext();

  // Gives the oldest taken slot back for another file. Requires a taken, unreleased slot.
  void Release();

 private:
  bool Claim(std::uint64_t& file);
  void WakeWorkers(bool all);
  void Work();
  void Stop();

  SpectrumReader reader_;
  std::size_t window_ = 0;
  std::uint64_t wakeBatch_ = 1;  // unclaimed files worth waking a sleeping worker for
  int walkerSpins_ = 0;          // rounds the walk's thread spins before it sleeps
  // Files are numbered in the order they were queued; file n lives in slot n % window.
  std::unique_ptr<ReadSlot[]> slots_;
  std::unique_ptr<std::atomic<bool>[]> done_;  // slot's fields final, set by its worker
  std::vector<std::thread> workers_;
  std::uint64_t submitted_ = 0;            // files queued so far (the walk's thread alone)
  std::uint64_t taken_ = 0;                // files taken back so far (the walk's thread alone)
  std::uint64_t released_ = 0;             // files given back so far (the walk's thread alone)
  std::atomic<std::uint64_t> queued_{0};   // submitted_, published to the workers
  std::atomic<std::uint64_t> claimed_{0};  // files a worker has taken
  std::atomic<bool> stopping_{false};
  // Waiting: a thread with nothing to do first spins a little, since a file is often only a
  // few microseconds away, then sleeps on a condition variable. Whoever hands it something
  // wakes it only when it sleeps, so the common case costs no system call.
  std::atomic<int> spinningWorkers_{0};
  std::atomic<int> sleepingWorkers_{0};
  std::atomic<bool> walkerSleeping_{false};
  std::mutex mutex_;
  std::condition_variable queued_cv_;  // a file was queued, or the pipeline stops
  std::condition_variable read_cv_;    // a file has been read
};

}  // namespace brisel
