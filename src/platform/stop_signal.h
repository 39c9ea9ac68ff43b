// A clean stop on the operator's signal: SIGINT, SIGTERM and SIGHUP (where the system has it)
// ask the run to stop at its next safe point instead of ending it in the middle of a write.
// A second such signal while the run is stopping ends the process at once with status
// 128 + its number. SIGXFSZ is ignored where the system has it, so a write beyond a file-size
// limit fails like any other write instead of killing the process.
#pragma once

namespace brisel {

// Installs the handlers. Call once, from main, before any file is written. A system call that
// a stop signal interrupts is taken up again (so no write to standard output is lost), except
// a wait that SetWaitsInterruptible opened.
void InstallStopHandlers();

// true: until called with false, a stop signal cuts short a blocking wait (it fails with EINTR)
// instead of the wait being taken up again. Only for waits such as a lock wait, never around a
// write. Without installed handlers, and on Windows, it does nothing.
void SetWaitsInterruptible(bool interruptible);

// Keeps the stop signals from the calling thread for the rest of its life, so that the system
// hands them to a thread that takes them: a worker thread calls it, and the signals reach the
// thread that walks, where a lock wait they must cut short takes place. Does nothing on
// Windows, where the runtime takes them on a thread of its own.
void BlockStopSignalsInThisThread();

// The number of the first stop signal received, 0 while none has come.
int StopSignal();

// "SIGINT", "SIGTERM" or "SIGHUP" for those numbers, "signal" otherwise.
const char* StopSignalName(int signal);

}  // namespace brisel
