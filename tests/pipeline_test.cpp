#include "walk/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system_reason.h"
#include "support/test_support.h"

using brisel::PrintOperatorNote;
using brisel::ReadPipeline;
using brisel::ReadSlot;
using brisel::ReportPrintf;
using brisel::SpectrumReader;

namespace {

using testsupport::CaptureStderr;
using testsupport::CaptureStdout;

inline constexpr std::int32_t kPixels = 4;

// The number in a path "file<N>".
int FileNumber(const std::string& path) { return std::stoi(path.substr(4)); }
std::string FileName(int number) { return "file" + std::to_string(number); }

// A reader whose results tell the files apart: the record and the spectrum carry the file's
// number, odd files fail with a message without a line end, every file prints on both streams.
// The work it does varies from file to file, so that workers finish out of order.
int NumberedRead(const std::string& path, SpectrumRecord& record, std::span<float> spectrum) {
  const int number = FileNumber(path);
  record = SpectrumRecord{};
  record.scans = number;
  std::snprintf(record.fileName, sizeof record.fileName, "%s", path.c_str());
  volatile unsigned spin = 0;
  for (int i = 0; i < (number * 7919) % 5000; ++i) {
    spin = spin + static_cast<unsigned>(i);
  }
  for (std::size_t i = 0; i < spectrum.size(); ++i) {
    spectrum[i] = static_cast<float>(number * 10 + static_cast<int>(i));
  }
  ReportPrintf("read %s\n", path.c_str());
  if (number % 2 == 1) {
    PrintOperatorNote(path + ": odd");
    ReportPrintf("[Tarvik] Can not read the header of file %s", path.c_str());
    return 1;
  }
  return 0;
}

// Queues `count` files, taking results back whenever the window is full and at the end, and
// checks each against what NumberedRead gives for it, in queue order.
void RunNumbered(int threads, std::size_t window, int count) {
  ReadPipeline pipeline;
  ASSERT_EQ(pipeline.Start(threads, window, kPixels, NumberedRead), 0);
  int next = 0;
  const auto takeOldest = [&] {
    const ReadSlot& slot = pipeline.TakeNext();
    ASSERT_EQ(slot.path, FileName(next));
    EXPECT_EQ(slot.record.scans, next);
    EXPECT_STREQ(slot.record.fileName, slot.path.c_str());
    ASSERT_EQ(slot.spectrum.size(), static_cast<std::size_t>(kPixels));
    EXPECT_EQ(slot.spectrum[3], static_cast<float>(next * 10 + 3));
    EXPECT_EQ(slot.result, next % 2);
    const std::size_t pieces = next % 2 == 1 ? 3 : 1;
    ASSERT_EQ(slot.report.pieces.size(), pieces);
    EXPECT_EQ(slot.report.pieces[0].text, "read " + slot.path + "\n");
    if (pieces == 3) {
      EXPECT_EQ(slot.report.pieces[1].stream, 2);
      EXPECT_EQ(slot.report.pieces[1].text, "Brisel_Converter: " + slot.path + ": odd\n");
      EXPECT_EQ(slot.report.pieces[2].text,
                "[Tarvik] Can not read the header of file " + slot.path);
    }
    pipeline.Release();
    ++next;
  };
  for (int i = 0; i < count; ++i) {
    while (pipeline.Full()) {
      takeOldest();
    }
    pipeline.Submit(FileName(i));
  }
  while (!pipeline.Empty()) {
    takeOldest();
  }
  EXPECT_EQ(next, count);
}

TEST(ReadPipeline, GivesEachFileItsOwnResultInQueueOrderAndPrintsNothingItself) {
  const struct {
    const char* fault;
    int threads;
    std::size_t window;
  } cases[] = {{"one worker", 1, 4},
               {"window of one: every file waits for the one before", 4, 1},
               {"more workers than the window", 8, 3},
               {"window far larger than the workers", 2, 64},
               {"many workers, window of four per worker", 8, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string errors;
    const std::string output = CaptureStdout(
        [&] { errors = CaptureStderr([&] { RunNumbered(c.threads, c.window, 1000); }); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "");
  }
}

TEST(ReadPipeline, FilesQueuedOneAtATimeAreReadThoughFewerThanWakeAWorker) {
  // Workers that went to sleep are woken for a batch of files; a walk that queues one file and
  // waits for it (a directory of one file, the last file before a directory) must still get it.
  ReadPipeline pipeline;
  ASSERT_EQ(pipeline.Start(4, 64, kPixels, NumberedRead), 0);
  for (int i = 0; i < 300; ++i) {
    pipeline.Submit(FileName(i));
    if (i % 3 == 2) {
      pipeline.Submit(FileName(++i));
      EXPECT_EQ(pipeline.TakeNext().record.scans, i - 1);
      pipeline.Release();
    }
    EXPECT_EQ(pipeline.TakeNext().record.scans, i);
    pipeline.Release();
    EXPECT_TRUE(pipeline.Empty());
  }
}

TEST(ReadPipeline, KeepsTheOrderWhenTheOldestFileIsReadLast) {
  // File 0 is held back until every other file of the window has been read; Oldest must still
  // give file 0 first, and only once it is read.
  constexpr std::size_t kWindow = 6;
  std::mutex mutex;
  std::condition_variable changed;
  int othersRead = 0;
  std::vector<int> finished;
  const SpectrumReader reader = [&](const std::string& path, SpectrumRecord& record,
                                    std::span<float>) {
    const int number = FileNumber(path);
    std::unique_lock<std::mutex> lock(mutex);
    if (number == 0) {
      changed.wait(lock, [&] { return othersRead == static_cast<int>(kWindow) - 1; });
    } else {
      ++othersRead;
      changed.notify_all();
    }
    record.scans = number;
    finished.push_back(number);
    return 0;
  };
  ReadPipeline pipeline;
  ASSERT_EQ(pipeline.Start(3, kWindow, kPixels, reader), 0);
  for (std::size_t i = 0; i < kWindow; ++i) {
    pipeline.Submit(FileName(static_cast<int>(i)));
  }
  EXPECT_TRUE(pipeline.Full());
  for (std::size_t i = 0; i < kWindow; ++i) {
    EXPECT_EQ(pipeline.TakeNext().record.scans, static_cast<int>(i));
    pipeline.Release();
  }
  EXPECT_TRUE(pipeline.Empty());
  const std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(finished.size(), kWindow);
  EXPECT_EQ(finished.back(), 0);
}

TEST(ReadPipeline, SlotsHeldAfterTakingKeepTheirResultsWhileLaterFilesAreRead) {
  // The walk holds several taken files (a run of entries for one write) while the window moves
  // on: a new file may only go into the slot released, never into one still held.
  ReadPipeline pipeline;
  ASSERT_EQ(pipeline.Start(2, 4, kPixels, NumberedRead), 0);
  for (int i = 0; i < 4; ++i) {
    pipeline.Submit(FileName(i * 2));
  }
  EXPECT_TRUE(pipeline.Full());
  std::vector<const ReadSlot*> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(&pipeline.TakeNext());
  }
  EXPECT_TRUE(pipeline.Full());
  pipeline.Release();
  EXPECT_FALSE(pipeline.Full());
  pipeline.Submit(FileName(8));
  EXPECT_TRUE(pipeline.Full());
  const ReadSlot& third = pipeline.TakeNext();
  const ReadSlot& fourth = pipeline.TakeNext();
  EXPECT_FALSE(pipeline.HasUntaken());
  EXPECT_EQ(third.record.scans, 6);
  EXPECT_EQ(fourth.record.scans, 8);
  EXPECT_EQ(fourth.spectrum[1], 81.0f);
  EXPECT_EQ(held[1]->record.scans, 2);
  EXPECT_EQ(held[1]->spectrum[1], 21.0f);
  EXPECT_EQ(held[2]->record.scans, 4);
  EXPECT_EQ(held[2]->path, FileName(4));
  for (int i = 0; i < 4; ++i) {
    pipeline.Release();
  }
  EXPECT_TRUE(pipeline.Empty());
}

TEST(ReadPipeline, ReadsEveryFileOnceAndNeverMoreThanTheWindowAhead) {
  constexpr std::size_t kWindow = 8;
  constexpr int kFiles = 3000;
  std::atomic<int> released{0};
  std::atomic<int> furthestAhead{0};
  std::mutex mutex;
  std::map<std::string, int> reads;
  const SpectrumReader reader = [&](const std::string& path, SpectrumRecord&, std::span<float>) {
    const int ahead = FileNumber(path) - released.load() + 1;
    int seen = furthestAhead.load();
    while (ahead > seen && !furthestAhead.compare_exchange_weak(seen, ahead)) {
    }
    const std::lock_guard<std::mutex> lock(mutex);
    ++reads[path];
    return 0;
  };
  ReadPipeline pipeline;
  ASSERT_EQ(pipeline.Start(6, kWindow, kPixels, reader), 0);
  for (int i = 0; i < kFiles; ++i) {
    while (pipeline.Full()) {
      pipeline.TakeNext();
      pipeline.Release();
      ++released;
    }
    pipeline.Submit(FileName(i));
  }
  while (!pipeline.Empty()) {
    pipeline.TakeNext();
    pipeline.Release();
    ++released;
  }
  EXPECT_LE(furthestAhead.load(), static_cast<int>(kWindow));
  EXPECT_EQ(reads.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [path, count] : reads) {
    EXPECT_EQ(count, 1) << path;
  }
}

TEST(ReadPipeline, StoppingWithFilesInFlightLeavesNoReaderRunning) {
  // Files still queued when the pipeline goes are dropped: the ones being read are finished,
  // none is started afterwards, and none is read twice.
  std::atomic<int> reading{0};
  std::atomic<int> started{0};
  std::atomic<bool> gone{false};
  std::atomic<bool> readAfterStop{false};
  const SpectrumReader reader = [&](const std::string&, SpectrumRecord&, std::span<float>) {
    ++reading;
    ++started;
    if (gone.load()) {
      readAfterStop = true;
    }
    volatile unsigned spin = 0;
    for (int i = 0; i < 20000; ++i) {
      spin = spin + static_cast<unsigned>(i);
    }
    --reading;
    return 0;
  };
  for (int round = 0; round < 20; ++round) {
    {
      ReadPipeline pipeline;
      ASSERT_EQ(pipeline.Start(4, 16, kPixels, reader), 0);
      for (int i = 0; i < 16; ++i) {
        pipeline.Submit(FileName(i));
      }
      pipeline.TakeNext();
    }
    gone = true;
    EXPECT_EQ(reading.load(), 0);
    EXPECT_FALSE(readAfterStop.load());
    EXPECT_LE(started.load(), 16 * (round + 1));
    gone = false;
  }
}

}  // namespace
