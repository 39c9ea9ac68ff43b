// Time of day and position of the Sun for the time module. Clock texts and hours of a
// JulianSeconds value, the DayNumber scale (days with their fraction from 1900-12-31 00:00:00,
// day 0), and the Sun's ecliptic and equatorial coordinates, sidereal angle, zenith angle and
// azimuth for a site. Angles are degrees at every interface; nothing here prints or keeps state.
#pragma once

inline constexpr double ZEN_DegToRad = 0.017453292519943295;  // pi / 180
inline constexpr double ZEN_RadToDeg = 57.29577951308232;     // 180 / pi

// Writes the clock time of the JulianSeconds value `seconds` into `text` as two hour digits, a
// colon and two minute digits, then a NUL: 6 bytes, so `text` must hold at least 6. Seconds and
// their fractions are dropped, never rounded. Times before 1980 give their own clock time too.
// Values that are not finite, or more than 2^53 seconds from 1980, give "00:00". Returns `text`,
// for use in an expression: no verdict, so a caller may leave it.
char* ZEN_ClockTextFromSeconds(const double& seconds, char* text);

// Time of day of the JulianSeconds value `seconds` in hours, from 0 to below 24 (12:30:00 gives
// 12.5), before 1980 as well. Values that are not finite, or more than 2^53 seconds from 1980,
// give 0.
[[nodiscard]] double ZEN_DecimalHoursFromSeconds(const double& seconds);

// DayNumber of the JulianSeconds value `seconds`: 1980-01-01 00:00:00 is day 28855.
[[nodiscard]] double ZEN_DayNumberFromSeconds(const double& seconds);

// JulianSeconds value of the DayNumber `dayNumber`; the inverse of ZEN_DayNumberFromSeconds.
[[nodiscard]] double ZEN_SecondsFromDayNumber(const double& dayNumber);

// Direction in degrees, 0 to 360, of the components `x` (along 0 degrees) and `y` (along 90
// degrees), counted from x toward y. When |x| is below 0.000001 the direction is 270 for a
// negative `y` and 90 otherwise, so (0, 0) gives 90.
[[nodiscard]] double ZEN_AngleFromComponents(const double& x, const double& y);

// Writes the Sun's ecliptic longitude on the DayNumber `dayNumber` into `longitude`, in degrees
// from 0 to below 360 for every DayNumber above -5000000, and 0 into `latitude`.
void ZEN_SunEclipticLongitude(double dayNumber, double& longitude, double& latitude);

// Equatorial coordinates of the ecliptic `longitude` and `latitude`, for an obliquity of 23.45
// degrees. Writes `declination` from 0 to 360, a southern one raised by 360 (-23.45 is written
// as 336.55, the south pole as 270), and `rightAscension` from 0 to 360. The outputs may be the
// same variables as the inputs.
void ZEN_EquatorialFromEcliptic(const double& longitude, const double& latitude,
                                double& declination, double& rightAscension);

// Sidereal angle in degrees of the DayNumber `dayNumber` plus the fraction of a day
// `dayFraction`, reduced by whole turns toward 0: from 0 to below 360 when both are 0 or more,
// from above -360 to 0 when the angle before reduction is negative.
[[nodiscard]] double ZEN_SiderealAngle(double dayNumber, double dayFraction);

// Zenith angle in degrees, 0 to 180, of a body at `hourAngle` and `declination` seen from
// `latitude`. Rounding that pushes the cosine just beyond 1 or -1 (the body at the zenith or at
// the nadir) still gives 0 or 180.
[[nodiscard]] double ZEN_ZenithAngle(const double& hourAngle, const double& declination,
                                     const double& latitude);

// Zenith angle in degrees of the Sun on the DayNumber `dayNumber`, whose fraction is the time of
// day at longitude 0, seen from the site at `longitude` (degrees, positive toward the west) and
// `latitude` (degrees, positive toward the north). When `azimuth` is not null, also writes the
// Sun's azimuth there, from 0 to 360 counted from the south toward the west (90 west, 180
// north, 270 east), after reading the site inputs, so it may point at one of them; when it is
// null the azimuth is not computed.
[[nodiscard]] double ZEN_SolarPosition(double dayNumber, const double& longitude,
                                       const double& latitude, double* azimuth);
