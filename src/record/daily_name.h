// Where a measurement is filed: the local solar day of its middle, and the names of the year
// directory and the daily file of that day under the output path.
#pragma once

#include <brisel/config/config.h>
#include <brisel/record/record.h>

#include <string>

namespace brisel {

// Where the day of a measurement is filed: its year, month and day after the longitude shift.
struct DailyDay {
  int year;
  int month;  // 0 after a calendar error line was printed
  int day;    // 0 after a calendar error line was printed
};

// The local solar day of `record`: the mean of its start and end time on its date, shifted by
// `longitude` degrees at 240 seconds per degree. May print the calendar's "[Halvor] " lines.
[[nodiscard]] DailyDay DayOfMeasurement(const SpectrumRecord& record, float longitude);

// "%s/%d" of the output path and the year.
[[nodiscard]] std::string YearDirectoryName(const std::string& outputPath, int year);

// "%s/%d/%s_%d%02d%02d.%s" of the output path, year, prefix, year, month, day and extension.
[[nodiscard]] std::string DailyFileName(const ConverterConfig& config,
                                        const std::string& outputPath, const DailyDay& day);

}  // namespace brisel
