// The time and solar module's values for the Python tests, from the C++ routines themselves.
// Reads lines "ROUTINE ARG..." on standard input (doubles as C hexadecimal floats, integers in
// decimal) and prints one line of results for each: doubles as hexadecimal floats, so that the
// comparison is bit for bit; integers in decimal; texts as they are. The calendar's error lines
// are captured and shown as a count of lines after the result.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/system_reason.h"
#include "zen/calendar.h"
#include "zen/solar.h"

namespace {

double Real(std::istringstream& in) {
  std::string word;
  in >> word;
  return std::strtod(word.c_str(), nullptr);
}

long long Whole(std::istringstream& in) {
  long long value = 0;
  in >> value;
  return value;
}

void PrintReals(std::initializer_list<double> values) {
  const char* separator = "";
  for (const double value : values) {
    std::printf("%s%a", separator, value);
    separator = " ";
  }
  std::printf("\n");
}

// One line: the routine named first, on the arguments after it. Returns 1 for an unknown name.
int Evaluate(const std::string& line) {
  std::istringstream in(line);
  std::string routine;
  in >> routine;
  if (routine == "SecondsFromDate") {
    const long long y = Whole(in), mo = Whole(in), d = Whole(in), h = Whole(in), mi = Whole(in),
                    s = Whole(in);
    SpectrumDate date{static_cast<std::int16_t>(y), static_cast<std::int8_t>(d),
                      static_cast<std::int8_t>(mo)};
    SpectrumTime time{static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(h), 0,
                      static_cast<std::uint8_t>(s)};
    PrintReals({ZEN_SecondsFromDate(date, time, 0)});
  } else if (routine == "Calendar") {
    // Day count, year and day of year of a JulianSeconds value, then month and day of month.
    const double seconds = Real(in);
    const int year = ZEN_YearFromSeconds(seconds);
    const int dayOfYear = ZEN_DayOfYearFromSeconds(seconds);
    std::printf("%" PRId64 " %d %d %d %d\n", ZEN_DayCount(seconds), year, dayOfYear,
                ZEN_FNCaljmon(year, dayOfYear), ZEN_FNCaljday(year, dayOfYear));
  } else if (routine == "MonthAndDay") {
    const int year = static_cast<int>(Whole(in));
    const int dayOfYear = static_cast<int>(Whole(in));
    brisel::FileReport report;
    int month = 0;
    int day = 0;
    {
      brisel::ReportCapture capture(report);
      month = ZEN_FNCaljmon(year, dayOfYear);
      day = ZEN_FNCaljday(year, dayOfYear);
    }
    std::printf("%d %d %zu\n", month, day, report.pieces.size());
  } else if (routine == "TimeOfDay") {
    const double seconds = Real(in);
    char text[6];
    ZEN_ClockTextFromSeconds(seconds, text);
    std::printf("%s %a %a\n", text, ZEN_DecimalHoursFromSeconds(seconds),
                ZEN_DayNumberFromSeconds(seconds));
  } else if (routine == "SecondsFromDayNumber") {
    PrintReals({ZEN_SecondsFromDayNumber(Real(in))});
  } else if (routine == "AngleFromComponents") {
    const double x = Real(in), y = Real(in);
    PrintReals({ZEN_AngleFromComponents(x, y)});
  } else if (routine == "Sun") {
    // Ecliptic longitude and latitude, declination and right ascension, sidereal angle.
    const double dayNumber = Real(in), fraction = Real(in);
    double longitude = 0.0, latitude = 0.0, declination = 0.0, rightAscension = 0.0;
    ZEN_SunEclipticLongitude(dayNumber, longitude, latitude);
    ZEN_EquatorialFromEcliptic(longitude, latitude, declination, rightAscension);
    PrintReals(
        {longitude, latitude, declination, rightAscension, ZEN_SiderealAngle(dayNumber, fraction)});
  } else if (routine == "ZenithAngle") {
    const double h = Real(in), d = Real(in), latitude = Real(in);
    PrintReals({ZEN_ZenithAngle(h, d, latitude)});
  } else if (routine == "SolarPosition") {
    const double dayNumber = Real(in), longitude = Real(in), latitude = Real(in);
    double azimuth = 0.0;
    const double zenith = ZEN_SolarPosition(dayNumber, longitude, latitude, &azimuth);
    PrintReals({zenith, azimuth, ZEN_SolarPosition(dayNumber, longitude, latitude, nullptr)});
  } else {
    std::fprintf(stderr, "zen_values: unknown routine %s\n", routine.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (Evaluate(line) != 0) {
      return 2;
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
