#include "zen/calendar.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/system_reason.h"

using brisel::CurrentLocalTime;
using brisel::ReportPuts;

namespace {

// Days before each month of a common year; 365 is the year's length and 9999 ends the search.
constexpr int kCumulativeDays[14] = {0,   31,  59,  90,  120, 151, 181,
                                     212, 243, 273, 304, 334, 365, 9999};

bool IsLeapYear(int year) { return (year & 3) == 0; }

// Month search shared by the two routines: the index of the first table entry whose threshold
// is not below the day of year. 0 when the day lies outside the year.
int FindMonth(int year, int dayOfYear) {
  const int limit = IsLeapYear(year) ? 366 : 365;
  if (dayOfYear > limit || dayOfYear <= 0) {
    return 0;
  }
  int index = 0;
  while (dayOfYear > kCumulativeDays[index] + (IsLeapYear(year) && index >= 2 ? 1 : 0)) {
    ++index;
  }
  return index;
}

void StoreCurrentTime(SpectrumDate& date, SpectrumTime& time) {
  std::tm local{};
  char text[20] = {};
  if (CurrentLocalTime(local) != 0 ||
      std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local) == 0) {
    return;
  }
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text, "%2d/%2d/%4d %2d:%2d:%2d", &day, &month, &year, &hour, &minute, &second) !=
      6) {
    return;
  }
  date.year = static_cast<std::int16_t>(static_cast<std::uint16_t>(year));
  date.month = static_cast<std::int8_t>(static_cast<std::uint8_t>(month));
  date.day = static_cast<std::int8_t>(static_cast<std::uint8_t>(day));
  time.hour = static_cast<std::uint8_t>(hour);
  time.minute = static_cast<std::uint8_t>(minute);
  time.second = static_cast<std::uint8_t>(second);
}

}  // namespace

double ZEN_SecondsFromDate(SpectrumDate& date, SpectrumTime& time, int useCurrentTime) {
  if (useCurrentTime != 0) {
    StoreCurrentTime(date, time);
  }
  const auto month = static_cast<std::uint8_t>(date.month);
  std::int64_t dayInYear = date.day;
  if (month >= 2 && month <= 12) {
    dayInYear += kCumulativeDays[month - 1];
  }
  if (IsLeapYear(date.year) && dayInYear >= 60 && date.month >= 3) {
    ++dayInYear;
  }
  const std::int64_t k = static_cast<std::int64_t>(date.year) - 1980;
  // Floored rather than truncated, so that years before 1980 count their leap days too; from
  // 1977 on both give the same.
  const auto leapDays = static_cast<std::int64_t>(std::floor(static_cast<double>(k + 3) * 0.25));
  return static_cast<double>(k) * 31536000.0 + ZEN_ORIGIN_SECONDS +
         static_cast<double>(leapDays) * ZEN_SECONDS_PER_DAY +
         static_cast<double>(dayInYear - 1) * ZEN_SECONDS_PER_DAY + time.hour * 3600.0 +
         time.minute * 60.0 + time.second;
}

std::int64_t ZEN_DayCount(const double& seconds) {
  return static_cast<std::int64_t>(
      std::floor((seconds - ZEN_ORIGIN_SECONDS) / ZEN_SECONDS_PER_DAY));
}

int ZEN_YearFromSeconds(const double& seconds) {
  const double years = std::floor(static_cast<double>(ZEN_DayCount(seconds)) / 365.25);
  return 1980 + static_cast<int>(years);
}

int ZEN_DayOfYearFromSeconds(const double& seconds) {
  const std::int64_t days = ZEN_DayCount(seconds);
  const auto years = static_cast<std::int64_t>(std::floor(static_cast<double>(days) / 365.25));
  const auto leapTerm = static_cast<std::int64_t>(std::floor(static_cast<double>(years - 1) / 4.0));
  return static_cast<int>(days - 365 * years - leapTerm);
}

int ZEN_FNCaljmon(int year, int dayOfYear) {
  const int month = FindMonth(year, dayOfYear);
  if (month == 0) {
    ReportPuts("[Halvor] ZEN_FNCaljmon error");
  }
  return month;
}

int ZEN_FNCaljday(int year, int dayOfYear) {
  const int month = FindMonth(year, dayOfYear);
  if (month == 0) {
    ReportPuts("[Halvor] ZEN_FNCaljday error");
    return 0;
  }
  const int before = kCumulativeDays[month - 1] + (IsLeapYear(year) && month - 1 >= 2 ? 1 : 0);
  return dayOfYear - before;
}
