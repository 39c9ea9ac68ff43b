#include "walk/pipeline.h"

#include <cassert>
#include <new>
#include <system_error>
#include <utility>

ReadPipeline::~ReadPipeline() { Stop(); }

int ReadPipeline::Start(int threads, std::size_t window, std::int32_t detectorSize,
                        SpectrumReader reader) {
  assert(workers_.empty() && threads > 0 && window > 0 && detectorSize > 0);
  reader_ = std::move(reader);
  try {
    slots_.resize(window);
    for (ReadSlot& slot : slots_) {
      slot.spectrum.resize(static_cast<std::size_t>(detectorSize));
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
  ReadSlot& slot = slots_[submitted_ % slots_.size()];
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.path = path;
    slot.report.pieces.clear();
    slot.result = 0;
    slot.done = false;
    queuedShared_ = ++submitted_;
  }
  queued_.notify_one();
}

ReadSlot& ReadPipeline::Oldest() {
  assert(!Empty());
  ReadSlot& slot = slots_[released_ % slots_.size()];
  std::unique_lock<std::mutex> lock(mutex_);
  read_.wait(lock, [&] { return slot.done; });
  return slot;
}

void ReadPipeline::Release() {
  assert(!Empty());
  const std::lock_guard<std::mutex> lock(mutex_);
  oldest_ = ++released_;
}

void ReadPipeline::Work() {
  for (;;) {
    std::uint64_t file = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || claimed_ < queuedShared_; });
      if (stopping_) {
        return;
      }
      file = claimed_++;
    }
    // The slot is this worker's alone until it is marked done: the walk's thread touches it
    // again only after seeing `done`, and refills it only after Release.
    ReadSlot& slot = slots_[file % slots_.size()];
    int result = 1;
    {
      const ReportCapture capture(slot.report);
      result = reader_(slot.path, slot.record, slot.spectrum);
    }
    bool oldest = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.result = result;
      slot.done = true;
      oldest = file == oldest_;
    }
    // Only the oldest file is ever waited for; a later one is found done when its turn comes.
    if (oldest) {
      read_.notify_one();
    }
  }
}

void ReadPipeline::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
  workers_.clear();
}
