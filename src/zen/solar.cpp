#include "zen/solar.h"

#include <algorithm>
#include <cmath>

#include "zen/calendar.h"

namespace {

constexpr double kSecondsPerHour = 3600.0;
// Beyond 2^53 seconds from 1980 a double no longer holds every second, and the day count scaled
// back to seconds is no longer exact.
constexpr double kLargestExactSeconds = 9007199254740992.0;
// JulianSeconds of 1987-12-31 00:00:00, which is DayNumber 31776.
constexpr double kDayNumberAnchorSeconds = 211434710400.0;
constexpr double kDayNumberAnchor = 31776.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kObliquity = 23.45 * ZEN_DegToRad;
// A direction component smaller than this counts as 0: the direction is then straight along
// the other component.
constexpr double kNearZero = 0.000001;

// Seconds since the last midnight, 0 to below 86400. The floored day count puts times before
// 1980 on their own day too. Values without an exact day count give 0.
double SecondsOfDay(const double& seconds) {
  const double sinceOrigin = seconds - ZEN_ORIGIN_SECONDS;
  if (!(std::fabs(sinceOrigin) < kLargestExactSeconds)) {
    return 0.0;
  }
  // Exact, since sinceOrigin is a multiple of 2^-16 for every input and the day count times
  // 86400 is exact below 2^53; and never negative, since the quotient inside the day count
  // cannot round up to the next whole day (86400 times a day count is never a power of 2).
  return sinceOrigin - static_cast<double>(ZEN_DayCount(seconds)) * ZEN_SECONDS_PER_DAY;
}

// Azimuth from the south toward the west, 0 to 360, of a body at `hourAngle` and `declination`
// seen from `latitude`, all in degrees.
double Azimuth(double hourAngle, double declination, double latitude) {
  const double h = hourAngle * ZEN_DegToRad;
  const double d = declination * ZEN_DegToRad;
  const double phi = latitude * ZEN_DegToRad;
  const double x = std::cos(h) * std::sin(phi) - std::cos(phi) * std::tan(d);
  if (std::fabs(x) < kNearZero) {
    return std::sin(h) < 0.0 ? 270.0 : 90.0;
  }
  double azimuth = std::fmod(std::atan2(std::sin(h), x) * ZEN_RadToDeg, 360.0);
  if (azimuth < 0.0) {
    azimuth += 360.0;
  }
  return azimuth;
}

}  // namespace

char* ZEN_ClockTextFromSeconds(const double& seconds, char* text) {
  static constexpr char kDigits[] = "0123456789";
  const double r = SecondsOfDay(seconds);
  // A time of day below 86400 already keeps these in range; the bounds only guard the table.
  const int hours = std::clamp(static_cast<int>(r / kSecondsPerHour), 0, 23);
  const int minutes = std::clamp(static_cast<int>(r - kSecondsPerHour * hours) / 60, 0, 59);
  text[0] = kDigits[hours / 10];
  text[1] = kDigits[hours % 10];
  text[2] = ':';
  text[3] = kDigits[minutes / 10];
  text[4] = kDigits[minutes % 10];
  text[5] = '\0';
  return text;
}

double ZEN_DecimalHoursFromSeconds(const double& seconds) {
  const double r = SecondsOfDay(seconds);
  const int hours = static_cast<int>(r / kSecondsPerHour);
  return hours + (r - kSecondsPerHour * hours) / kSecondsPerHour;
}

double ZEN_DayNumberFromSeconds(const double& seconds) {
  return (seconds - kDayNumberAnchorSeconds) / ZEN_SECONDS_PER_DAY + kDayNumberAnchor;
}

double ZEN_SecondsFromDayNumber(const double& dayNumber) {
  return (dayNumber - kDayNumberAnchor) * ZEN_SECONDS_PER_DAY + kDayNumberAnchorSeconds;
}

double ZEN_AngleFromComponents(const double& x, const double& y) {
  if (std::fabs(x) < kNearZero) {
    return y < 0.0 ? 270.0 : 90.0;
  }
  double angle = std::atan2(y, x);
  if (angle < 0.0) {
    angle += kTwoPi;
  }
  return angle * ZEN_RadToDeg;
}

