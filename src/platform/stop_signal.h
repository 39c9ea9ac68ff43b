// A clean stop on the operator's signal: SIGINT, SIGTERM and SIGHUP (where the system has it)
// ask the run to stop at its next safe point instead of ending it in the middle of a write.
// A second such signal while the run is stopping ends the process at once with status
// 128 + its number. SIGXFSZ is ignored where the system has it, so a write beyond a file-size
// limit fails like any other write instead of killing the process.
#pragma once

#include <functional>

namespace brisel {

// Installs the handlers. Call once, from main, before any file is written. A system call that
// a stop signal interrupts is taken up again, so no write to standard output is lost; waits
// that a stop must cut short (a lock wait) poll StopSignal instead of blocking.
void InstallStopHandlers();

// Runs `start` with the stop signals blocked in the calling thread, then gives the thread its
// previous mask back. Threads that `start` creates begin with the signals blocked and keep
// them so, so the signals always reach a thread that takes them (the caller), never one that
// is still starting up. On Windows, where the runtime takes the signals on a thread of its
// own, `start` just runs.
void WithStopSignalsBlocked(const std::function<void()>& start);

// The number of the first stop signal received, 0 while none has come. Safe from any thread.
[[nodiscard]] int StopSignal();

// "SIGINT", "SIGTERM" or "SIGHUP" for those numbers, "signal" otherwise.
[[nodiscard]] const char* StopSignalName(int signal);

}  // namespace brisel
