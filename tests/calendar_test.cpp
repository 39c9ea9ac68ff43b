#include "zen/calendar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <tuple>

#include "support/test_support.h"

namespace {

using testsupport::CaptureStdout;

SpectrumDate Date(int year, int month, int day) {
  SpectrumDate date;
  date.year = static_cast<std::int16_t>(year);
  date.day = static_cast<std::int8_t>(day);
  date.month = static_cast<std::int8_t>(month);
  return date;
}

SpectrumTime Time(int hour, int minute, int second) {
  SpectrumTime time;
  time.minute = static_cast<std::uint8_t>(minute);
  time.hour = static_cast<std::uint8_t>(hour);
  time.hundredths = 0;
  time.second = static_cast<std::uint8_t>(second);
  return time;
}

double Seconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SpectrumDate date = Date(year, month, day);
  SpectrumTime time = Time(hour, minute, second);
  return ZEN_SecondsFromDate(date, time, 0);
}

// Year, day of year, month and day of the month that the inverse routines give for `seconds`.
std::tuple<int, int, int, int> Calendar(double seconds) {
  const int year = ZEN_YearFromSeconds(seconds);
  const int dayOfYear = ZEN_DayOfYearFromSeconds(seconds);
  return {year, dayOfYear, ZEN_FNCaljmon(year, dayOfYear), ZEN_FNCaljday(year, dayOfYear)};
}

