/*
 * Converts between clock fields, seconds since 1970, ISO text and day numbers, and works out the
 * Sun's angles for an entry. TimesOf checks a record's date and clock times, and StartSeconds and
 * EndSeconds are built on it with no offset. SolarAnglesAt takes times already worked out, gets
 * the site from PositionOf and passes both to the solar module in that module's own conventions.
 * No function here keeps state between calls.
 */
#include "inspect/common/entry_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "zen/solar.h"

namespace brisel {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// DayNumber of 1970-01-01 00:00:00 (1980-01-01 is day 28855, 3652 days later).
constexpr double kDayNumberOf1970 = 25203.0;

[[nodiscard]] bool IsClockTime(const SpectrumTime& time) {
  return time.hour <= 23 && time.minute <= 59 && time.second <= 59;
}

[[nodiscard]] std::int64_t SecondsOfDay(const SpectrumTime& time) {
  return time.hour * 3600 + time.minute * 60 + time.second;
}

// Days from 1970-01-01 to `date`, or nothing when it is no date of the Gregorian calendar.
std::optional<std::int64_t> DaysOf(int year, int month, int day) {
  // Checked before the casts below: chrono's month and day keep small unsigned values, so a
  // negative or large number could otherwise turn into a valid one.
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Catches days beyond the month's end, such as 31 April or 29 February 1900.
  if (!date.ok()) {
    return std::nullopt;
  }
  return std::chrono::sys_days(date).time_since_epoch().count();
}

// Digits of `text` from `position`: exactly `count` of them, into `value`.
[[nodiscard]] bool ReadDigits(std::string_view text, std::size_t position, std::size_t count,
                              int& value) {
  if (position + count > text.size()) {
    return false;
  }
  // A failure part way leaves the digits read so far in the value, so callers read into locals and
  // set their results after every check.
  value = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

int ParseUtcOffset(std::string_view text, UtcOffset& offset) {
  int hours = 0;
  int minutes = 0;
  // The length is tested first, which makes the fixed positions after it valid to index.
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' ||
      !ReadDigits(text, 1, 2, hours) || !ReadDigits(text, 4, 2, minutes) || hours > 23 ||
      minutes > 59) {
    return 1;
  }
  const int seconds = hours * 3600 + minutes * 60;
  // "-03:30" gives 12600 seconds, stored as -12600.
  offset = UtcOffset{text[0] == '-' ? -seconds : seconds, std::string(text)};
  return 0;
}

std::optional<EntryTimes> TimesOf(const SpectrumRecord& record, const UtcOffset& offset) {
  if (record.date.year < kEarliestRecordYear || record.date.year > kLatestRecordYear) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> days =
      DaysOf(record.date.year, record.date.month, record.date.day);
  if (!days || !IsClockTime(record.startTime) || !IsClockTime(record.endTime)) {
    return std::nullopt;
  }
  // Midnight of the record's date in UTC: at "+02:00", 1970-01-02 begins at 86400 - 7200 = 79200.
  const std::int64_t midnight = *days * kSecondsPerDay - offset.seconds;
  const std::int64_t start = SecondsOfDay(record.startTime);
  std::int64_t end = SecondsOfDay(record.endTime);
  // 23:50 to 00:10 is 85800 to 600; the added day makes the end 87000, 1200 seconds after the
  // start. Equal times stay a measurement of no length.
  if (end < start) {
    end += kSecondsPerDay;
  }
  return EntryTimes{midnight + start, midnight + end};
}

double StartSeconds(const SpectrumRecord& record) {
  const std::optional<EntryTimes> times = TimesOf(record, UtcOffset());
  return times ? static_cast<double>(times->start) : std::numeric_limits<double>::quiet_NaN();
}

double EndSeconds(const SpectrumRecord& record) {
  const std::optional<EntryTimes> times = TimesOf(record, UtcOffset());
  return times ? static_cast<double>(times->end) : std::numeric_limits<double>::quiet_NaN();
}

std::string IsoText(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 leave a negative rest: -1 gives day 0 and
  // rest -1, turned here into day -1 and 86399, or 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<std::chrono::days::rep>(days)))};
  const int year = static_cast<int>(date.year());
  char text[64];
  // The sign is printed apart from the year because %04d would count it as one of the four places.
  std::snprintf(text, sizeof text, "%s%04d-%02u-%02uT%02d:%02d:%02d", year < 0 ? "-" : "",
                std::abs(year), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(rest / 3600),
                static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
  return text;
}

int ParseIsoDateTime(std::string_view text, std::int64_t& seconds) {
  if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  }
  int year = 0;
  int month = 0;
  int day = 0;
  // The size test stands before the separators are indexed; the first ReadDigits checks the length
  // for itself.
  if (!ReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day)) {
    return 1;
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (text.size() > 10) {
    const bool separated = text[10] == 'T' || text[10] == ' ';
    const bool withMinutes = separated && text.size() >= 16 && ReadDigits(text, 11, 2, hour) &&
                             text[13] == ':' && ReadDigits(text, 14, 2, minute);
    const bool withSeconds =
        text.size() == 19 && text[16] == ':' && ReadDigits(text, 17, 2, second);
    // Past the date, just 16 or 19 characters pass, so a lone trailing "T" or half-written seconds
    // are refused. A date alone keeps the zeros above and means midnight.
    if (!withMinutes || (text.size() != 16 && !withSeconds)) {
      return 1;
    }
  }
  const std::optional<std::int64_t> days = DaysOf(year, month, day);
  if (!days || hour > 23 || minute > 59 || second > 59) {
    return 1;
  }
  seconds = *days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return 0;
}

double DayNumberOfSeconds(double seconds) {
  // 43200, noon on 1970-01-01, gives 25203.5.
  return kDayNumberOf1970 + seconds / static_cast<double>(kSecondsPerDay);
}

std::string NowIsoText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  // The two platforms' functions take the same arguments in opposite order.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool HoldsNoPosition(const SpectrumRecord& record) {
  // Both must be 0, so a site on the equator or the Greenwich meridian still counts. NaN is
  // unequal to 0 and therefore counts as a position.
  return record.latitude == 0 && record.longitude == 0;
}

