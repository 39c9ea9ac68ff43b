// The three numbers of a clock text ("%d:%d:%d") as both readers scan them: a scan that stops
// early leaves the numbers it did not reach as they were, so an end time read over the start
// time's numbers keeps the start's for what it lacks.
#pragma once

#include <cstdint>

#include "zen/spectrum_time.h"

namespace brisel {

struct ClockNumbers {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Stores the low 8 bits of each number into `time`.
inline void StoreClock(const ClockNumbers& clock, SpectrumTime& time) {
  time.hour = static_cast<std::uint8_t>(clock.hour);
  time.minute = static_cast<std::uint8_t>(clock.minute);
  time.second = static_cast<std::uint8_t>(clock.second);
}

}  // namespace brisel
