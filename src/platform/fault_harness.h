// A fault harness for tests, in the manner of a test file system: a countdown over the
// platform layer's fallible file calls that fails the N-th one with a chosen errno, as a full
// disk, a bad block or a lost file server would, where no test can provoke it from outside.
// Disarmed, it neither counts nor fails anything and costs one relaxed load per call. No
// installed program arms it: only tests do, in process or through the test copies of the
// programs, which alone read a plan from the environment.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace brisel {

// The fallible file calls the platform layer makes, each counted where it is made.
enum class FaultCall : std::uint8_t {
  kOpen,      // opening a file or directory, making a temporary, duplicating a descriptor
  kRead,      // a read of a file, a step of a directory listing
  kWrite,     // a write (one system call: a gathered write counts once)
  kClose,     // the close of a file that was written to, whose result counts
  kTruncate,  // cutting or extending a file
  kSync,      // flushing a file or a directory to disk
  kLink,      // giving a file a further name
  kRename,    // renaming a file, over another or not
  kUnlink,    // removing a name
  kLock,      // one try of a lock
  kMakeDirectory,
};
inline constexpr int FAULT_CALL_KINDS = 11;

// A set of kinds of call, one bit each.
using FaultCalls = std::uint32_t;
[[nodiscard]] constexpr FaultCalls FaultCallBit(FaultCall call) {
  return FaultCalls{1} << static_cast<unsigned>(call);
}
inline constexpr FaultCalls FAULT_ALL_CALLS = (FaultCalls{1} << FAULT_CALL_KINDS) - 1;

// What the harness is to do once armed.
struct FaultPlan {
  FaultCalls calls = FAULT_ALL_CALLS;  // the kinds of call that are counted
  std::int64_t failAt = 0;             // the failAt-th counted call fails (1: the next); 0: none
  // errno of the failure; 0 makes a read or write take no byte without an error, as at the
  // end of a file that shrank or on a device that takes nothing, and any other call fail
  // with EIO
  int error = 0;
  bool persistent = false;  // every counted call after the failAt-th fails too
};

// The plan that fails the `count`-th call of kind `call` from now on with `error`.
[[nodiscard]] constexpr FaultPlan FailingCall(FaultCall call, std::int64_t count, int error) {
  return FaultPlan{FaultCallBit(call), count, error, false};
}

// What the harness saw since it was last armed.
struct FaultCounts {
  std::int64_t counted = 0;                  // calls counted (of the plan's kinds)
  std::int64_t struck = 0;                   // calls failed
  FaultCall firstStruck = FaultCall::kOpen;  // the kind of the first call failed, if any
  std::int64_t byCall[FAULT_CALL_KINDS]{};   // calls made of each kind, counted or not
};

// Arms the harness with `plan`, the counts starting from zero. Call it while no other thread
// makes file calls (before a run starts).
void ArmFaults(const FaultPlan& plan);

// Disarms the harness: no call fails or is counted any more. The counts stay readable.
void DisarmFaults();

// The counts since the harness was last armed.
[[nodiscard]] FaultCounts FaultCountsSoFar();

// The name of a kind of call as plans write it ("open", "write", "mkdir"...), and back: false
// when `name` names none.
[[nodiscard]] const char* FaultCallName(FaultCall call);
[[nodiscard]] bool FaultCallNamed(std::string_view name, FaultCall& call);

// For the platform layer's sources, right before (or, for a close, right after) the call
// `call`: true when the harness fails this call, errno then holding the plan's error. The
// caller then takes the path the system's own failure would take. False and nothing touched
// while the harness is disarmed.
[[nodiscard]] bool FaultStrikes(FaultCall call);

// What a read or write that FaultStrikes failed returns in place of the system call's count:
// -1 with the plan's errno, or 0 (no byte taken) when the plan gives none.
[[nodiscard]] inline long StruckCount() { return errno != 0 ? -1 : 0; }

}  // namespace brisel
