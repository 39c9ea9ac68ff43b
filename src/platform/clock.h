// The current time as the system keeps it, for the routines that can take the current date and
// time instead of a measurement's.
#pragma once

#include <ctime>

namespace brisel {

// Fills `now` with the current local date and time, in the system's time zone. Returns 0 on
// success, 1 when the time or the zone cannot be had (`now` then left as it was).
[[nodiscard]] int CurrentLocalTime(std::tm& now);

}  // namespace brisel