std::optional<SitePosition> PositionOf(const SpectrumRecord& record, LongitudeSense sense,
                                       const StationPlacement& placement) {
  const bool none = HoldsNoPosition(record);
  if (placement.Known() && (none || placement.always)) {
    return SitePosition{*placement.latitude, *placement.longitudeEast};
  }
  if (none) {
    return std::nullopt;
  }
  const double longitude = static_cast<double>(record.longitude);
  return SitePosition{static_cast<double>(record.latitude),
                      sense == LongitudeSense::kWest ? -longitude : longitude};
}

bool FarApart(const SitePosition& a, const SitePosition& b) {
  // The remainder brings the difference into -180 to 180: 179.999 and -179.999 differ by 359.998,
  // which becomes -0.002, one site.
  return std::fabs(a.latitude - b.latitude) > kSiteTolerance ||
         std::fabs(std::remainder(a.longitudeEast - b.longitudeEast, 360.0)) > kSiteTolerance;
}

SolarAngles SolarAnglesAt(const SpectrumRecord& record, const EntryTimes& times,
                          LongitudeSense sense, const StationPlacement& placement) {
  const std::optional<SitePosition> site = PositionOf(record, sense, placement);
  if (!site || !std::isfinite(site->longitudeEast) || !std::isfinite(site->latitude)) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return SolarAngles{kNaN, kNaN};
  }
  // Halved as a double to keep the half second: 10 and 15 give 12.5.
  const double middle = static_cast<double>(times.start + times.end) / 2.0;
  // The solar module counts longitudes positive toward the west.
  double azimuth = 0.0;
  const double zenith =
      ZEN_SolarPosition(DayNumberOfSeconds(middle), -site->longitudeEast, site->latitude, &azimuth);
  // The module counts the azimuth from the south toward the west; turned to north, clockwise.
  return SolarAngles{zenith, std::fmod(azimuth + 180.0, 360.0)};
}

}  // namespace brisel
