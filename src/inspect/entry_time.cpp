#include "inspect/entry_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "zen/solar.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
// DayNumber of 1970-01-01 00:00:00 (1980-01-01 is day 28855, 3652 days later).
constexpr double kDayNumberOf1970 = 25203.0;

int SecondsOfDay(const SpectrumTime& time) {
  return time.hour * 3600 + time.minute * 60 + time.second;
}

std::chrono::sys_days DayOf(const SpectrumDate& date) {
  return std::chrono::sys_days(std::chrono::year(date.year) /
                               std::chrono::month(static_cast<unsigned>(date.month)) /
                               std::chrono::day(static_cast<unsigned>(date.day)));
}

bool EndsNextDay(const SpectrumRecord& record) {
  return SecondsOfDay(record.endTime) < SecondsOfDay(record.startTime);
}

std::string IsoText(std::chrono::sys_days day, const SpectrumTime& time) {
  const std::chrono::year_month_day date(day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hour,
                time.minute, time.second);
  return text;
}

double SecondsOf(std::chrono::sys_days day, const SpectrumTime& time) {
  return static_cast<double>(day.time_since_epoch().count()) * kSecondsPerDay +
         static_cast<double>(SecondsOfDay(time));
}

}  // namespace

std::string IsoStart(const SpectrumRecord& record) {
  return IsoText(DayOf(record.date), record.startTime);
}

std::string IsoEnd(const SpectrumRecord& record) {
  return IsoText(DayOf(record.date) + std::chrono::days(EndsNextDay(record) ? 1 : 0),
                 record.endTime);
}

double StartSeconds(const SpectrumRecord& record) {
  return SecondsOf(DayOf(record.date), record.startTime);
}

double EndSeconds(const SpectrumRecord& record) {
  return SecondsOf(DayOf(record.date) + std::chrono::days(EndsNextDay(record) ? 1 : 0),
                   record.endTime);
}

double DayNumberOfSeconds(double seconds) { return kDayNumberOf1970 + seconds / kSecondsPerDay; }

SolarAngles SolarAnglesOf(const SpectrumRecord& record, LongitudeSense sense) {
  const double middle = (StartSeconds(record) + EndSeconds(record)) / 2.0;
  // The solar module counts longitudes positive toward the west.
  const double longitude = sense == LongitudeSense::kEast ? -static_cast<double>(record.longitude)
                                                          : static_cast<double>(record.longitude);
  double azimuth = 0.0;
  const double zenith = ZEN_SolarPosition(DayNumberOfSeconds(middle), longitude,
                                          static_cast<double>(record.latitude), &azimuth);
  // The module counts the azimuth from the south toward the west; turned to north, clockwise.
  return SolarAngles{zenith, std::fmod(azimuth + 180.0, 360.0)};
}
