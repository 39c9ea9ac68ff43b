#include "walk/pipeline.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <system_error>
#include <utility>

#include "platform/processors.h"
#include "platform/stop_signal.h"
#include "record/spectrum_buffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brisel {

namespace {

// Rounds of spinning before the walk's thread sleeps while it waits for a file: some tens of
// microseconds, about the time one file takes to read. Only when a processor is left over for
// it: where the workers have every processor, a spinning walk would take time from them.
inline constexpr int PIPELINE_SPINS = 4000;
// Rounds of spinning before an idle worker sleeps: short, since a worker spinning beside the
// walk's thread would take processor time from the thread everything else waits for.
inline constexpr int PIPELINE_WORKER_SPINS = 256;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

ReadPipeline::~ReadPipeline() { Stop(); }

int ReadPipeline::Start(int threads, std::size_t window, std::int32_t detectorSize,
                        SpectrumReader reader) {
  assert(workers_.empty() && threads > 0 && window > 0 && detectorSize > 0);
  reader_ = std::move(reader);
  try {
    slots_ = std::make_unique<ReadSlot[]>(window);
    done_ = std::make_unique<std::atomic<bool>[]>(window);
    window_ = window;
    wakeBatch_ = std::max<std::size_t>(1, window / 8);
    walkerSpins_ = threads < UsableProcessorCount() ? PIPELINE_SPINS : 0;
    for (std::size_t i = 0; i < window; ++i) {
      slots_[i].spectrum = AllocateSpectrum(detectorSize);
      if (slots_[i].spectrum.empty()) {
        Stop();
        return 1;
      }
    }
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  } catch (const std::bad_alloc&) {
    Stop();
    return 1;
  } catch (const std::length_error&) {
    Stop();
    return 1;
  } catch (const std::system_error&) {
    Stop();
    return 1;
  }
  return 0;
}

void ReadPipeline::Submit(const std::string& path) {
  assert(!workers_.empty() && !Full());
  const std::size_t index = submitted_ % window_;
  // The slot was last released by this thread, so no worker touches it until it is queued.
  ReadSlot& slot = slots_[index];
  slot.path = path;
  slot.report.pieces.clear();
  slot.result = 0;
  done_[index].store(false, std::memory_order_relaxed);
  queued_.store(++submitted_, std::memory_order_seq_cst);
  // A spinning worker will take the file. A sleeping one is woken only for a batch of files,
  // not for each: waking costs the walk's thread a system call; and TakeNext wakes them all
  // before it would wait on a file that nobody reads.
  if (spinningWorkers_.load(std::memory_order_seq_cst) == 0 &&
      sleepingWorkers_.load(std::memory_order_seq_cst) > 0 &&
      submitted_ - claimed_.load(std::memory_order_seq_cst) >= wakeBatch_) {
    WakeWorkers(false);
  }
}

void ReadPipeline::WakeWorkers(bool all) {
  { const std::lock_guard<std::mutex> lock(mutex_); }
  if (all) {
    queued_cv_.notify_all();
  } else {
    queued_cv_.notify_one();
  }
}

ReadSlot& ReadPipeline::TakeNext() {
  assert(HasUntaken());
  const std::size_t index = taken_++ % window_;
  std::atomic<bool>& done = done_[index];
  if (!done.load(std::memory_order_acquire) &&
      sleepingWorkers_.load(std::memory_order_seq_cst) > 0 &&
      claimed_.load(std::memory_order_seq_cst) < submitted_) {
    WakeWorkers(true);
  }
  for (int spin = 0; spin < walkerSpins_; ++spin) {
    if (done.load(std::memory_order_acquire)) {
      return slots_[index];
    }
    CpuRelax();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  walkerSleeping_.store(true, std::memory_order_seq_cst);
  read_cv_.wait(lock, [&] { return done.load(std::memory_order_seq_cst); });
  walkerSleeping_.store(false, std::memory_order_relaxed);
  return slots_[index];
}

void ReadPipeline::Release() {
  assert(released_ < taken_);
  ++released_;
}

bool ReadPipeline::Claim(std::uint64_t& file) {
  bool spinning = false;
  const auto stopSpinning = [&] {
    if (spinning) {
      spinningWorkers_.fetch_sub(1, std::memory_order_seq_cst);
      spinning = false;
    }
  };
  for (int spin = 0;; ++spin) {
    if (stopping_.load(std::memory_order_acquire)) {
      stopSpinning();
      return false;
    }
    std::uint64_t next = claimed_.load(std::memory_order_relaxed);
    if (next < queued_.load(std::memory_order_acquire)) {
      if (claimed_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
        stopSpinning();
        file = next;
        return true;
      }
      continue;
    }
    if (spin < PIPELINE_WORKER_SPINS) {
      if (!spinning) {
        spinningWorkers_.fetch_add(1, std::memory_order_seq_cst);
        spinning = true;
      }
      CpuRelax();
      continue;
    }
    stopSpinning();
    std::unique_lock<std::mutex> lock(mutex_);
    sleepingWorkers_.fetch_add(1, std::memory_order_seq_cst);
    queued_cv_.wait(lock, [&] {
      return stopping_.load(std::memory_order_seq_cst) ||
             claimed_.load(std::memory_order_seq_cst) < queued_.load(std::memory_order_seq_cst);
    });
    sleepingWorkers_.fetch_sub(1, std::memory_order_seq_cst);
    spin = 0;
  }
}

void ReadPipeline::Work() {
  BlockStopSignalsInThisThread();
  std::uint64_t file = 0;
  while (Claim(file)) {
    const std::size_t index = file % window_;
    // The slot is this worker's alone until it is marked done: the walk's thread reads it only
    // after seeing that, and refills it only after Release.
    ReadSlot& slot = slots_[index];
    {
      const ReportCapture capture(slot.report);
      slot.result = reader_(slot.path, slot.record, slot.spectrum);
    }
    done_[index].store(true, std::memory_order_seq_cst);
    if (walkerSleeping_.load(std::memory_order_seq_cst)) {
      { const std::lock_guard<std::mutex> lock(mutex_); }
      read_cv_.notify_one();
    }
  }
}

void ReadPipeline::Stop() {
  stopping_.store(true, std::memory_order_seq_cst);
  { const std::lock_guard<std::mutex> lock(mutex_); }
  queued_cv_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
  workers_.clear();
}

}  // namespace brisel
