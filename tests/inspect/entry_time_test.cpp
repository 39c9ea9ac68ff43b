#include "inspect/entry_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zen/zen.h"

namespace {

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

TEST(EntryTime, DayNumbersAgreeWithTheTimeModule) {
  const struct {
    SpectrumDate date;
    SpectrumTime time;
  } cases[] = {{{1980, 1, 1}, {0, 0, 0, 0}},
               {{2017, 5, 5}, {30, 11, 0, 15}},
               {{2000, 29, 2}, {59, 23, 0, 59}},
               {{1969, 31, 12}, {0, 12, 0, 0}}};
  for (const auto& c : cases) {
    SpectrumDate date = c.date;
    SpectrumTime time = c.time;
    const SpectrumRecord record = Measurement(c.date, c.time, c.time, 0, 0);
    const double zen = ZEN_DayNumberFromSeconds(ZEN_SecondsFromDate(date, time, 0));
    EXPECT_NEAR(DayNumberOfSeconds(StartSeconds(record)), zen, 1e-9) << c.date.year;
  }
}

TEST(EntryTime, SolarAnglesAreTheModulesAtTheMiddleOfTheMeasurement) {
  // The worked values of the solar module: DayNumber 42494.5 (2017-05-05 12:00) and 42494.25.
  const SpectrumRecord noon = Measurement({2017, 5, 5}, {59, 11, 0, 30}, {0, 12, 0, 30}, 0, 50);
  EXPECT_NEAR(SolarAnglesOf(noon, LongitudeSense::kEast).zenith, 33.6074, 1e-4);
  const SpectrumRecord morning = Measurement({2017, 5, 5}, {59, 5, 0, 0}, {1, 6, 0, 0}, 0, 50);
  EXPECT_NEAR(SolarAnglesOf(morning, LongitudeSense::kWest).zenith, 77.0402, 1e-4);

  // East is the module's negative longitude; the azimuth is turned to north, clockwise.
  const SpectrumRecord site = Measurement({2017, 5, 5}, {0, 12, 0, 0}, {0, 12, 0, 0}, 15, 50);
  double azimuth = 0;
  const double zenith = ZEN_SolarPosition(42494.5, -15.0, 50.0, &azimuth);
  const SolarAngles east = SolarAnglesOf(site, LongitudeSense::kEast);
  EXPECT_EQ(east.zenith, zenith);
  EXPECT_NEAR(east.azimuth, std::fmod(azimuth + 180.0, 360.0), 1e-12);
  EXPECT_GT(east.azimuth, 180.0) << "an hour after local noon the Sun stands west of south";
  const SolarAngles west = SolarAnglesOf(site, LongitudeSense::kWest);
  EXPECT_EQ(west.zenith, ZEN_SolarPosition(42494.5, 15.0, 50.0, nullptr));
  EXPECT_LT(west.azimuth, 180.0);
}

TEST(EntryTime, AMeasurementOverMidnightHasItsMiddleAfterTheStart) {
  const SpectrumRecord late = Measurement({2017, 5, 5}, {59, 23, 0, 0}, {1, 0, 0, 0}, 0, 50);
  EXPECT_EQ(EndSeconds(late) - StartSeconds(late), 120.0);
  double azimuth = 0;
  const double expected =
      ZEN_SolarPosition(DayNumberOfSeconds(StartSeconds(late) + 60), 0, 50, &azimuth);
  EXPECT_EQ(SolarAnglesOf(late, LongitudeSense::kEast).zenith, expected);
}

}  // namespace