TEST(CalendarWorkedValues, ConvertBothWays) {
  const struct {
    int year, month, day, hour, minute, second;
    double seconds;
    std::int64_t dayCount;
    int dayOfYear;
  } cases[] = {{1980, 1, 1, 0, 0, 0, 211182336000.0, 0, 1},
               {1980, 12, 31, 0, 0, 0, 211213872000.0, 365, 366},
               {2000, 2, 29, 12, 34, 56, 211818630896.0, 7364, 60},
               {2015, 12, 31, 23, 59, 59, 212318409599.0, 13148, 365},
               {2016, 2, 29, 0, 0, 0, 212323507200.0, 13208, 60},
               {2016, 3, 1, 0, 0, 0, 212323593600.0, 13209, 61},
               {2016, 12, 31, 23, 59, 59, 212350031999.0, 13514, 366},
               {2017, 1, 1, 0, 0, 0, 212350032000.0, 13515, 1},
               {2017, 5, 5, 12, 0, 0, 212360788800.0, 13639, 125},
               {2100, 2, 29, 0, 0, 0, 214974345600.0, 43889, 60},
               {2100, 3, 1, 0, 0, 0, 214974432000.0, 43890, 61},
               {1979, 12, 31, 23, 0, 0, 211182332400.0, -1, 365},
               {1979, 1, 1, 0, 0, 0, 211150800000.0, -365, 1},
               {1976, 2, 29, 0, 0, 0, 211061203200.0, -1402, 60},
               {1976, 1, 1, 0, 0, 0, 211056105600.0, -1461, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    SpectrumDate date = Date(c.year, c.month, c.day);
    SpectrumTime time = Time(c.hour, c.minute, c.second);
    const SpectrumDate dateBefore = date;
    const SpectrumTime timeBefore = time;
    EXPECT_EQ(ZEN_SecondsFromDate(date, time, 0), c.seconds);
    EXPECT_EQ(std::memcmp(&date, &dateBefore, sizeof date), 0);
    EXPECT_EQ(std::memcmp(&time, &timeBefore, sizeof time), 0);
    EXPECT_EQ(ZEN_DayCount(c.seconds), c.dayCount);
    EXPECT_EQ(Calendar(c.seconds), std::make_tuple(c.year, c.dayOfYear, c.month, c.day));
  }
}

TEST(CalendarWorkedValues, FieldsAreNotValidated) {
  const struct {
    const char* fault;
    double actual;
    double expected;
  } cases[] = {
      {"29 February of a common year refused", Seconds(2017, 2, 29), 212355129600.0},
      {"month 0 not counted as January", Seconds(2017, 0, 5), 212350377600.0},
      {"month 13 not counted as January", Seconds(2017, 13, 5), 212350377600.0},
      {"hour 25 not carried into the next day", Seconds(2017, 5, 5, 25), 212360835600.0},
      {"minute 90 refused", Seconds(2017, 1, 1, 0, 90), 212350032000.0 + 5400.0},
      {"day read unsigned", Seconds(2017, 1, -1), 212350032000.0 - 2 * 86400.0},
      // Month byte 200 adds no month offset, and read signed (-56) it lies before March.
      {"a month byte above 127 given a leap day", Seconds(2016, 200, 100), 212326963200.0},
      {"month 13 read as below March for the leap day", Seconds(2016, 13, 100), 212327049600.0},
      {"hundredths counted",
       [] {
         SpectrumDate date = Date(2017, 1, 1);
         SpectrumTime time = Time(0, 0, 0);
         time.hundredths = 99;
         return ZEN_SecondsFromDate(date, time, 0);
       }(),
       212350032000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(CalendarWorkedValues, FractionOfASecondStaysInItsDay) {
  EXPECT_EQ(Calendar(212350031999.9), std::make_tuple(2016, 366, 12, 31));
  EXPECT_EQ(Calendar(211182335999.5), std::make_tuple(1979, 365, 12, 31));
  EXPECT_EQ(Calendar(211182336000.0 - 86400.0 * 365 - 0.5), std::make_tuple(1978, 365, 12, 31));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// Every day from 1890 to 2410 follows the day before by exactly 86400 seconds and comes back as
// its own year, day of year, month and day: leap days, 1980, the years before it and 2100 (a
// leap year in this calendar) included.
TEST(CalendarRoundTrip, EveryDayComesBack) {
  double previous = 0.0;
  bool first = true;
  int dayOfYear = 0;
  for (int year = 1890; year <= 2410; ++year) {
    dayOfYear = 0;
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        ++dayOfYear;
        const double midnight = Seconds(year, month, day);
        if (first) {
          first = false;
        } else {
          ASSERT_EQ(midnight - previous, 86400.0) << year << "-" << month << "-" << day;
        }
        previous = midnight;
        const auto expected = std::make_tuple(year, dayOfYear, month, day);
        ASSERT_EQ(Calendar(midnight), expected) << year << "-" << month << "-" << day;
        const double lastSecond = Seconds(year, month, day, 23, 59, 59);
        ASSERT_EQ(lastSecond, midnight + 86399.0) << year << "-" << month << "-" << day;
        ASSERT_EQ(Calendar(lastSecond + 0.75), expected) << year << "-" << month << "-" << day;
      }
    }
    ASSERT_EQ(dayOfYear, year % 4 == 0 ? 366 : 365);
  }
  EXPECT_EQ(Seconds(1980, 1, 1), 211182336000.0);
}

TEST(CalendarMonthAndDay, FromDayOfYear) {
  const struct {
    const char* fault;
    int year, dayOfYear, month, day;
  } cases[] = {{"29 February of a leap year", 2016, 60, 2, 29},
               {"1 March of a common year", 2017, 60, 3, 1},
               {"1 March of a leap year", 2016, 61, 3, 1},
               {"last day of a leap year refused", 2016, 366, 12, 31},
               {"last day of a common year", 2017, 365, 12, 31},
               {"first day of the year", 2017, 1, 1, 1},
               {"last day of January", 2017, 31, 1, 31},
               {"first day of February", 2017, 32, 2, 1},
               {"2100 not a leap year", 2100, 60, 2, 29},
               {"last day of 2100 refused", 2100, 366, 12, 31},
               {"leap year before 1980", 1976, 366, 12, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    int month = -1;
    int day = -1;
    const std::string output = CaptureStdout([&] {
      month = ZEN_FNCaljmon(c.year, c.dayOfYear);
      day = ZEN_FNCaljday(c.year, c.dayOfYear);
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
}

TEST(CalendarMonthAndDay, DayOutsideTheYearPrintsItsErrorAndGivesZero) {
  const struct {
    const char* fault;
    int year, dayOfYear;
  } cases[] = {{"day 366 of a common year", 2017, 366},
               {"day 0", 2017, 0},
               {"negative day", 2016, -5},
               {"day 367 of a leap year", 2016, 367},
               {"day 366 of a common year before 1980", 1979, 366}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    int month = -1;
    const std::string monthOutput =
        CaptureStdout([&] { month = ZEN_FNCaljmon(c.year, c.dayOfYear); });
    EXPECT_EQ(monthOutput, "[Halvor] ZEN_FNCaljmon error\n");
    EXPECT_EQ(month, 0);
    int day = -1;
    const std::string dayOutput = CaptureStdout([&] { day = ZEN_FNCaljday(c.year, c.dayOfYear); });
    EXPECT_EQ(dayOutput, "[Halvor] ZEN_FNCaljday error\n");
    EXPECT_EQ(day, 0);
  }
}

// The fields `now` gives in local time, in the record layout.
std::tuple<int, int, int, int, int, int> LocalFields(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

TEST(CalendarCurrentTime, OverwritesTheRecordsWithTheLocalTimeAndConvertsThem) {
  SpectrumDate date = Date(1999, 7, 7);
  SpectrumTime time = Time(7, 7, 7);
  time.hundredths = 77;
  const std::time_t before = std::time(nullptr);
  const double seconds = ZEN_SecondsFromDate(date, time, 1);
  const std::time_t after = std::time(nullptr);

  const auto stored = std::make_tuple(static_cast<int>(date.year), static_cast<int>(date.month),
                                      static_cast<int>(date.day), static_cast<int>(time.hour),
                                      static_cast<int>(time.minute), static_cast<int>(time.second));
  bool matchesAMomentOfTheCall = false;
  for (std::time_t t = before; t <= after; ++t) {
    matchesAMomentOfTheCall = matchesAMomentOfTheCall || stored == LocalFields(t);
  }
  EXPECT_TRUE(matchesAMomentOfTheCall)
      << "stored " << std::get<0>(stored) << "-" << std::get<1>(stored) << "-"
      << std::get<2>(stored) << " " << std::get<3>(stored) << ":" << std::get<4>(stored) << ":"
      << std::get<5>(stored);
  EXPECT_EQ(time.hundredths, 77);
  SpectrumDate storedDate = date;
  SpectrumTime storedTime = time;
  EXPECT_EQ(seconds, ZEN_SecondsFromDate(storedDate, storedTime, 0));
}

}  // namespace
