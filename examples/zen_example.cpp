// The time and solar module of the brisel library on its own: the Sun's zenith angle seen from
// 50 degrees north on the Greenwich meridian at 2017-05-05 12:00:00 UT. Prints 33.6074.
#include <brisel/zen/zen.h>

#include <cstdio>

int main() {
  SpectrumDate date{.year = 2017, .day = 5, .month = 5};
  SpectrumTime noon{.minute = 0, .hour = 12, .hundredths = 0, .second = 0};
  const double day = ZEN_DayNumberFromSeconds(ZEN_SecondsFromDate(date, noon, 0));
  std::printf("%.4f\n", ZEN_SolarPosition(day, 0.0, 50.0, nullptr));  // longitude west, latitude
}
