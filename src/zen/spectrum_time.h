// The date and the clock time of a measurement as the record holds them (4 bytes each), the
// inputs of the time module's calendar. Plain fixed-layout images, written as they lie in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct SpectrumDate {  // date of a measurement inside SpectrumRecord
  std::int16_t year;   // full year, after WindowYear
  std::int8_t day;     // day of the month
  std::int8_t month;   // 1 to 12
};
static_assert(sizeof(SpectrumDate) == 4);
static_assert(offsetof(SpectrumDate, year) == 0);
static_assert(offsetof(SpectrumDate, day) == 2 && offsetof(SpectrumDate, month) == 3);
static_assert(std::is_trivially_copyable_v<SpectrumDate>);

struct SpectrumTime {       // clock time of the start or the end of a measurement
  std::uint8_t minute;      // 0 to 59
  std::uint8_t hour;        // 0 to 23
  std::uint8_t hundredths;  // never set by a reader, never read: always 0
  std::uint8_t second;      // 0 to 59
};
static_assert(sizeof(SpectrumTime) == 4);
static_assert(offsetof(SpectrumTime, minute) == 0 && offsetof(SpectrumTime, hour) == 1);
static_assert(offsetof(SpectrumTime, hundredths) == 2 && offsetof(SpectrumTime, second) == 3);
static_assert(std::is_trivially_copyable_v<SpectrumTime>);
