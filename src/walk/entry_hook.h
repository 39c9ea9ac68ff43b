// For tests only: a call on the walk's own thread at the moment it takes up an entry of a
// listing, for placing an event (a stop signal, say) at an exact point of the walk. Not part of
// what the library offers.
#pragma once

#include <functional>
#include <string>

namespace brisel {

// From now on, calls `hook` with the entry's path each time a walk takes up an entry of a
// listing: after it has looked for a stop signal, before anything is printed, read or queried
// for the entry. An empty function turns it off.
void SetEntryHookForTesting(std::function<void(const std::string& path)> hook);

// For the walk: calls the hook set, if any, with `path`.
void CallEntryHook(const std::string& path);

}  // namespace brisel
