// A day at a glance: one picture of a daily file, the mean of each spectrum against the hour of
// the day, each measurement type with its own mark and colour, and below it the viewing
// elevation of the entries that look at the sky, with the Sun's zenith angle on a second axis
// and the horizon when the solar angles are known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/entry_time.h"
#include "record/record.h"

namespace brisel {

// One entry of the picture.
struct OverviewEntry {
  SpectrumRecord record;
  float mean;                         // of its spectrum; not finite: no point in the top panel
  std::optional<double> solarZenith;  // degrees, when the solar angles were asked for; a value
                                      // that is not finite is missing
};

// The clock of the overview's time axis.
enum class OverviewClock {
  kUtc,         // hours of a UTC date
  kLocalSolar,  // hours of a local mean solar day at the records' longitude
};

// How the overview reads the records' times and positions.
struct OverviewOptions {
  OverviewClock clock = OverviewClock::kUtc;              // kLocalSolar needs longitudeSense
  LongitudeSense longitudeSense = LongitudeSense::kNone;  // how the records' longitudes read
  double utcOffsetSeconds = 0;  // the records' clock runs this far ahead of UTC (UTC+08:00:
                                // 28800); beyond 48 hours or not finite it counts as 0
};

// Where the entries lie on the overview's time axis.
struct OverviewTimeAxis {
  bool localSolar = false;   // false: UTC, also when local solar time was asked for and no
                             // record gives a finite longitude
  double longitudeEast = 0;  // of the local solar time: the median of the records' finite
                             // longitudes, positive toward the east, within -180 to 180
  std::int64_t day = 0;      // the day shown, in days since 1970-01-01 of its clock: the one
                             // on which the middles of most measurements fall (the earliest of
                             // equals); 0 when no entry has a valid date and time
  bool dated = false;        // some entry has a valid date and time
  double low = 0;            // hours of that day the axis covers: 0 and 24, reaching out into
  double high = 24;          // the neighbouring days by whole ticks when entries lie there
  double step = 2;           // hours between two ticks
  std::vector<std::optional<double>> hours;  // of each entry's middle from the day's start;
                                             // none when more than 12 hours off the day or
                                             // without a valid date and time
  std::size_t outside = 0;                   // entries more than 12 hours off the day
  std::size_t timeless = 0;                  // entries without a valid date and time
};

// The time axis of `entries` under `options`. Never fails.
[[nodiscard]] OverviewTimeAxis OverviewTime(const std::vector<OverviewEntry>& entries,
                                            const OverviewOptions& options);

// The SVG document of the day of the daily file `path` holding `entries` (in file order). The
// time axis is OverviewTime's, its title naming the clock. The mean axis is logarithmic when
// every finite mean is positive and they span two decades or more. Darks, offsets, lamps and
// unknown types are drawn in the top panel only; spectra and zenith measurements also at their
// elevation below, with the solar zenith angle on an axis of its own that runs downward, so that
// its 90 degrees meet the elevation's 0: the horizon, drawn as a line when there are solar
// angles, its label just above or below it where no curve or mark comes near, or under the
// time axis's title when the curves leave no such room. The legend keeps to one row inside the
// canvas, ending with "and N more" when the types are too many. Every text is kept inside the
// canvas and every number written is finite. Never fails.
[[nodiscard]] std::string DayOverviewSvg(const std::string& path,
                                         const std::vector<OverviewEntry>& entries,
                                         const OverviewOptions& options);

}  // namespace brisel
