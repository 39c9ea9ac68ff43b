#include "platform/fault_harness.h"

#include <atomic>
#include <cerrno>

namespace brisel {

namespace {

// The calls of a conversion happen on several threads; the countdown is one for them all.
std::atomic<bool> armed{false};
std::atomic<FaultCalls> counting{0};
std::atomic<std::int64_t> failAt{0};
std::atomic<int> failError{0};
std::atomic<bool> persistent{false};
std::atomic<std::int64_t> counted{0};
std::atomic<std::int64_t> struck{0};
std::atomic<int> firstStruck{0};
std::atomic<std::int64_t> made[FAULT_CALL_KINDS];

constexpr const char* kCallNames[FAULT_CALL_KINDS] = {"open",     "read", "write", "close",
                                                      "truncate", "sync", "link",  "rename",
                                                      "unlink",   "lock", "mkdir"};

}  // namespace

void ArmFaults(const FaultPlan& plan) {
  armed.store(false);
  counting.store(plan.calls);
  failAt.store(plan.failAt);
  failError.store(plan.error);
  persistent.store(plan.persistent);
  counted.store(0);
  struck.store(0);
  firstStruck.store(0);
  for (auto& count : made) {
    count.store(0);
  }
  armed.store(true);
}

void DisarmFaults() { armed.store(false); }

FaultCounts FaultCountsSoFar() {
  FaultCounts counts;
  counts.counted = counted.load();
  counts.struck = struck.load();
  counts.firstStruck = static_cast<FaultCall>(firstStruck.load());
  for (int kind = 0; kind < FAULT_CALL_KINDS; ++kind) {
    counts.byCall[kind] = made[kind].load();
  }
  return counts;
}

const char* FaultCallName(FaultCall call) { return kCallNames[static_cast<int>(call)]; }

bool FaultCallNamed(std::string_view name, FaultCall& call) {
  for (int kind = 0; kind < FAULT_CALL_KINDS; ++kind) {
    if (name == kCallNames[kind]) {
      call = static_cast<FaultCall>(kind);
      return true;
    }
  }
  return false;
}

bool FaultStrikes(FaultCall call) {
  if (!armed.load(std::memory_order_relaxed)) {
    return false;
  }
  made[static_cast<int>(call)].fetch_add(1);
  if ((counting.load() & FaultCallBit(call)) == 0) {
    return false;
  }
  const std::int64_t number = counted.fetch_add(1) + 1;
  const std::int64_t at = failAt.load();
  if (at <= 0 || number < at || (number > at && !persistent.load())) {
    return false;
  }
  if (struck.fetch_add(1) == 0) {
    firstStruck.store(static_cast<int>(call));
  }
  const int error = failError.load();
  errno = error != 0 || call == FaultCall::kRead || call == FaultCall::kWrite ? error : EIO;
  return true;
}

}  // namespace brisel