void ZEN_SunEclipticLongitude(double dayNumber, double& longitude, double& latitude) {
  const double centuries = dayNumber / 36525.0;
  const double squared = centuries * centuries;
  const double perigee = std::fmod(0.000047067 * dayNumber + 281.238 + 0.00045 * squared, 360.0);
  const double meanLongitude =
      std::fmod(0.985647342 * dayNumber + 278.9654 + 0.0003 * squared, 360.0);
  const double eccentricity = 0.01675062 - 0.0000418 * centuries - 0.000000137 * squared;
  const double meanAnomaly = (meanLongitude - perigee) * ZEN_DegToRad;
  // Kepler's equation by a fixed number of steps: the orbit is nearly round, so six steps are
  // far within the precision the result is used at.
  double eccentricAnomaly = meanAnomaly;
  for (int step = 0; step < 6; ++step) {
    eccentricAnomaly = meanAnomaly + eccentricity * std::sin(eccentricAnomaly);
  }
  double trueAnomaly = std::atan(std::sqrt((1.0 + eccentricity) / (1.0 - eccentricity)) *
                                 std::tan(eccentricAnomaly / 2.0)) *
                       (2.0 * ZEN_RadToDeg);
  if (trueAnomaly < 0.0) {
    trueAnomaly += 360.0;
  }
  longitude = std::fmod(trueAnomaly + perigee, 360.0);
  latitude = 0.0;
}

void ZEN_EquatorialFromEcliptic(const double& longitude, const double& latitude,
                                double& declination, double& rightAscension) {
  // Both inputs are taken before either output is written, since they may share variables.
  const double lambda = longitude * ZEN_DegToRad;
  const double beta = latitude * ZEN_DegToRad;
  const double sine = std::cos(kObliquity) * std::sin(beta) +
                      std::sin(kObliquity) * std::cos(beta) * std::sin(lambda);
  // Rounding can push the sine a hair beyond 1 at the poles, where the arc sine has no value.
  double result = 0.0;
  if (std::fabs(sine) > 1.0) {
    result = sine < 0.0 ? -90.0 : 90.0;
  } else {
    result = std::fmod(std::asin(sine) * ZEN_RadToDeg, 360.0);
  }
  if (result < 0.0) {
    result += 360.0;
  }
  const double x = std::cos(beta) * std::cos(lambda);
  const double y = std::sin(lambda) * std::cos(kObliquity) * std::cos(beta) -
                   std::sin(kObliquity) * std::sin(beta);
  declination = result;
  rightAscension = ZEN_AngleFromComponents(x, y);
}

double ZEN_SiderealAngle(double dayNumber, double dayFraction) {
  return std::fmod(0.985647342 * dayNumber + 98.965 + 360.0 * dayFraction, 360.0);
}

double ZEN_ZenithAngle(const double& hourAngle, const double& declination, const double& latitude) {
  const double h = hourAngle * ZEN_DegToRad;
  const double d = declination * ZEN_DegToRad;
  const double phi = latitude * ZEN_DegToRad;
  const double cosine = std::cos(h) * std::cos(phi) * std::cos(d) + std::sin(d) * std::sin(phi);
  // Rounding can push the cosine a hair beyond 1 or -1 with the body at the zenith or the
  // nadir, where the arc cosine has no value.
  return std::acos(std::clamp(cosine, -1.0, 1.0)) * ZEN_RadToDeg;
}

double ZEN_SolarPosition(double dayNumber, const double& longitude, const double& latitude,
                         double* azimuth) {
  double eclipticLongitude = 0.0;
  double eclipticLatitude = 0.0;
  ZEN_SunEclipticLongitude(dayNumber, eclipticLongitude, eclipticLatitude);
  double declination = 0.0;
  double rightAscension = 0.0;
  ZEN_EquatorialFromEcliptic(eclipticLongitude, eclipticLatitude, declination, rightAscension);
  // The day's fraction is the time of day at longitude 0; trunc rather than a cast to int,
  // which has no value for day numbers beyond the range of int.
  const double sidereal = ZEN_SiderealAngle(dayNumber, dayNumber - std::trunc(dayNumber));
  const double hourAngle = sidereal - longitude - rightAscension;
  const double zenith = ZEN_ZenithAngle(hourAngle, declination, latitude);
  // Written last, so an azimuth output that is also one of the site inputs is read first.
  if (azimuth != nullptr) {
    *azimuth = Azimuth(hourAngle, declination, latitude);
  }
  return zenith;
}
