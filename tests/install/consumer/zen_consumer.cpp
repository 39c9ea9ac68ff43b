// The time module on its own: one header, nothing else of the library.
#include <brisel/zen/zen.h>

#include <cstdio>

int main() {
  SpectrumDate date{.year = 1980, .day = 1, .month = 1};
  SpectrumTime midnight{.minute = 0, .hour = 0, .hundredths = 0, .second = 0};
  std::printf("1980-01-01 is %.0f\n", ZEN_SecondsFromDate(date, midnight, 0));
  return 0;
}
