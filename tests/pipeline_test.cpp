#include "walk/pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_reason.h"

using brisel::ConversionPipeline;
using brisel::PipelineItem;
using brisel::ReportCapture;
using brisel::ReportPrintf;

namespace {

// While not 0, every allocation of exactly this many bytes fails, as when memory runs out: a
// size that only the copy of one long key name takes.
std::atomic<std::size_t> failingAllocation{0};

// The blocks of the replaced operator new, out of line so that the compiler does not take the
// replaced pair for a mismatched one.
[[gnu::noinline]] void ReleaseBlock(void* block) { std::free(block); }

}  // namespace

void* operator new(std::size_t size) {
  if (size == failingAllocation.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { ReleaseBlock(block); }
void operator delete(void* block, std::size_t) noexcept { ReleaseBlock(block); }

namespace {

inline constexpr std::int32_t kPixels = 4;

using CommitStep = decltype(ConversionPipeline::Steps::commit);

// A commit step that takes the entries of each batch through `commitOne`, one after another.
CommitStep OneByOne(std::function<void(PipelineItem& item)> commitOne) {
  return [commitOne](std::span<PipelineItem* const> items) {
    for (PipelineItem* const item : items) {
      commitOne(*item);
    }
  };
}

// `item` alone through the commit step `commit`.
void CommitAlone(const CommitStep& commit, PipelineItem& item) {
  PipelineItem* const items[] = {&item};
  commit(items);
}

// The number in a path "file<N>".
int FileNumber(const std::string& path) { return std::stoi(path.substr(4)); }
std::string FileName(int number) { return "file" + std::to_string(number); }

// Everything the steps saw, in the order they saw it. Entries are numbered in the order they
// were handed on (text entries too: their text is their number).
struct Log {
  std::mutex mutex;
  std::vector<int> published;                       // entry numbers, as published
  std::map<int, int> prepares;                      // entry number: times prepared
  std::map<std::string, std::vector<int>> commits;  // key: its entries, as committed
  std::set<std::string> committing;                 // keys with a commit under way
  int overlapping = 0;  // commits of different keys seen under way together
  int slotsInUse = 0;
  int mostSlotsInUse = 0;
  std::vector<std::string> faults;  // what went wrong, said by the steps themselves
};

// Steps whose results tell the entries apart. File n goes to key "day<n % keys>", unless n % 7
// is 3: its reading "fails" and it has no key. Every step prints into the entry's report, so
// that what is published shows what each step did for it.
ConversionPipeline::Steps NumberedSteps(Log& log, int keys) {
  ConversionPipeline::Steps steps;
  steps.prepare = [&log, keys](PipelineItem& item, bool) {
    const int number = FileNumber(item.path);
    {
      const std::lock_guard<std::mutex> lock(log.mutex);
      ++log.prepares[number];
      log.mostSlotsInUse = std::max(log.mostSlotsInUse, ++log.slotsInUse);
      if (item.record->scans != 0 || item.spectrum.size() != static_cast<std::size_t>(kPixels)) {
        log.faults.push_back("slot not as given for " + item.path);
      }
    }
    const ReportCapture capture(item.report);
    ReportPrintf("read %d;", number);
    item.record->scans = number;
    for (std::size_t i = 0; i < item.spectrum.size(); ++i) {
      item.spectrum[i] = static_cast<float>(number * 10 + static_cast<int>(i));
    }
    if (number % 7 == 3) {
      const std::lock_guard<std::mutex> lock(log.mutex);
      --log.slotsInUse;  // no commit: the slot goes back now
      return;
    }
    item.target.name = "day" + std::to_string(number % keys);
    item.commit = true;
  };
  const auto commitOne = [&log](PipelineItem& item) {
    const int number = item.record->scans;
    {
      const std::lock_guard<std::mutex> lock(log.mutex);
      if (!log.committing.insert(item.target.name).second) {
        log.faults.push_back("two commits at once for " + item.target.name);
      }
      log.overlapping += log.committing.size() > 1 ? 1 : 0;
      if (item.spectrum[3] != static_cast<float>(number * 10 + 3)) {
        log.faults.push_back("spectrum of " + item.path + " changed before its commit");
      }
    }
    const ReportCapture capture(item.report);
    ReportPrintf("wrote %d to %s;", number, item.target.name.c_str());
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.commits[item.target.name].push_back(number);
    log.committing.erase(item.target.name);
    --log.slotsInUse;
  };
  steps.commit = [&log, commitOne](std::span<PipelineItem* const> items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (items[i]->target.name != items[0]->target.name ||
          items[i]->record->scans <= items[i - 1]->record->scans) {
        const std::lock_guard<std::mutex> lock(log.mutex);
        log.faults.push_back("a batch of commits mixes keys or leaves their order");
      }
    }
    for (PipelineItem* const item : items) {
      commitOne(*item);
    }
  };
  steps.publish = [&log](PipelineItem& item) {
    std::string text;
    for (const auto& piece : item.report.pieces) {
      text += piece.text;
    }
    const int number = item.path.empty() ? std::stoi(text) : FileNumber(item.path);
    std::string expected = std::to_string(number);
    if (!item.path.empty()) {
      expected = "read " + expected + ";";
      if (number % 7 != 3) {
        expected += "wrote " + std::to_string(number) + " to " + item.target.name + ";";
      }
    }
    const std::lock_guard<std::mutex> lock(log.mutex);
    if (text != expected) {
      log.faults.push_back("entry " + std::to_string(number) + " published \"" + text + "\"");
    }
    log.published.push_back(number);
  };
  return steps;
}

PipelineItem File(int number, bool atTurn = false) {
  PipelineItem item;
  item.path = FileName(number);
  item.atTurn = atTurn;
  return item;
}

PipelineItem Text(int number) {
  PipelineItem item;
  const ReportCapture capture(item.report);
  ReportPrintf("%d", number);
  return item;
}

std::vector<int> Numbers(int count) {
  std::vector<int> numbers(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    numbers[static_cast<std::size_t>(i)] = i;
  }
  return numbers;
}

TEST(ConversionPipeline, PublishesEveryEntryOnceInOrderWithWhatItsStepsDid) {
  const struct {
    const char* fault;
    int workers;
    std::size_t window;
    int keys;
  } cases[] = {
      {"no worker: every step on the calling thread", 0, 1, 3},
      {"one worker", 1, 4, 3},
      {"one slot for many workers: the last slot must go to the entry next in line", 8, 1, 3},
      {"fewer slots than workers", 8, 3, 5},
      {"one key: every commit in one line", 4, 64, 1},
      {"many keys, a window far larger than the workers", 4, 256, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Log log;
    {
      ConversionPipeline pipeline(NumberedSteps(log, c.keys));
      ASSERT_EQ(pipeline.Start(c.workers, c.window, kPixels), 0);
      for (int i = 0; i < 1500; ++i) {
        pipeline.Submit(i % 10 == 9 ? Text(i) : File(i));
      }
      pipeline.Finish();
    }
    EXPECT_EQ(log.faults, std::vector<std::string>{});
    EXPECT_EQ(log.published, Numbers(1500));
    EXPECT_LE(log.mostSlotsInUse, static_cast<int>(c.window));
    for (const auto& [number, times] : log.prepares) {
      EXPECT_EQ(times, 1) << "entry " << number;
    }
    for (const auto& [key, numbers] : log.commits) {
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << key;
    }
  }
}

TEST(ConversionPipeline, CommitsOfDifferentKeysGoOnAtOnce) {
  // Entry 0's commit (key day0) waits until entry 1's (key day1) has begun: with commits in one
  // line, or one thread for all of them, it would wait for ever.
  Log log;
  std::mutex mutex;
  std::condition_variable changed;
  bool secondBegun = false;
  bool gaveUp = false;
  ConversionPipeline::Steps steps = NumberedSteps(log, 2);
  const auto commit = steps.commit;
  steps.commit = OneByOne([&](PipelineItem& item) {
    std::unique_lock<std::mutex> lock(mutex);
    if (item.record->scans == 1) {
      secondBegun = true;
      changed.notify_all();
    } else if (item.record->scans == 0) {
      gaveUp = !changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondBegun; });
    }
    lock.unlock();
    CommitAlone(commit, item);
  });
  {
    ConversionPipeline pipeline(std::move(steps));
    ASSERT_EQ(pipeline.Start(4, 8, kPixels), 0);
    pipeline.Submit(File(0));
    pipeline.Submit(File(1));
    pipeline.Finish();
  }
  EXPECT_FALSE(gaveUp);
  EXPECT_EQ(log.published, Numbers(2));
  EXPECT_EQ(log.faults, std::vector<std::string>{});
}

TEST(ConversionPipeline, EntryAtItsTurnIsPreparedOnlyOnceEverythingBeforeIsPublished) {
  // Two ways to be at one's turn: handed on so (atTurn), or found so by the prepare step itself
  // (needsTurn), which then runs again. Either way the later entries are committed only after
  // it was prepared.
  for (const bool found : {false, true}) {
    SCOPED_TRACE(found ? "found by its prepare step" : "handed on at its turn");
    Log log;
    std::vector<std::string> faults;
    std::size_t publishedWhenPrepared = 0;
    int turnPrepares = 0;
    ConversionPipeline::Steps steps = NumberedSteps(log, 3);
    const auto prepare = steps.prepare;
    steps.prepare = [&](PipelineItem& item, bool atItsTurn) {
      if (FileNumber(item.path) == 40) {
        const std::lock_guard<std::mutex> lock(log.mutex);
        ++turnPrepares;
        if (found && !atItsTurn) {
          item.needsTurn = true;
          return;
        }
        if (!atItsTurn) {
          faults.push_back("entry 40 prepared before its turn");
        }
        publishedWhenPrepared = log.published.size();
        for (const auto& [key, numbers] : log.commits) {
          if (!numbers.empty() && numbers.back() > 40) {
            faults.push_back(key + " committed entry " + std::to_string(numbers.back()));
          }
        }
      }
      prepare(item, atItsTurn);
    };
    {
      ConversionPipeline pipeline(std::move(steps));
      ASSERT_EQ(pipeline.Start(6, 32, kPixels), 0);
      for (int i = 0; i < 200; ++i) {
        pipeline.Submit(File(i, !found && i == 40));
      }
      pipeline.Finish();
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_EQ(log.faults, std::vector<std::string>{});
    EXPECT_EQ(publishedWhenPrepared, 40u);
    EXPECT_EQ(log.published, Numbers(200));
    EXPECT_GE(turnPrepares, 1);
  }
}

TEST(ConversionPipeline, EntryThatGoesAloneIsCommittedWithNothingElseUnderWay) {
  Log log;
  std::vector<std::string> faults;
  ConversionPipeline::Steps steps = NumberedSteps(log, 4);
  const auto prepare = steps.prepare;
  const auto commit = steps.commit;
  steps.prepare = [&](PipelineItem& item, bool atItsTurn) {
    prepare(item, atItsTurn);
    item.alone = FileNumber(item.path) % 10 == 0;  // 10, 80, 150, ...: with nothing to commit
  };
  steps.commit = OneByOne([&](PipelineItem& item) {
    if (item.alone) {
      const std::lock_guard<std::mutex> lock(log.mutex);
      const int number = item.record->scans;
      if (log.published.size() != static_cast<std::size_t>(number) || !log.committing.empty()) {
        faults.push_back("entry " + std::to_string(number) + " committed beside other work");
      }
    }
    if (item.alone) {
      // Time for the workers to prepare what follows, a later entry to be committed on its own
      // among them, whose end must not let the others go before this one is done.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CommitAlone(commit, item);
    if (item.alone) {
      const std::lock_guard<std::mutex> lock(log.mutex);
      for (const auto& [key, numbers] : log.commits) {
        if (numbers.back() > item.record->scans) {
          faults.push_back("entry " + std::to_string(numbers.back()) + " committed before " +
                           std::to_string(item.record->scans) + " was done");
        }
      }
    }
  });
  {
    ConversionPipeline pipeline(std::move(steps));
    ASSERT_EQ(pipeline.Start(8, 64, kPixels), 0);
    for (int i = 0; i < 400; ++i) {
      pipeline.Submit(File(i));
    }
    pipeline.Finish();
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(log.faults, std::vector<std::string>{});
  EXPECT_EQ(log.published, Numbers(400));
}

TEST(ConversionPipeline, AbandonKeepsWhatWasPublishedAndCommittedTheBeginningOfWhatWasHandedOn) {
  // Abandoned at every moment of a run: what is published is entries 0 to some n, every entry
  // committed is among them, and every one of them that has a key was committed.
  for (int stopAfter = 0; stopAfter < 300; stopAfter += 23) {
    SCOPED_TRACE(stopAfter);
    Log log;
    {
      ConversionPipeline pipeline(NumberedSteps(log, 3));
      ASSERT_EQ(pipeline.Start(6, 16, kPixels), 0);
      for (int i = 0; i < 300; ++i) {
        pipeline.Submit(File(i));
        if (i == stopAfter) {
          break;
        }
      }
      pipeline.Abandon();
      pipeline.Finish();
    }
    EXPECT_EQ(log.faults, std::vector<std::string>{});
    EXPECT_EQ(log.published, Numbers(static_cast<int>(log.published.size())));
    std::set<int> committed;
    for (const auto& [key, numbers] : log.commits) {
      committed.insert(numbers.begin(), numbers.end());
    }
    for (const int number : committed) {
      EXPECT_LT(static_cast<std::size_t>(number), log.published.size()) << number;
    }
    for (const int number : log.published) {
      EXPECT_EQ(committed.count(number), number % 7 == 3 ? 0u : 1u) << number;
    }
  }
}

TEST(ConversionPipeline, KeysGoOnceTheirLastEntryIsCommitted) {
  // Every file its own key, as in a run over years of days: the keys held never grow beyond
  // the entries in flight and the keys that may stay locked, and none is left at the end.
  Log log;
  ConversionPipeline::Steps steps = NumberedSteps(log, 1);
  const auto prepare = steps.prepare;
  steps.prepare = [&](PipelineItem& item, bool atItsTurn) {
    prepare(item, atItsTurn);
    if (item.commit) {
      item.target.name = "day" + std::to_string(FileNumber(item.path)) + "-with-a-long-name";
    }
  };
  steps.commit = OneByOne([&](PipelineItem& item) {
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.commits[item.target.name].push_back(item.record->scans);
    --log.slotsInUse;
  });
  steps.publish = [&](PipelineItem& item) {
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.published.push_back(FileNumber(item.path));
  };
  ConversionPipeline pipeline(std::move(steps));
  ASSERT_EQ(pipeline.Start(4, 16, kPixels, 4), 0);
  std::size_t most = 0;
  for (int i = 0; i < 5000; ++i) {
    pipeline.Submit(File(i));
    most = std::max(most, pipeline.KeysHeld());
  }
  pipeline.Finish();
  EXPECT_EQ(log.published, Numbers(5000));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 2 * 16u + 4);  // the entries that may wait to be published, 4 locked
  EXPECT_EQ(pipeline.KeysHeld(), 0u);
}

TEST(ConversionPipeline, KeyThatCannotBeMadeFailsItsFileAndTheWorkersGoOn) {
  // The memory for a new key's name cannot be had: that file fails with the reason in its
  // report and is never committed, as when its reader fails; every other file goes on.
  constexpr std::size_t kLongName = 777;  // its copy takes 778 bytes, which nothing else takes
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) {
    names.push_back(i % 9 == 4 ? std::string(kLongName, static_cast<char>('a' + i % 26))
                               : "day" + std::to_string(i % 5));
  }
  Log log;
  std::map<int, std::string> reports;
  ConversionPipeline::Steps steps = NumberedSteps(log, 1);
  const auto prepare = steps.prepare;
  steps.prepare = [&](PipelineItem& item, bool atItsTurn) {
    prepare(item, atItsTurn);
    if (item.commit) {
      item.target.name = std::move(names[static_cast<std::size_t>(FileNumber(item.path))]);
    }
  };
  steps.commit = OneByOne([&](PipelineItem& item) {
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.commits[item.target.name].push_back(item.record->scans);
  });
  steps.publish = [&](PipelineItem& item) {
    std::string text;
    for (const auto& piece : item.report.pieces) {
      text += piece.text;
    }
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.published.push_back(FileNumber(item.path));
    reports[FileNumber(item.path)] = std::to_string(item.failed) + " " + text;
  };
  {
    ConversionPipeline pipeline(std::move(steps));
    ASSERT_EQ(pipeline.Start(4, 32, kPixels), 0);
    failingAllocation = kLongName + 1;
    for (int i = 0; i < 600; ++i) {
      pipeline.Submit(File(i));
    }
    pipeline.Finish();
    failingAllocation = 0;
  }
  EXPECT_EQ(log.published, Numbers(600));
  int failed = 0;
  for (const auto& [number, report] : reports) {
    SCOPED_TRACE(number);
    if (number % 9 == 4 && number % 7 != 3) {
      EXPECT_NE(report.find("1 read"), std::string::npos) << report;
      EXPECT_NE(report.find(FileName(number) + ": cannot be converted: std::bad_alloc\n"),
                std::string::npos)
          << report;
      ++failed;
    } else {
      EXPECT_EQ(report.rfind("0 read", 0), 0u) << report;
    }
  }
  EXPECT_GT(failed, 50);
  for (const auto& [key, numbers] : log.commits) {
    EXPECT_LT(key.size(), kLongName) << "a file whose key could not be made was committed";
  }
  EXPECT_EQ(log.commits.size(), 5u);
}

// What the lock and let-go steps saw: the keys locked, and every commit checked against them.
struct Locks {
  std::mutex mutex;
  std::set<std::string> locked;      // keys locked now
  std::size_t most = 0;              // keys locked at once, at most
  int lockSteps = 0;                 // lock steps under way
  bool waiting = false;              // a lock step waits for another process's lock
  std::map<int, std::string> keyOf;  // entries prepared with a key, and the key
  std::set<int> done;                // entries committed, or failed in their lock step
  std::set<int> failed;              // entries whose lock step failed
  std::vector<std::string> faults;
  std::string failFirst;     // a key whose first lock step that does not wait fails
  bool firstFailed = false;  // that step came
};

// NumberedSteps with lock and let-go steps that keep `locks`. The key of every entry in
// `busyKeys` is held by another process at its first try, for a moment; the entry numbered
// `stopAt` (of a key of its own, and not a file whose reading fails) waits and is cut by a
// stop; an entry whose number is 5 more than a multiple of 13 fails if it takes a lock step, and
// so does the first lock step of the key `locks.failFirst` (which steps an entry takes
// depends on the threads' timing: this one comes in every run).
ConversionPipeline::Steps LockedSteps(Log& log, Locks& locks, int keys,
                                      const std::set<std::string>& busyKeys, int stopAt = -1) {
  ConversionPipeline::Steps steps = NumberedSteps(log, keys);
  const auto prepare = steps.prepare;
  const auto commit = steps.commit;
  steps.prepare = [&locks, prepare, stopAt](PipelineItem& item, bool atItsTurn) {
    prepare(item, atItsTurn);
    if (item.commit && FileNumber(item.path) == stopAt) {
      item.target.name = "stop";  // a key of its own, so that it takes a lock step
    }
    if (item.commit) {
      const std::lock_guard<std::mutex> lock(locks.mutex);
      locks.keyOf[FileNumber(item.path)] = item.target.name;
    }
  };
  steps.lock = [&locks, busyKeys, stopAt](PipelineItem& item, bool wait) {
    const int number = FileNumber(item.path);
    bool failThis = false;
    {
      const std::lock_guard<std::mutex> lock(locks.mutex);
      if (locks.waiting || ++locks.lockSteps > 1) {
        locks.faults.push_back("key " + item.target.name + " locked while a lock step waits");
      }
      if (locks.locked.count(item.target.name) != 0) {
        locks.faults.push_back("key " + item.target.name + " locked twice");
      }
      locks.waiting = wait;
      failThis = !wait && item.target.name == locks.failFirst && !locks.firstFailed &&
                 busyKeys.count(item.target.name) == 0;
      locks.firstFailed = locks.firstFailed || failThis;
    }
    brisel::DailyLock result = brisel::DailyLock::kLocked;
    if (!wait && (busyKeys.count(item.target.name) != 0 || number == stopAt)) {
      result = brisel::DailyLock::kBusy;
    } else if (wait) {
      ::usleep(200);
      result = number == stopAt ? brisel::DailyLock::kStopped : brisel::DailyLock::kLocked;
    } else if (failThis || number % 13 == 5) {
      result = brisel::DailyLock::kFailed;
    }
    const std::lock_guard<std::mutex> lock(locks.mutex);
    --locks.lockSteps;
    locks.waiting = false;
    if (result == brisel::DailyLock::kLocked) {
      locks.locked.insert(item.target.name);
      locks.most = std::max(locks.most, locks.locked.size());
    } else if (result == brisel::DailyLock::kFailed) {
      locks.done.insert(number);
      locks.failed.insert(number);
    }
    return result;
  };
  steps.commit = OneByOne([&locks, commit](PipelineItem& item) {
    const int number = item.record->scans;
    {
      const std::lock_guard<std::mutex> lock(locks.mutex);
      // Every earlier entry with a key is done or has its key locked: none of them can wait for
      // another process now, which a stop would cut with this entry committed after it.
      for (const auto& [earlier, key] : locks.keyOf) {
        if (earlier >= number) {
          break;
        }
        if (locks.done.count(earlier) == 0 && locks.locked.count(key) == 0) {
          locks.faults.push_back("entry " + std::to_string(number) + " committed before the key " +
                                 "of entry " + std::to_string(earlier) + " was locked");
        }
      }
      locks.done.insert(number);
      if (locks.failed.count(number) != 0) {
        locks.faults.push_back("entry " + std::to_string(number) + " committed, its lock failed");
      }
    }
    CommitAlone(commit, item);
  });
  steps.publish = [&log](PipelineItem& item) {
    std::string text;
    for (const auto& piece : item.report.pieces) {
      text += piece.text;
    }
    const std::lock_guard<std::mutex> lock(log.mutex);
    log.published.push_back(item.path.empty() ? std::stoi(text) : FileNumber(item.path));
  };
  steps.letGo = [&locks](const std::string& key) {
    const std::lock_guard<std::mutex> lock(locks.mutex);
    if (locks.locked.erase(key) == 0) {
      locks.faults.push_back("key " + key + " let go but not locked");
    }
  };
  return steps;
}

TEST(ConversionPipeline, NoEntryIsCommittedBeforeTheKeyOfEveryEarlierEntryIsLocked) {
  const struct {
    const char* fault;
    int workers;
    std::size_t window;
    int keys;
    std::size_t lockedKeys;  // at once, at most
    std::set<std::string> busyKeys;
  } cases[] = {{"many keys, all of them may be locked", 8, 64, 16, 128, {}},
               {"fewer keys may be locked than there are", 8, 64, 16, 3, {}},
               {"one key may be locked at a time", 4, 32, 5, 1, {}},
               {"locks another process holds for a while", 6, 32, 7, 128, {"day2", "day5"}},
               {"few keys locked and waits for other processes", 6, 32, 7, 2, {"day1", "day6"}},
               {"no worker", 0, 1, 3, 128, {"day1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Log log;
    Locks locks;
    locks.failFirst = "day0";
    {
      ConversionPipeline pipeline(LockedSteps(log, locks, c.keys, c.busyKeys));
      ASSERT_EQ(pipeline.Start(c.workers, c.window, kPixels, c.lockedKeys), 0);
      for (int i = 0; i < 800; ++i) {
        pipeline.Submit(i % 10 == 9 ? Text(i) : File(i));
      }
      pipeline.Finish();
      EXPECT_EQ(locks.locked, std::set<std::string>{}) << "keys still locked after Finish";
    }
    EXPECT_EQ(locks.faults, std::vector<std::string>{});
    EXPECT_EQ(log.published, Numbers(800));
    EXPECT_LE(locks.most, std::max<std::size_t>(c.lockedKeys, 1));
    std::size_t committed = 0;
    for (const auto& [key, numbers] : log.commits) {
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << key;
      committed += numbers.size();
    }
    EXPECT_EQ(committed + locks.failed.size(), locks.keyOf.size());
    EXPECT_FALSE(locks.failed.empty()) << "no lock step failed: the case does not test it";
  }
}

TEST(ConversionPipeline, StopThatCutsALockWaitCommitsAndPublishesNothingFromThatEntryOn) {
  // Entry `stopAt` waits for a lock another process holds and a stop cuts the wait: what is
  // published is a beginning of the entries, every entry published with a key committed (its
  // lock step aside), none from `stopAt` on committed; with no worker `stopAt` itself is
  // published too (its lock step says why it was not committed), and nothing after it.
  for (const int workers : {0, 1, 4, 8}) {
    for (const int stopAt : {0, 7, 151, 152, 299}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, stop at " + std::to_string(stopAt));
      Log log;
      Locks locks;
      {
        ConversionPipeline pipeline(LockedSteps(log, locks, 9, {}, stopAt));
        ASSERT_EQ(pipeline.Start(workers, workers == 0 ? 1 : 32, kPixels, 128), 0);
        for (int i = 0; i < 300; ++i) {
          pipeline.Submit(File(i));
        }
        pipeline.Finish();
        EXPECT_EQ(locks.locked, std::set<std::string>{});
      }
      EXPECT_EQ(locks.faults, std::vector<std::string>{});
      const std::size_t published = log.published.size();
      EXPECT_EQ(log.published, Numbers(static_cast<int>(published)));
      EXPECT_LE(published, static_cast<std::size_t>(stopAt) + (workers == 0 ? 1 : 0));
      for (const auto& [key, numbers] : log.commits) {
        for (const int number : numbers) {
          EXPECT_LT(number, stopAt) << "committed after the cut wait";
          EXPECT_LT(static_cast<std::size_t>(number), published) << "committed, not published";
        }
      }
      for (const int number : log.published) {
        const bool committed = std::any_of(log.commits.begin(), log.commits.end(), [&](auto& k) {
          return std::count(k.second.begin(), k.second.end(), number) == 1;
        });
        EXPECT_EQ(committed, number % 7 != 3 && locks.failed.count(number) == 0 && number != stopAt)
            << number;
      }
    }
  }
}

TEST(ConversionPipeline, KeyWaitingForAHeldUpFrontierIsLetGo) {
  // Entries 0 and 2 go to "day-a", entry 1 to "day-b", whose lock step is slow (an open over a
  // slow network file system, say) though no other process holds it. Once entry 0 is committed
  // "day-a" has nothing to write until the frontier passes entry 1: it must not stay locked,
  // for a reader of that day would wait for the other day's lock step. That step lasts until
  // "day-a" is let go, or 10 s.
  std::mutex mutex;
  std::condition_variable changed;
  bool secondPrepared = false;
  bool letGoWhileHeldUp = false;
  std::vector<std::string> commits;
  ConversionPipeline::Steps steps;
  steps.prepare = [&](PipelineItem& item, bool) {
    const int number = FileNumber(item.path);
    item.target.name = number == 1 ? "day-b" : "day-a";
    item.commit = true;
    item.record->scans = number;
    if (number == 2) {
      const std::lock_guard<std::mutex> lock(mutex);
      secondPrepared = true;
      changed.notify_all();
    }
  };
  steps.lock = [&](PipelineItem& item, bool) {
    std::unique_lock<std::mutex> lock(mutex);
    if (item.target.name == "day-b") {
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return letGoWhileHeldUp; });
    }
    return brisel::DailyLock::kLocked;
  };
  steps.commit = OneByOne([&](PipelineItem& item) {
    std::unique_lock<std::mutex> lock(mutex);
    // Entry 2 is queued for "day-a" by the time entry 0's commit is done (most likely: it is
    // prepared, and queued a moment later), so that "day-a" has an entry beyond the frontier.
    if (item.record->scans == 0) {
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return secondPrepared; });
      lock.unlock();
      ::usleep(20000);
      lock.lock();
    }
    commits.push_back(item.target.name + " " + std::to_string(item.record->scans));
  });
  steps.letGo = [&](const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (key == "day-a" && commits.size() == 1) {
      letGoWhileHeldUp = true;
      changed.notify_all();
    }
  };
  steps.publish = [](PipelineItem&) {};
  ConversionPipeline pipeline(std::move(steps));
  ASSERT_EQ(pipeline.Start(4, 8, kPixels), 0);
  for (int i = 0; i < 3; ++i) {
    pipeline.Submit(File(i));
  }
  pipeline.Finish();
  EXPECT_TRUE(letGoWhileHeldUp) << "day-a stayed locked while day-b's lock step went on";
  // Each key's entries in their order; the two keys' commits may go on at once.
  EXPECT_EQ(std::count(commits.begin(), commits.end(), "day-b 1"), 1);
  commits.erase(std::remove(commits.begin(), commits.end(), "day-b 1"), commits.end());
  EXPECT_EQ(commits, (std::vector<std::string>{"day-a 0", "day-a 2"}));
}

// Resident memory of this process, in bytes.
std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  std::int64_t resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(ConversionPipeline, SlotsAreNotTouchedBeforeAFileFillsThem) {
  // 256 slots of 4 million values each are a gigabyte, of which one file of 4 pixels uses a
  // page: taking them must cost no memory until a file fills one.
  Log log;
  ConversionPipeline::Steps steps = NumberedSteps(log, 1);
  steps.prepare = [](PipelineItem& item, bool) {
    item.spectrum[0] = 1.0f;
    item.commit = false;
  };
  const std::int64_t before = ResidentBytes();
  ConversionPipeline pipeline(std::move(steps));
  ASSERT_EQ(pipeline.Start(2, 256, 1 << 22), 0);
  ASSERT_EQ(pipeline.Window(), 256u);
  for (int i = 0; i < 20; ++i) {
    pipeline.Submit(File(i));
  }
  pipeline.Finish();
  EXPECT_LT(ResidentBytes() - before, std::int64_t{64} << 20);
}

}  // namespace
