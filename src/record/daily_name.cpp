#include "record/daily_name.h"

#include <cstdio>
#include <vector>

#include "zen/calendar.h"

namespace brisel {

namespace {

// printf into a string of whatever length the result needs: a name as a rule fits the first
// buffer, taken once for every measurement.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char first[256];
  const int length = std::snprintf(first, sizeof first, format, args...);
  if (length <= 0) {
    return std::string();
  }
  if (static_cast<std::size_t>(length) < sizeof first) {
    return std::string(first, static_cast<std::size_t>(length));
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, args...);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace

DailyDay DayOfMeasurement(const SpectrumRecord& record, float longitude) {
  // The calendar routine takes its arguments for update; copies keep the record read-only.
  SpectrumDate date = record.date;
  SpectrumTime startTime = record.startTime;
  SpectrumTime endTime = record.endTime;
  const double start = ZEN_SecondsFromDate(date, startTime, 0);
  const double end = ZEN_SecondsFromDate(date, endTime, 0);
  const double t = (start + end) * 0.5 + static_cast<double>(longitude) / 15.0 * 3600.0;
  const int dayOfYear = ZEN_DayOfYearFromSeconds(t);
  const int year = ZEN_YearFromSeconds(t);
  const int month = ZEN_FNCaljmon(year, dayOfYear);
  const int day = ZEN_FNCaljday(year, dayOfYear);
  return DailyDay{year, month, day};
}

std::string YearDirectoryName(const std::string& outputPath, int year) {
  return Format("%s/%d", outputPath.c_str(), year);
}

std::string DailyFileName(const ConverterConfig& config, const std::string& outputPath,
                          const DailyDay& day) {
  return Format("%s/%d/%s_%d%02d%02d.%s", outputPath.c_str(), day.year, config.outputPrefix,
                day.year, day.month, day.day, config.outputExtension);
}

}  // namespace brisel
