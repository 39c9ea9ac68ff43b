/*
 * Checks the time-of-day and solar position routines of zen.h against worked numbers, edge inputs
 * and long sweeps of days and latitudes. The helpers chain the routines as a position is built up:
 * a day number gives the ecliptic longitude, that gives declination and right ascension, and the
 * sidereal angle less site longitude and right ascension gives the hour angle. Angles are in
 * degrees throughout. The tables carry a fault text in each row, which SCOPED_TRACE adds to a
 * failure message, so it says what probably broke. The tests share only constants and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>

#include "zen/zen.h"

namespace {

constexpr double kFourDecimals = 0.00005;  // half a unit of the fourth decimal
constexpr double kExact = 1e-9;
// An arc cosine of 1 less one rounding step is about 1.2e-6 degrees; a NaN never comes near.
constexpr double kAtZenith = 1e-5;

// JulianSeconds of the dates the cases use, from the 1980 origin of the scale.
constexpr double k19800101 = 211182336000.0;
// Day 0 of the DayNumber scale. Both scales turn at midnight: 208689264000 / 86400 is 2415385
// whole days, and 1980-01-01 is day 2444240, hence its day number of 28855.
constexpr double k19001231 = 208689264000.0;
constexpr double k20170505 = 212360745600.0;  // 00:00:00
constexpr double kDay = 86400.0;
constexpr double kHour = 3600.0;

double EclipticLongitude(double dayNumber) {
  double longitude = 0.0;
  double latitude = 0.0;
  ZEN_SunEclipticLongitude(dayNumber, longitude, latitude);
  return longitude;
}

// A southern declination is held as its value plus 360, so -23.45 appears as 336.55. Code that
// needs a signed latitude has to undo this first.
struct Equatorial {
  double declination;
  double rightAscension;
};

// Takes the ecliptic latitude as 0, which LatitudeIsAlwaysZero checks for the Sun. Both fields
// start as NaN, so an output the routine failed to write makes EXPECT_NEAR fail instead of passing
// as a plausible 0.
Equatorial EquatorialOf(double longitude) {
  Equatorial result{std::nan(""), std::nan("")};
  ZEN_EquatorialFromEcliptic(longitude, 0.0, result.declination, result.rightAscension);
  return result;
}

// Hour angle of the Sun at a site, from the module's own sidereal angle and right ascension;
// positive site longitudes lie west.
double HourAngle(double dayNumber, double siteLongitude) {
  const Equatorial sun = EquatorialOf(EclipticLongitude(dayNumber));
  // The second argument is the part of the day since midnight, 0.25 for 42494.25. The result is
  // not brought into 0 to 360. At noon on 2017-05-05 and longitude 0 it is 43.5560 - 0 - 42.7243,
  // about 0.8317.
  return ZEN_SiderealAngle(dayNumber, dayNumber - std::trunc(dayNumber)) - siteLongitude -
         sun.rightAscension;
}

// Passes a real azimuth variable and drops its value; the call with a null pointer has its own
// test, which expects the same zenith angles.
double ZenithOf(double dayNumber, double siteLongitude, double siteLatitude) {
  double azimuth = std::nan("");
  return ZEN_SolarPosition(dayNumber, siteLongitude, siteLatitude, &azimuth);
}

// The azimuth starts as NaN so that an output left unwritten fails the comparison in the caller.
double AzimuthOf(double dayNumber, double siteLongitude, double siteLatitude) {
  double azimuth = std::nan("");
  [[maybe_unused]] const double zenith =  // only the azimuth is wanted here
      ZEN_SolarPosition(dayNumber, siteLongitude, siteLatitude, &azimuth);
  return azimuth;
}

// Six bytes hold "HH:MM" and its terminator. The routine returns the buffer it was given, so the
// text must be copied into the std::string before the local array goes away.
std::string ClockText(double seconds) {
  char text[6];
  return ZEN_ClockTextFromSeconds(seconds, text);
}

TEST(SolarWorkedValues, EveryRoutineGivesItsWorkedValue) {
  const struct {
    const char* fault;
    // A callable rather than a finished value, so that each routine runs inside the loop under the
    // trace of its own row.
    std::function<double()> compute;
    double expected;
    // kExact suits results that are exact by construction, such as 45 or 23.45; kFourDecimals
    // suits expected values that were themselves rounded to four decimals.
    double tolerance;
  } cases[] = {
      {"hours: minutes not turned into a fraction of an hour",
       [] { return ZEN_DecimalHoursFromSeconds(k20170505 + 12 * kHour + 30 * 60); }, 12.5, kExact},
      {"hours: seconds dropped",
       [] { return ZEN_DecimalHoursFromSeconds(k20170505 + 6 * kHour + 45 * 60 + 36); }, 6.76,
       kExact},
      {"day number: wrong origin of the DayNumber scale",
       [] { return ZEN_DayNumberFromSeconds(k19800101); }, 28855.0, kExact},
      {"day number: fraction of the day lost",
       [] { return ZEN_DayNumberFromSeconds(212360788800.0); }, 42494.5, kExact},
      {"day number: anchor day off by one", [] { return ZEN_DayNumberFromSeconds(211434710400.0); },
       31776.0, kExact},
      {"seconds from day number: day 0 is not 1900-12-31",
       [] { return ZEN_SecondsFromDayNumber(0.0); }, k19001231, kExact},
      {"seconds from day number: fraction of the day lost",
       [] { return ZEN_SecondsFromDayNumber(42494.5); }, 212360788800.0, kExact},
      {"angle (1, 1): components swapped or degrees not converted",
       [] { return ZEN_AngleFromComponents(1.0, 1.0); }, 45.0, kExact},
      {"angle (1, 0): zero direction moved", [] { return ZEN_AngleFromComponents(1.0, 0.0); }, 0.0,
       kExact},
      {"angle (-1, 0): near-zero test on x without its magnitude",
       [] { return ZEN_AngleFromComponents(-1.0, 0.0); }, 180.0, kExact},
      {"angle (-1, -1): negative angle not raised by a full turn",
       [] { return ZEN_AngleFromComponents(-1.0, -1.0); }, 225.0, kExact},
      {"angle (1, -1): fourth quadrant left negative",
       [] { return ZEN_AngleFromComponents(1.0, -1.0); }, 315.0, kExact},
      {"angle (0, -1): straight down not 270", [] { return ZEN_AngleFromComponents(0.0, -1.0); },
       270.0, kExact},
      {"angle (0.0000005, -3): tiny x not treated as zero",
       [] { return ZEN_AngleFromComponents(0.0000005, -3.0); }, 270.0, kExact},
      {"angle (0, 0): zero y taken as negative", [] { return ZEN_AngleFromComponents(0.0, 0.0); },
       90.0, kExact},
      {"ecliptic longitude at day 0: perigee or mean longitude constant wrong",
       [] { return EclipticLongitude(0.0); }, 278.8877, kFourDecimals},
      {"ecliptic longitude on 2017-05-05 noon: Kepler steps or true anomaly wrong",
       [] { return EclipticLongitude(42494.5); }, 45.1915, kFourDecimals},
      {"declination at longitude 0: not 0", [] { return EquatorialOf(0.0).declination; }, 0.0,
       kExact},
      {"right ascension at longitude 0: not 0", [] { return EquatorialOf(0.0).rightAscension; },
       0.0, kExact},
      {"declination at longitude 90: obliquity wrong",
       [] { return EquatorialOf(90.0).declination; }, 23.45, kExact},
      {"right ascension at longitude 90", [] { return EquatorialOf(90.0).rightAscension; }, 90.0,
       kExact},
      {"declination at longitude 270: southern declination left negative",
       [] { return EquatorialOf(270.0).declination; }, 336.55, kExact},
      {"right ascension at longitude 270", [] { return EquatorialOf(270.0).rightAscension; }, 270.0,
       kExact},
      {"declination at longitude 45: sine terms mixed up",
       [] { return EquatorialOf(45.0).declination; }, 16.3433, kFourDecimals},
      {"right ascension at longitude 45: components of the direction wrong",
       [] { return EquatorialOf(45.0).rightAscension; }, 42.5335, kFourDecimals},
      {"declination on 2017-05-05 noon",
       [] { return EquatorialOf(EclipticLongitude(42494.5)).declination; }, 16.3994, kFourDecimals},
      {"right ascension on 2017-05-05 noon",
       [] { return EquatorialOf(EclipticLongitude(42494.5)).rightAscension; }, 42.7243,
       kFourDecimals},
      {"sidereal angle at day 0: offset wrong", [] { return ZEN_SiderealAngle(0.0, 0.0); }, 98.965,
       kExact},
      {"sidereal angle: fraction of a day not a full turn per day",
       [] { return ZEN_SiderealAngle(42494.5, 0.5); }, 43.5560, kFourDecimals},
      {"zenith angle (0, 0, 50): latitude not used", [] { return ZEN_ZenithAngle(0.0, 0.0, 50.0); },
       50.0, kExact},
      {"zenith angle (90, 0, 0): hour angle not used",
       [] { return ZEN_ZenithAngle(90.0, 0.0, 0.0); }, 90.0, kExact},
      {"zenith angle (180, 0, 50): arguments in the wrong order",
       [] { return ZEN_ZenithAngle(180.0, 0.0, 50.0); }, 130.0, kExact},
      {"hour angle at noon, longitude 0", [] { return HourAngle(42494.5, 0.0); }, 0.8317,
       kFourDecimals},
      {"hour angle at 06:00, longitude 0", [] { return HourAngle(42494.25, 0.0); }, 270.8266,
       kFourDecimals},
      {"solar zenith at noon, latitude 50", [] { return ZenithOf(42494.5, 0.0, 50.0); }, 33.6074,
       kFourDecimals},
      {"solar azimuth at noon, latitude 50: not counted from the south",
       [] { return AzimuthOf(42494.5, 0.0, 50.0); }, 1.4415, kFourDecimals},
      {"solar zenith at 06:00: sidereal angle without the day's fraction",
       [] { return ZenithOf(42494.25, 0.0, 50.0); }, 77.0402, kFourDecimals},
      {"solar azimuth at 06:00: negative direction not raised into 0 to 360 (Sun in the east)",
       [] { return AzimuthOf(42494.25, 0.0, 50.0); }, 259.9472, kFourDecimals},
      {"solar zenith east of 0: site longitude added instead of subtracted",
       [] { return ZenithOf(42494.5, -4.35, 50.8); }, 34.6511, kFourDecimals},
      {"solar azimuth east of 0: site longitude added instead of subtracted",
       [] { return AzimuthOf(42494.5, -4.35, 50.8); }, 8.7648, kFourDecimals},
      {"solar zenith in the south: latitude sign lost",
       [] { return ZenithOf(42494.5, 0.0, -30.0); }, 46.4063, kFourDecimals},
      {"solar azimuth in the south: components of the azimuth swapped",
       [] { return AzimuthOf(42494.5, 0.0, -30.0); }, 178.8984, kFourDecimals},
  };
  // EXPECT_NEAR does not end the test, so one run shows each broken row. Rows for early steps,
  // such as the ecliptic longitude, help to tell a fault there from one in the zenith or azimuth
  // built on it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_NEAR(c.compute(), c.expected, c.tolerance);
  }
}

TEST(ClockText, GivesHoursAndMinutesOfTheDayBeforeAndAfter1980) {
  const struct {
    const char* fault;
    // Minutes are cut, never rounded, and the day is found by rounding down. One hour before 1980
    // is -3600 seconds from the origin: rounding down gives day -1 with 82800 seconds left, so
    // 23:00, while cutting toward zero would leave day 0 with a negative time.
    double seconds;
    const char* expected;
  } cases[] = {
      {"origin of the scale not midnight", k19800101, "00:00"},
      {"last minute of a day rounded into the next", 212350031999.0, "23:59"},
      {"seconds rounded into the minute", k20170505 + 12 * kHour + 34 * 60 + 59.9, "12:34"},
      {"one hour before 1980: day count truncated toward zero", k19800101 - kHour, "23:00"},
      {"a tenth of a second before 1980 rounded up to midnight", k19800101 - 0.1, "23:59"},
      {"1900-12-31: minutes of a morning lost", k19001231 + 6 * kHour + 45 * 60 + 36, "06:45"},
      {"start of Julian day 0: hours of the first day", 12 * kHour + 34 * 60, "12:34"},
      {"one second before Julian day 0: negative seconds", -1.0, "23:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(ClockText(c.seconds), c.expected);
  }
}

TEST(ClockText, WritesSixBytesAndReturnsTheBuffer) {
  // Two bytes longer than the routine may write; the 'x' filling shows whether it went past the
  // terminator.
  char text[8];
  std::memset(text, 'x', sizeof text);
  const double seconds = k20170505 + 9 * kHour + 5 * 60;
  // Compares the two addresses, not the characters.
  EXPECT_EQ(ZEN_ClockTextFromSeconds(seconds, text), text);
  // Both strings are built with an explicit length because the terminator sits inside them.
  // Without it the comparison would stop at "09:05" and miss a change to the last two bytes.
  EXPECT_EQ(std::string(text, sizeof text), std::string("09:05\0xx", 8));
}

// Covers the same day boundaries as the clock text, but here the fraction of a second has to
// survive: 0.1 second before midnight is 23 + 3599.9 / 3600 hours, not 23:59.
TEST(DecimalHours, GivesTheTimeOfDayBeforeAndAfter1980) {
  const struct {
    const char* fault;
    double seconds;
    double expected;
  } cases[] = {
      {"origin of the scale not 0", k19800101, 0.0},
      {"fraction of a second before midnight lost", 212350031999.9, 23.0 + 3599.9 / 3600.0},
      {"one hour before 1980: day count truncated toward zero", k19800101 - kHour, 23.0},
      {"half an hour before 1980", k19800101 - 30 * 60, 23.5},
      {"1900-12-31 morning", k19001231 + 6 * kHour + 45 * 60 + 36, 6.76},
      {"one second before Julian day 0", -1.0, 23.0 + 3599.0 / 3600.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The large JulianSeconds values hold a second to about 0.00003.
    EXPECT_NEAR(ZEN_DecimalHoursFromSeconds(c.seconds), c.expected, 1e-7);
  }
}

TEST(TimeOfDay, EveryDayFrom1870To2117TurnsAtMidnight) {
  // Marks around one midnight, repeated on every seventh day on both sides of 1980.
  const struct {
    const char* fault;
    double offset;  // seconds after the day's midnight
    const char* text;
    double hours;
  } marks[] = {
      {"midnight not the start of the day", 0.0, "00:00", 0.0},
      {"half a second before midnight put on the wrong day", -0.5, "23:59", 23.0 + 3599.5 / 3600},
      {"seconds of the first minute rounded up", 59.5, "00:00", 59.5 / 3600},
      {"first whole minute lost", 60.0, "00:01", 1.0 / 60},
      {"noon", 12 * kHour, "12:00", 12.0},
      {"last minute of the day", kDay - 60, "23:59", 24.0 - 1.0 / 60},
  };
  // The walk steps from day -2 to day 5 and so misses 1980-01-01 itself, which the tables above
  // cover.
  for (int day = -40000; day <= 50000; day += 7) {
    for (const auto& mark : marks) {
      SCOPED_TRACE(std::string(mark.fault) + ", day " + std::to_string(day) + " from 1980");
      // Exact for all marks: doubles of this size are spaced by a power of two far below half a
      // second, so the -0.5 and 59.5 offsets are not rounded across a minute or a midnight.
      const double seconds = k19800101 + day * kDay + mark.offset;
      // ASSERT rather than EXPECT: a mark that is wrong on one day is likely wrong on thousands,
      // and the first failure ends the test.
      ASSERT_EQ(ClockText(seconds), mark.text);
      ASSERT_NEAR(ZEN_DecimalHoursFromSeconds(seconds), mark.hours, 1e-7);
    }
  }
}

// Pins the agreed answer for input with no usable time of day. At 2^53 seconds and beyond, doubles
// no longer hold every whole second. Plain arithmetic would still give 07:36 for the last row, so
// the 00:00 wanted there shows that a range limit applies, not just a test for NaN and infinity.
TEST(TimeOfDay, ValuesWithoutAnExactDayGiveMidnight) {
  const struct {
    const char* fault;
    double seconds;
  } cases[] = {
      {"not a number", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"minus infinity", -std::numeric_limits<double>::infinity()},
      {"beyond the range of a day count", 1e300},
      {"far before any day count", -1e300},
      {"2^53 seconds after 1980", k19800101 + 9007199254740992.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(ClockText(c.seconds), "00:00");
    // Exact comparison on purpose: zero has to be returned as such, and a NaN result would fail
    // because it equals nothing.
    EXPECT_EQ(ZEN_DecimalHoursFromSeconds(c.seconds), 0.0);
  }
}

TEST(AngleFromComponents, NearZeroXPointsStraightAlongY) {
  const struct {
    const char* fault;
    double x;
    double y;
    double expected;
  } cases[] = {
      {"negative tiny x taken by its sign, not its size", -0.0000009, 2.0, 90.0},
      {"tiny x with negative y not 270", 0.0000009, -0.5, 270.0},
      {"negative zero x not taken as zero", -0.0, -1.0, 270.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Equality separates the near-zero rule from a plain arctangent. For (-0.0000009, 2) the true
    // angle is about 90.00003, yet exactly 90 is wanted.
    EXPECT_EQ(ZEN_AngleFromComponents(c.x, c.y), c.expected);
  }
  SCOPED_TRACE("x of exactly 0.000001 is no longer near zero");
  // The limit itself is outside the near-zero range, so the arctangent applies and gives about
  // 89.99994. Changing the comparison from less to less-or-equal would return 90 and fail here.
  const double justBeyond = ZEN_AngleFromComponents(0.000001, 1.0);
  EXPECT_LT(justBeyond, 90.0);
  EXPECT_NEAR(justBeyond, 90.0, 0.0001);
}

TEST(EquatorialFromEcliptic, PolesGiveNinetyAndTwoSeventy) {
  // Ecliptic latitude 90 less the obliquity at longitude 90 is the celestial north pole; its
  // mirror at longitude 270 the south pole, a declination of -90 written as 270.
  const struct {
    const char* fault;
    double longitude;
    double latitude;
    double expected;
  } cases[] = {
      {"north pole not 90", 90.0, 66.55, 90.0},
      {"south pole left at -90 or NaN", 270.0, -66.55, 270.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    double declination = std::nan("");
    // Not checked afterwards, since right ascension has no meaning at a pole.
    double rightAscension = 0.0;
    ZEN_EquatorialFromEcliptic(c.longitude, c.latitude, declination, rightAscension);
    EXPECT_NEAR(declination, c.expected, kExact);
  }
}

TEST(EquatorialFromEcliptic, OutputsMayBeTheInputVariables) {
  double value = 45.0;
  double latitude = 0.0;
  double rightAscension = 0.0;
  // The same variable is the longitude read and the declination written. A right ascension of
  // 42.5335 shows that it was worked out from 45 and not from the 16.3433 that replaces it.
  ZEN_EquatorialFromEcliptic(value, latitude, value, rightAscension);
  EXPECT_NEAR(value, 16.3433, kFourDecimals);
  EXPECT_NEAR(rightAscension, 42.5335, kFourDecimals);
}

TEST(SunEclipticLongitude, LatitudeIsAlwaysZero) {
  for (const double dayNumber : {0.0, 28855.0, 42494.5, 73000.25}) {
    SCOPED_TRACE(dayNumber);
    double longitude = std::nan("");
    // Starts away from 0 so that the check proves the routine writes the latitude; the NaN in
    // longitude does the same for the range checks.
    double latitude = 7.0;
    ZEN_SunEclipticLongitude(dayNumber, longitude, latitude);
    EXPECT_EQ(latitude, 0.0);
    EXPECT_GE(longitude, 0.0);
    EXPECT_LT(longitude, 360.0);
  }
}

TEST(ZenithAngle, BodyAtZenithOrNadirGivesZeroOrOneEighty) {
  // Across latitudes in steps of 0.1 degree, rounding pushes the cosine beyond 1 or -1 at a few
  // dozen of them (at -87.5, for one), where an unclamped arc cosine gives NaN.
  for (int tenths = -900; tenths <= 900; ++tenths) {
    // Divided from a whole number each time, because adding 0.1 repeatedly would let the rounding
    // error grow over the 1801 steps.
    const double latitude = tenths / 10.0;
    const double south = -latitude;
    SCOPED_TRACE(latitude);
    EXPECT_NEAR(ZEN_ZenithAngle(0.0, latitude, latitude), 0.0, kAtZenith);
    // With an hour angle of 180 and the opposite declination the cosine is -(sin² + cos²) of the
    // latitude, which is -1 but for rounding.
    EXPECT_NEAR(ZEN_ZenithAngle(180.0, south, latitude), 180.0, kAtZenith);
  }
}

TEST(SolarPosition, SunOverheadOrUnderfootGivesZeroOrOneEightyNotNaN) {
  // The site is put where the hour angle is 0 (or 180) and the latitude is the declination (or
  // its opposite), day after day; the zenith angle must not turn into NaN where rounding
  // pushes the cosine beyond 1.
  for (int step = 0; step < 1000; ++step) {
    // A thousand steps of 0.37 cover about 370 days, so the declination goes through its whole
    // yearly range while the time of day keeps shifting.
    const double dayNumber = 42000.0 + step * 0.37;
    SCOPED_TRACE(dayNumber);
    const Equatorial sun = EquatorialOf(EclipticLongitude(dayNumber));
    const double sidereal = ZEN_SiderealAngle(dayNumber, dayNumber - std::trunc(dayNumber));
    // Turns the 0 to 360 form back into a signed latitude: 336.55 becomes -23.45.
    const double latitude = sun.declination > 180.0 ? sun.declination - 360.0 : sun.declination;
    // The hour angle is sidereal angle less site longitude less right ascension, so this longitude
    // makes it 0 and puts the Sun overhead.
    EXPECT_NEAR(ZenithOf(dayNumber, sidereal - sun.rightAscension, latitude), 0.0, kAtZenith);
    // A longitude smaller by 180 raises the hour angle to 180; together with the opposite latitude
    // this is the far side of the globe, with the Sun at the nadir.
    EXPECT_NEAR(ZenithOf(dayNumber, sidereal - sun.rightAscension - 180.0, -latitude), 180.0,
                kAtZenith);
  }
}

TEST(SolarPosition, AbsentAzimuthOutputGivesTheSameZenithAngle) {
  const struct {
    const char* fault;
    double dayNumber;
    double longitude;
    double latitude;
    double zenith;
  } cases[] = {
      {"noon, latitude 50", 42494.5, 0.0, 50.0, 33.6074},
      {"morning, latitude 50", 42494.25, 0.0, 50.0, 77.0402},
      {"southern site", 42494.5, 0.0, -30.0, 46.4063},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The zenith values are those of the worked table, where an azimuth variable was passed, so a
    // null pointer must neither be written through nor change the result.
    EXPECT_NEAR(ZEN_SolarPosition(c.dayNumber, c.longitude, c.latitude, nullptr), c.zenith,
                kFourDecimals);
  }
}

TEST(SolarPosition, AzimuthOutputMayBeASiteInput) {
  double latitude = 50.0;
  // One variable serves as site latitude and as azimuth output. The zenith angle must come from
  // the 50 it held before the call, not from the 1.4415 stored in it.
  const double zenith = ZEN_SolarPosition(42494.5, 0.0, latitude, &latitude);
  EXPECT_NEAR(zenith, 33.6074, kFourDecimals);
  EXPECT_NEAR(latitude, 1.4415, kFourDecimals);
}

TEST(SolarPosition, NearZeroAzimuthComponentPointsWestOrEast) {
  // At the north pole the azimuth's x component is the cosine of the hour angle, so a site
  // longitude chosen for a given hour angle sets it; within 0.000001 of zero the azimuth is
  // straight west (90) or east (270), by the sign of the hour angle's sine.
  const double dayNumber = 42494.5;
  const Equatorial sun = EquatorialOf(EclipticLongitude(dayNumber));
  // 0.5 is the day fraction of 42494.5; the two must agree with what the routine derives from the
  // day number, or the hour angles below would be off.
  const double sidereal = ZEN_SiderealAngle(dayNumber, 0.5);
  const struct {
    const char* fault;
    // The last two rows are the same direction written two ways, as 270.00003 - 360 is -89.99997.
    double hourAngle;  // cosine about 5e-7, or negative
    double expected;
  } cases[] = {
      {"tiny positive x not taken as zero", 89.99997, 90.0},
      {"tiny negative x taken by its sign", 90.00003, 90.0},
      {"west and east swapped", -89.99997, 270.0},
      {"west and east swapped, hour angle beyond a turn", 270.00003, 270.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Solving the hour angle formula for the site longitude gives this argument. Equality can be
    // asked for despite the rounding in it, since any x within the limit yields exactly 90 or 270.
    EXPECT_EQ(AzimuthOf(dayNumber, sidereal - sun.rightAscension - c.hourAngle, 90.0), c.expected);
  }
  SCOPED_TRACE("x of about 0.0000017 is no longer near zero");
  // Here the hour angle is 0.0001 degrees short of 90 and its cosine is above the limit, so the
  // azimuth must follow the arctangent to just under 90 instead of being set to it.
  const double justBeyond = AzimuthOf(dayNumber, sidereal - sun.rightAscension - 89.9999, 90.0);
  EXPECT_LT(justBeyond, 90.0);
  EXPECT_NEAR(justBeyond, 90.0, 0.001);
}

}  // namespace
