// The calendar of the time module: JulianSeconds, seconds from the start of chronological Julian
// day 0 (1980-01-01 00:00:00 is 211182336000), in a calendar where every fourth year is a leap
// year, 2100 included. Converts record dates and times to JulianSeconds and back to a year, a
// day of the year, a month and a day of the month. Day and year counts are floored, so times
// before 1980 convert and round-trip as well.
#pragma once

#include <brisel/zen/spectrum_time.h>

#include <cstdint>

inline constexpr double ZEN_ORIGIN_SECONDS = 211182336000.0;  // 1980-01-01 00:00:00
inline constexpr double ZEN_SECONDS_PER_DAY = 86400.0;

// JulianSeconds of `date` and `time` (hundredths not used). No field is checked: out-of-range
// days, months, hours and minutes enter the sum as they are; months outside 1 to 12 count as
// January. With `useCurrentTime` non-zero, first overwrites the date and the hour, minute and
// second with the current local date and time (hundredths untouched); with 0 both are only read.
[[nodiscard]] double ZEN_SecondsFromDate(SpectrumDate& date, SpectrumTime& time,
                                         int useCurrentTime);

// Whole days from 1980-01-01 00:00:00 to the JulianSeconds value `seconds`, floored.
[[nodiscard]] std::int64_t ZEN_DayCount(const double& seconds);

// Calendar year of the JulianSeconds value `seconds`.
[[nodiscard]] int ZEN_YearFromSeconds(const double& seconds);

// Day of the year (1 to 366) of the JulianSeconds value `seconds`.
[[nodiscard]] int ZEN_DayOfYearFromSeconds(const double& seconds);

// Month (1 to 12) of day `dayOfYear` of `year`. A day of year below 1 or beyond the year's last
// day prints "[Halvor] ZEN_FNCaljmon error" and gives 0.
[[nodiscard]] int ZEN_FNCaljmon(int year, int dayOfYear);

// Day of the month (1 to 31) of day `dayOfYear` of `year`. A day of year below 1 or beyond the
// year's last day prints "[Halvor] ZEN_FNCaljday error" and gives 0.
[[nodiscard]] int ZEN_FNCaljday(int year, int dayOfYear);
