// For tests only: a write that fails on request, for the failures no test can provoke from
// outside (a full disk in the middle of an append). Not part of what the library offers.
#pragma once

namespace brisel {

// Makes the `count`-th WriteAt from now on fail (1 is the next one) as a full disk would,
// writing nothing and leaving ENOSPC in errno; 0 turns the hook off.
void FailWriteForTesting(int count);

// For the platform's own writes: true when FailWriteForTesting asked for this write to fail
// (it then counts as done, and errno is ENOSPC).
bool TakeInjectedWriteFailure();

}  // namespace brisel
