// Uses the installed headers and library: the record layout, the calendar and the daily-file
// check. Prints what it found; the install test compares it.
#include <cstdio>

#include "record/daily_reader.h"
#include "zen/zen.h"

int main(int argc, char** argv) {
  SpectrumDate date{.year = 1980, .day = 1, .month = 1};
  SpectrumTime midnight{.minute = 0, .hour = 0, .hundredths = 0, .second = 0};
  std::printf("record %zu bytes\n", sizeof(SpectrumRecord));
  std::printf("1980-01-01 is %.0f\n", ZEN_SecondsFromDate(date, midnight, 0));
  for (int i = 1; i < argc; ++i) {
    DailyReader reader;
    if (OpenDailyReader(argv[i], reader) != 0) {
      std::printf("%s: unreadable\n", argv[i]);
      return 1;
    }
    std::printf(
        "%s: %d entries, %s\n", argv[i], reader.state.header.recordCount,
        reader.state.condition == DailyCondition::kConsistent ? "consistent" : "not consistent");
  }
  return 0;
}
