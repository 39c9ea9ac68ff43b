// The times of an entry in UTC, and the position of the Sun at the middle of its measurement.
// The record keeps the station clock's date and clock times; they are taken as UTC (as the
// filing into local solar days takes them) unless the station clock is said to run at an
// offset from UTC. An end time before the start time is on the next day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/record.h"

namespace brisel {

// How far the station clock runs ahead of UTC: UTC = clock time - seconds.
struct UtcOffset {
  int seconds = 0;
  std::string text = "+00:00";  // as given: a sign, two digits, a colon, two digits
};

// Reads "+HH:MM" or "-HH:MM" (hours 00 to 23, minutes 00 to 59) into `offset`. Returns 0, or 1
// for any other text (`offset` then unchanged).
[[nodiscard]] int ParseUtcOffset(std::string_view text, UtcOffset& offset);

// True when `offset` is no offset at all ("+00:00" or "-00:00").
[[nodiscard]] inline bool IsUtc(const UtcOffset& offset) { return offset.seconds == 0; }

// Start and end of a measurement, in seconds since 1970-01-01 00:00:00 UTC.
struct EntryTimes {
  std::int64_t start;
  std::int64_t end;  // not before start
};

// The years of the record dates that are taken as times, the years the first record of a daily
// file must lie in: wider than any measurement's, and inside what every reader of the times
// holds (four-digit ISO years, xarray's datetime64[ns], Python's datetime).
inline constexpr int kEarliestRecordYear = 1900;
inline constexpr int kLatestRecordYear = 2200;

// The UTC times of `record` under `offset`, or nothing when its date and clock times are no
// calendar date-time of the years kEarliestRecordYear to kLatestRecordYear (a year outside
// them, a month outside 1 to 12, a day beyond its month, an hour above 23, a minute or second
// above 59).
[[nodiscard]] std::optional<EntryTimes> TimesOf(const SpectrumRecord& record,
                                                const UtcOffset& offset);

// Seconds since 1970-01-01 00:00:00 of the start and of the end on the records' own clock (no
// offset applied), or NaN when the record has no valid date-time.
[[nodiscard]] double StartSeconds(const SpectrumRecord& record);
[[nodiscard]] double EndSeconds(const SpectrumRecord& record);

// "YYYY-MM-DDThh:mm:ss" (ISO 8601, no zone) of `seconds` since 1970-01-01 00:00:00 UTC, for
// years 0 to 9999; years outside have as many digits as they need and a sign when negative.
[[nodiscard]] std::string IsoText(std::int64_t seconds);

// The time now in UTC as "YYYY-MM-DDThh:mm:ssZ".
[[nodiscard]] std::string NowIsoText();

// Seconds since 1970-01-01 00:00:00 UTC of an ISO 8601 date-time in UTC: "YYYY-MM-DD",
// "YYYY-MM-DDThh:mm" or "YYYY-MM-DDThh:mm:ss", with "T" or one space between date and time
// and an optional "Z" at the end. Returns 0, or 1 for any other text or a date that does not
// exist (`seconds` then unchanged).
[[nodiscard]] int ParseIsoDateTime(std::string_view text, std::int64_t& seconds);

// How the records' longitudes are to be read.
enum class LongitudeSense { kNone, kEast, kWest };  // kNone: no solar angles

// The Sun seen from the record's site at the middle of the measurement.
struct SolarAngles {
  double zenith;   // degrees, 0 overhead; NaN when the site's position is not finite
  double azimuth;  // degrees, from north clockwise (90 east, 180 south); NaN likewise
};

// The DayNumber of the time `seconds` since 1970 (days from 1900-12-31 00:00:00 with the time
// of day as fraction).
[[nodiscard]] double DayNumberOfSeconds(double seconds);

// Degrees two positions may lie apart and still be one site.
inline constexpr double kSiteTolerance = 0.01;

// The station's position where the records' own is not taken: for the entries whose records
// hold none, or for every entry with `always` (given as --position station).
struct StationPlacement {
  std::optional<double> latitude;       // degrees north
  std::optional<double> longitudeEast;  // degrees east
  bool always = false;

  // True when the station's position is known at all.
  [[nodiscard]] bool Known() const { return latitude.has_value() && longitudeEast.has_value(); }
};

// True when `record` holds no position: its latitude and longitude are both 0, as an
// acquisition program that was never told the site writes them.
[[nodiscard]] bool HoldsNoPosition(const SpectrumRecord& record);

// A site's position: degrees north, and degrees east (the records' longitudes read in their
// sense; kNone reads them as east).
struct SitePosition {
  double latitude;
  double longitudeEast;
};

// Where the entry of `record` was measured: the station's position of `placement` when it is
// known and the record holds none or `placement.always`; else the record's own, or none when
// the record holds no position. A value that is not finite is kept (the angles are then NaN).
[[nodiscard]] std::optional<SitePosition> PositionOf(const SpectrumRecord& record,
                                                     LongitudeSense sense,
                                                     const StationPlacement& placement);

// True when `a` and `b` lie farther apart than kSiteTolerance in latitude or in longitude
// (taken around the globe).
[[nodiscard]] bool FarApart(const SitePosition& a, const SitePosition& b);

// ZEN_SolarPosition at the middle of `times`, seen from where the entry of `record` was measured
// (PositionOf under `placement`), its longitude read as positive toward the east or toward the
// west as `sense` says (not kNone). No position, or a latitude or longitude that is NaN or
// infinite, gives NaN angles, without calling the module.
[[nodiscard]] SolarAngles SolarAnglesAt(const SpectrumRecord& record, const EntryTimes& times,
                                        LongitudeSense sense,
                                        const StationPlacement& placement = {});

}  // namespace brisel
