/*
 * Checks how a record's date and clock times become UTC seconds, and how those give the Sun's
 * position. TimesOf applies a parsed UtcOffset and yields no value for an invalid date-time;
 * SolarAnglesAt then works from the middle of the resulting start and end. Expected values come
 * from written-out times or from the ZEN functions, so the conversions are held to that module's
 * day numbers and sign of longitude.
 */
#include "inspect/common/entry_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zen/zen.h"

namespace brisel {
namespace {

// Dates are written year, day, month, and times begin with the minute, then the hour, with the
// second last: {2017, 31, 12} with {59, 23, 0, 50} is 31 December, 23:59:50. Fields not set here
// stay zero.
SpectrumRecord Measurement(SpectrumDate date, SpectrumTime start, SpectrumTime end, float longitude,
                           float latitude) {
  SpectrumRecord record{};
  record.date = date;
  record.startTime = start;
  record.endTime = end;
  record.longitude = longitude;
  record.latitude = latitude;
  return record;
}

UtcOffset Offset(const char* text) {
  UtcOffset offset;
  EXPECT_EQ(ParseUtcOffset(text, offset), 0) << text;
  return offset;
}

TEST(EntryTime, DayNumbersAgreeWithTheTimeModule) {
  const struct {
    SpectrumDate date;
    SpectrumTime time;
  } cases[] = {{{1980, 1, 1}, {0, 0, 0, 0}},
               {{2017, 5, 5}, {30, 11, 0, 15}},
               {{2000, 29, 2}, {59, 23, 0, 59}},
               {{1969, 31, 12}, {0, 12, 0, 0}}};
  for (const auto& c : cases) {
    // The cases are const, so the module gets modifiable copies, while the record is built from
    // the case itself.
    SpectrumDate date = c.date;
    SpectrumTime time = c.time;
    const SpectrumRecord record = Measurement(c.date, c.time, c.time, 0, 0);
    const double zen = ZEN_DayNumberFromSeconds(ZEN_SecondsFromDate(date, time, 0));
    const auto times = TimesOf(record, UtcOffset());
    ASSERT_TRUE(times.has_value());
    // The tolerance of 1e-9 day is about 0.09 milliseconds, so a difference of a single second
    // fails.
    EXPECT_NEAR(DayNumberOfSeconds(static_cast<double>(times->start)), zen, 1e-9) << c.date.year;
  }
}

TEST(EntryTime, TimesInUtcUnderTheOffsetAndAnEndBeforeTheStartOnTheNextDay) {
  const struct {
    const char* fault;
    SpectrumDate date;
    SpectrumTime start, end;
    const char* offset;
    const char* isoStart;
    const char* isoEnd;
  } cases[] = {
      {"same day",
       {2017, 5, 5},
       {0, 6, 0, 0},
       {1, 6, 0, 30},
       "+00:00",
       "2017-05-05T06:00:00",
       "2017-05-05T06:01:30"},
      {"over midnight",
       {2017, 31, 12},
       {59, 23, 0, 50},
       {0, 0, 0, 20},
       "+00:00",
       "2017-12-31T23:59:50",
       "2018-01-01T00:00:20"},
      {"over the leap day",
       {2016, 28, 2},
       {59, 23, 0, 0},
       {1, 0, 0, 0},
       "+00:00",
       "2016-02-28T23:59:00",
       "2016-02-29T00:01:00"},
      {"a clock ahead of UTC moves back over the date",
       {2017, 1, 1},
       {30, 0, 0, 0},
       {40, 0, 0, 0},
       "+01:00",
       "2016-12-31T23:30:00",
       "2016-12-31T23:40:00"},
      {"a clock behind UTC, with minutes",
       {2017, 5, 5},
       {0, 22, 0, 0},
       {0, 23, 0, 0},
       "-05:30",
       "2017-05-06T03:30:00",
       "2017-05-06T04:30:00"},
      {"before 1970",
       {1969, 31, 12},
       {0, 12, 0, 0},
       {0, 12, 0, 1},
       "+00:00",
       "1969-12-31T12:00:00",
       "1969-12-31T12:00:01"},
  };
  // An end earlier on the clock than the start belongs to the next day: 23:59:50 to 00:00:20 lasts
  // 30 seconds. UTC is the clock time minus the offset, so 22:00 at -05:30 becomes 03:30 on the
  // following day.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const SpectrumRecord record = Measurement(c.date, c.start, c.end, 0, 0);
    const auto times = TimesOf(record, Offset(c.offset));
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(IsoText(times->start), c.isoStart);
    EXPECT_EQ(IsoText(times->end), c.isoEnd);
    EXPECT_GT(times->end, times->start);
  }
  // Zero is a valid start, which is why a missing time is shown by an empty optional and not by 0.
  const auto epoch =
      TimesOf(Measurement({1970, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}, 0, 0), UtcOffset());
  ASSERT_TRUE(epoch.has_value());
  EXPECT_EQ(epoch->start, 0);
  EXPECT_EQ(epoch->end, 1);
}

TEST(EntryTime, ARecordThatIsNoCalendarDateTimeHasNoTimes) {
  const struct {
    const char* fault;
    SpectrumDate date;
    SpectrumTime start, end;
  } cases[] = {
      {"month 0", {2017, 5, 0}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"month 13", {2017, 5, 13}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"day 0", {2017, 0, 5}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"the 31st of April", {2017, 31, 4}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"the 29th of February of a common year", {2017, 29, 2}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"2100 is no leap year", {2100, 29, 2}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"hour 24", {2017, 5, 5}, {0, 24, 0, 0}, {0, 6, 0, 0}},
      {"minute 60 of the end", {2017, 5, 5}, {0, 6, 0, 0}, {60, 6, 0, 0}},
      {"second 255", {2017, 5, 5}, {0, 6, 0, 255}, {0, 6, 0, 0}},
      {"a negative day", {2017, -3, 5}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"the year before the first a daily file may begin with",
       {1899, 31, 12},
       {59, 23, 0, 59},
       {59, 23, 0, 59}},
      {"the year after the last", {2201, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"a year whose next day no calendar type holds",
       {32767, 31, 12},
       {59, 23, 0, 59},
       {0, 0, 0, 0}},
      {"the lowest year", {-32768, 1, 1}, {0, 6, 0, 0}, {0, 6, 0, 0}},
      {"the year 1, before the Gregorian calendar", {1, 1, 1}, {0, 6, 0, 0}, {0, 6, 0, 0}},
  };
  // Start and end are both checked, so a bad minute in the end alone leaves the record without
  // times. The year must lie in 1900 to 2200 as recorded, before the offset is applied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_FALSE(TimesOf(Measurement(c.date, c.start, c.end, 0, 0), UtcOffset()).has_value());
  }
  EXPECT_TRUE(TimesOf(Measurement({2016, 29, 2}, {0, 6, 0, 0}, {0, 6, 0, 0}, 0, 0), UtcOffset())
                  .has_value())
      << "a leap day";
  // The first and the last moment of the years taken, moved out of them by the offset.
  const auto first =
      TimesOf(Measurement({1900, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0), Offset("+01:00"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(IsoText(first->start), "1899-12-31T23:00:00");
  // The end, 00:00:01, rolls over to 1 January 2201 and is still accepted, because the limit on
  // years applies to the recorded date. Adding 23:59 then gives 23:59:01 on that day.
  const auto last =
      TimesOf(Measurement({2200, 31, 12}, {59, 23, 0, 59}, {0, 0, 0, 1}, 0, 0), Offset("-23:59"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(IsoText(last->start), "2201-01-01T23:58:59");
  EXPECT_EQ(IsoText(last->end), "2201-01-01T23:59:01");
}

TEST(EntryTime, UtcOffsetsAreSignedHoursAndMinutes) {
  const struct {
    const char* text;
    bool valid;
    int seconds;
  } cases[] = {{"+00:00", true, 0},      {"-00:00", true, 0},     {"+01:00", true, 3600},
               {"-05:30", true, -19800}, {"+23:59", true, 86340}, {"+24:00", false, 0},
               {"+01:60", false, 0},     {"01:00", false, 0},     {"+1:00", false, 0},
               {"+01:00:00", false, 0},  {"+0100", false, 0},     {"", false, 0},
               {"+0a:00", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UtcOffset offset;
    // The 7 is a marker that no case yields, so a refused text that overwrote the offset, even
    // with 0, would show.
    offset.seconds = 7;
    EXPECT_EQ(ParseUtcOffset(c.text, offset), c.valid ? 0 : 1);
    EXPECT_EQ(offset.seconds, c.valid ? c.seconds : 7) << "unchanged when refused";
    if (c.valid) {
      EXPECT_EQ(offset.text, c.text);
    }
  }
}

TEST(EntryTime, IsoDateTimesInUtcAsTheSelectionTakesThem) {
  const struct {
    const char* text;
    bool valid;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01", true, 0},
      {"2017-05-05", true, 1493942400},
      {"2017-05-05T06:30", true, 1493965800},
      {"2017-05-05 06:30:15", true, 1493965815},
      {"2017-05-05T06:30:15Z", true, 1493965815},
      {"2017-05-05Z", true, 1493942400},
      {"2016-02-29T23:59:59", true, 1456790399},
      {"2017-02-29", false, 0},
      {"2017-5-5", false, 0},
      {"2017-05-05T6:30", false, 0},
      {"2017-05-05T06", false, 0},
      {"2017-05-05T06:30:1", false, 0},
      {"2017-05-05T24:00", false, 0},
      {"2017-05-05T06:30:15+01:00", false, 0},
      {"2017-05-05x06:30", false, 0},
      {"", false, 0},
  };
  // A date alone means midnight, and 06:30 adds 23400 seconds to it. A trailing Z is optional,
  // while a numeric offset is refused, since these times are in UTC already. A refused text leaves
  // the -1 in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t seconds = -1;
    EXPECT_EQ(ParseIsoDateTime(c.text, seconds), c.valid ? 0 : 1);
    EXPECT_EQ(seconds, c.valid ? c.seconds : -1);
  }
  std::int64_t seconds = 0;
  ASSERT_EQ(ParseIsoDateTime("2017-05-05T06:30:15", seconds), 0);
  EXPECT_EQ(IsoText(seconds), "2017-05-05T06:30:15");
}

TEST(EntryTime, SolarAnglesAreTheModulesAtTheMiddleOfTheMeasurement) {
  // The worked values of the solar module: DayNumber 42494.5 (2017-05-05 12:00) and 42494.25.
  const auto at = [](const SpectrumRecord& record) { return *TimesOf(record, UtcOffset()); };
  // Halfway between 11:59:30 and 12:00:30 is 12:00, hence the .5 in the day number. At longitude 0
  // the sense makes no difference, so these two checks can use either one.
  const SpectrumRecord noon = Measurement({2017, 5, 5}, {59, 11, 0, 30}, {0, 12, 0, 30}, 0, 50);
  EXPECT_NEAR(SolarAnglesAt(noon, at(noon), LongitudeSense::kEast).zenith, 33.6074, 1e-4);
  const SpectrumRecord morning = Measurement({2017, 5, 5}, {59, 5, 0, 0}, {1, 6, 0, 0}, 0, 50);
  EXPECT_NEAR(SolarAnglesAt(morning, at(morning), LongitudeSense::kWest).zenith, 77.0402, 1e-4);

  // East is the module's negative longitude; the azimuth is turned to north, clockwise.
  const SpectrumRecord site = Measurement({2017, 5, 5}, {0, 12, 0, 0}, {0, 12, 0, 0}, 15, 50);
  double azimuth = 0;
  const double zenith = ZEN_SolarPosition(42494.5, -15.0, 50.0, &azimuth);
  const SolarAngles east = SolarAnglesAt(site, at(site), LongitudeSense::kEast);
  EXPECT_EQ(east.zenith, zenith);
  // The module counts its azimuth from south, so half a turn is added and the result kept below
  // 360: 20 becomes 200.
  EXPECT_NEAR(east.azimuth, std::fmod(azimuth + 180.0, 360.0), 1e-12);
  EXPECT_GT(east.azimuth, 180.0) << "an hour after local noon the Sun stands west of south";
  // Read as west, 15 degrees puts the Sun an hour before local noon, so it stands east of south.
  const SolarAngles west = SolarAnglesAt(site, at(site), LongitudeSense::kWest);
  EXPECT_EQ(west.zenith, ZEN_SolarPosition(42494.5, 15.0, 50.0, nullptr));
  EXPECT_LT(west.azimuth, 180.0);

  // Noon on a clock an hour ahead of UTC is 11:00 UTC.
  const auto shifted = TimesOf(site, Offset("+01:00"));
  ASSERT_TRUE(shifted.has_value());
  EXPECT_NEAR(SolarAnglesAt(site, *shifted, LongitudeSense::kEast).zenith,
              ZEN_SolarPosition(42494.5 - 1.0 / 24, -15.0, 50.0, nullptr), 1e-9);
}

// The middle is the start plus 60 seconds, which is midnight. Were the end left on the 5th, the
// middle of 23:59 and 00:01 would fall at noon, twelve hours off.
TEST(EntryTime, AMeasurementOverMidnightHasItsMiddleAfterTheStart) {
  const SpectrumRecord late = Measurement({2017, 5, 5}, {59, 23, 0, 0}, {1, 0, 0, 0}, 0, 50);
  const EntryTimes times = *TimesOf(late, UtcOffset());
  EXPECT_EQ(times.end - times.start, 120);
  const double expected =
      ZEN_SolarPosition(DayNumberOfSeconds(static_cast<double>(times.start) + 60), 0, 50, nullptr);
  EXPECT_EQ(SolarAnglesAt(late, times, LongitudeSense::kEast).zenith, expected);
}

TEST(EntryTime, APositionThatIsNotFiniteHasNoSolarAngles) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const struct {
    const char* fault;
    float longitude, latitude;
  } cases[] = {{"NaN longitude", kNaN, 50},
               {"NaN latitude", 10, kNaN},
               {"infinite longitude", kInfinity, 50},
               {"infinite latitude", 10, -kInfinity}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const SpectrumRecord record =
        Measurement({2017, 5, 5}, {0, 12, 0, 0}, {0, 12, 0, 0}, c.longitude, c.latitude);
    // Changing the sign of a longitude leaves NaN as NaN and infinity infinite, so both senses
    // must give the same answer. One bad coordinate makes both angles NaN, including when the
    // other coordinate is usable.
    for (const LongitudeSense sense : {LongitudeSense::kEast, LongitudeSense::kWest}) {
      // The optional can be dereferenced unchecked because every case has the same valid date and
      // times; only the position is bad.
      const SolarAngles sun = SolarAnglesAt(record, *TimesOf(record, UtcOffset()), sense);
      EXPECT_TRUE(std::isnan(sun.zenith));
      EXPECT_TRUE(std::isnan(sun.azimuth));
    }
  }
}

}  // namespace
}  // namespace brisel
