// Quality flags: one bit mask for every entry of a daily file, from its record, its spectrum,
// the other entries of its day and the day before, under limits that have defaults and may be
// set in a file (--quality-limits). One rule for every reading mode: --csv, --json, --netcdf,
// --quality, --quicklook and the Python backend all call QualityFlagsOf.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/common/entry_time.h"
#include "inspect/common/spectrum_statistics.h"
#include "record/record.h"

namespace brisel {

// The bits of the mask.
inline constexpr std::uint32_t QUALITY_SATURATED = 1u << 0;
inline constexpr std::uint32_t QUALITY_NO_DARK = 1u << 1;
inline constexpr std::uint32_t QUALITY_NO_OFFSET = 1u << 2;
inline constexpr std::uint32_t QUALITY_DARK_CHANGED = 1u << 3;
inline constexpr std::uint32_t QUALITY_OFFSET_CHANGED = 1u << 4;
inline constexpr std::uint32_t QUALITY_TEMPERATURE = 1u << 5;
inline constexpr std::uint32_t QUALITY_INTENSITY_DROP = 1u << 6;
inline constexpr std::uint32_t QUALITY_OFF_SCAN = 1u << 7;
inline constexpr std::uint32_t QUALITY_TIMING = 1u << 8;
inline constexpr std::uint32_t QUALITY_SUN_LOW = 1u << 9;
inline constexpr std::uint32_t QUALITY_BAD_VALUES = 1u << 10;

// The limits of the rule, each with its default.
struct QualityLimits {
  double saturation = 62000;        // counts a scan at or above which a spectrum is saturated
  double darkChange = 0.2;          // largest relative change of the dark level from the day before
  double offsetChange = 0.2;        // the same for the offset level
  double temperatureTolerance = 2;  // largest distance from the reference temperature
  std::optional<double> temperatureSetPoint;  // the reference; none: the day's median
  double intensityDrop = 0.5;  // largest relative drop against the neighbours at one elevation
  std::vector<double> scanElevations;  // the scan sequence, degrees; empty: not judged
  double scanTolerance = 0.2;          // degrees an elevation may lie off the sequence
  double durationSlack = 2;            // seconds a duration may lie outside its exposures' time
  double durationFactor = 3;           // a duration may be up to this many times scans x exposure
  double solarZenithLimit = 92;  // degrees beyond which the Sun is too low for a sky measurement
};

// One key of a limits file.
struct QualityLimitKey {
  const char* key;
  const char* what;  // what its value is, for messages and documents
};

// Every key a limits file takes, in the order of the documents.
extern const QualityLimitKey kQualityLimitKeys[];
extern const std::size_t kQualityLimitKeyCount;

// The value of `key` in `limits` as a limits file writes it ("62000", "2,4,8", "none").
[[nodiscard]] std::string QualityLimitText(const QualityLimits& limits, std::string_view key);

// Sets `key` (one of kQualityLimitKeys, as spelled there) to the text `value`; false, `limits`
// unchanged, when the value is not what the key takes.
[[nodiscard]] bool SetQualityLimit(std::string_view key, std::string_view value,
                                   QualityLimits& limits);

// Every limit of `limits` as "key=value, key=value, ...", in kQualityLimitKeys order.
[[nodiscard]] std::string QualityLimitsText(const QualityLimits& limits);

// One flag of the mask, as every output and document names it.
struct QualityFlag {
  std::uint32_t mask;
  const char* name;     // a word of CF flag_meanings, the CSV/JSON flag name
  const char* meaning;  // what it says about the entry
  const char* limits;   // the keys of the limits file it uses, or "" when it has none
  const char* why;      // why it is worth a flag
};

// The one table of the flags, from bit 0 up.
extern const QualityFlag kQualityFlags[];
extern const std::size_t kQualityFlagCount;

// An entry as the rule sees it.
struct QualityEntry {
  SpectrumRecord record;
  SpectrumStatistics statistics;  // of its spectrum
  std::int64_t pixels = 0;        // values of its spectrum
};

// The entry as the rule sees it: its record and the statistics of `spectrum`.
[[nodiscard]] QualityEntry QualityEntryOf(const SpectrumRecord& record,
                                          std::span<const float> spectrum);

// The dark and offset levels of a day: the median over its darks (offsets) of their mean
// value per scan; none when the day has none.
struct DayLevels {
  std::optional<double> dark;
  std::optional<double> offset;
};

// How the entries' times and the Sun are read.
struct QualityReading {
  UtcOffset utcOffset;                           // of the station clock
  LongitudeSense sense = LongitudeSense::kNone;  // kNone: the Sun is not judged
  StationPlacement placement;                    // where the Sun is seen from, beside the records
};

// What was judged at all: a flag that could not be judged is never set.
struct QualityJudged {
  bool levels = false;  // a previous day's levels were given
  bool scan = false;    // a scan sequence was given
  bool sun = false;     // the sense of the longitudes was given
};

// DayLevels of the entries of one day. Never fails.
[[nodiscard]] DayLevels LevelsOf(const std::vector<QualityEntry>& day);

// The mask of every entry of `day` (the entries of one daily file, in file order), against the
// levels of the day before (`previous`, none when that day is not known) and `limits`.
// Never fails.
[[nodiscard]] std::vector<std::uint32_t> QualityFlagsOf(const std::vector<QualityEntry>& day,
                                                        const std::optional<DayLevels>& previous,
                                                        const QualityLimits& limits,
                                                        const QualityReading& reading);

// What QualityFlagsOf could judge under these inputs.
[[nodiscard]] QualityJudged JudgedBy(const std::optional<DayLevels>& previous,
                                     const QualityLimits& limits, const QualityReading& reading);

// The names of the bits set in `mask`, separated by single spaces; "" for 0.
[[nodiscard]] std::string QualityNames(std::uint32_t mask);

// The date the converter's naming gives the daily file `path` (<prefix>_<YYYYMMDD>.<ext>, the
// eight digits after the name's last '_'); none when its name holds no such date.
[[nodiscard]] std::optional<std::chrono::year_month_day> DayOfDailyName(const std::string& path);

// The daily file of the day before the one of `path`, by the converter's naming
// (<dir>/<year>/<prefix>_<YYYYMMDD>.<ext>): in the year's sibling directory when the file's
// directory is named after its year, else beside it. Empty when the name holds no date.
[[nodiscard]] std::string PreviousDayPath(const std::string& path);

}  // namespace brisel
