/*
 * Turns the entries of one day into a mask of quality flags each, and holds the tables that name,
 * explain, set and print the flags and their limits. QualityFlagsOf first derives what the whole
 * day shares: times, reference temperature, and dark and offset levels. It then sets the flags
 * each entry earns alone, and last those that need other entries, overlaps and intensity drops.
 * The overlap step reads the timing flag set before it, so that order matters. The functions at
 * the end find the date in a daily file's name and build the path of the day before.
 */
#include "inspect/quality/quality_flags.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "inspect/common/small_text_file.h"
#include "platform/ascii_case.h"

namespace brisel {

// One row a flag: its bit, its short name, when it is set, the keys of the limits it depends on
// (empty when there are none) and why it matters. The order of the rows is the order in which
// QualityNames lists the flags.
const QualityFlag kQualityFlags[] = {
    {QUALITY_SATURATED, "saturated",
     "the largest value of the spectrum, per scan, is at or above the saturation level",
     "saturation_level",
     "a detector saturates at its converter's full range (65535 counts a scan for 16 bits); "
     "near it the response is no longer linear, and a saturated spectrum gives wrong optical "
     "depths"},
    {QUALITY_NO_DARK, "no_dark", "its day holds no dark measurement", "",
     "dark current drifts with the detector's temperature, so every day needs its own dark to "
     "subtract"},
    {QUALITY_NO_OFFSET, "no_offset", "its day holds no offset measurement", "",
     "the electronic offset is subtracted per scan before the dark; without the day's offset "
     "neither can be corrected"},
    {QUALITY_DARK_CHANGED, "dark_level_changed",
     "a dark whose day's dark level (the median of its darks' mean per scan) differs from the "
     "day before's by more than the limit, relative to that day's",
     "dark_change",
     "a sudden change of the dark points at a warm detector, a light leak or changed settings"},
    {QUALITY_OFFSET_CHANGED, "offset_level_changed",
     "an offset whose day's offset level differs from the day before's by more than the limit, "
     "relative to that day's",
     "offset_change", "the offset of one instrument is stable; a jump means changed electronics"},
    {QUALITY_TEMPERATURE, "temperature_off",
     "the detector temperature lies farther than the limit from the set point, or from the "
     "day's median when no set point is given, or is not finite",
     "temperature_tolerance, temperature_set_point",
     "dark current and the instrument's line shape follow the detector temperature; a cooled "
     "detector that wanders is not stabilised"},
    {QUALITY_INTENSITY_DROP, "intensity_drop",
     "a sky measurement whose intensity (mean counts per scan and second of exposure) lies more "
     "than the limit below the mean of its neighbours at the same elevation, before and after",
     "intensity_drop, scan_tolerance",
     "a sudden drop at one elevation is a cloud, an obstacle, a fogged window or a pointing "
     "fault"},
    {QUALITY_OFF_SCAN, "elevation_off_scan",
     "a sky measurement whose viewing elevation is none of the scan sequence's, within the "
     "tolerance (judged only when a sequence is given)",
     "scan_elevations, scan_tolerance",
     "horizon scans are how pointing is checked: an elevation the sequence does not go to is a "
     "pointing or motor fault"},
    {QUALITY_TIMING, "timing_inconsistent",
     "no valid date and time; a duration that does not fit scans times exposure (shorter than "
     "it less the slack, or longer than the factor times it plus the slack); or a measurement "
     "that overlaps another",
     "duration_factor, duration_slack",
     "a record whose times do not fit its exposures is dated wrongly, and so is its Sun"},
    {QUALITY_SUN_LOW, "sun_below_limit",
     "a sky measurement with the solar zenith angle beyond the limit (judged only with --sza)",
     "solar_zenith_limit",
     "after sunset and before sunrise the sky is too dark for a retrieval: what remains is "
     "noise and stray light"},
    {QUALITY_BAD_VALUES, "bad_values",
     "the spectrum holds a value that is NaN, infinite or negative", "",
     "raw counts are never negative or infinite: such a value is a fault of the instrument "
     "or of the file"},
};
const std::size_t kQualityFlagCount = std::size(kQualityFlags);

namespace {

// The intensity, scan and solar zenith flags are judged for these two types only; darks and
// offsets do not depend on where the instrument points.
bool LooksAtSky(const SpectrumRecord& record) {
  return record.measurementType == MEAS_SPECTRUM || record.measurementType == MEAS_ZENITH;
}

// Scans of zero or less count as one, so the division always has a positive divisor. A value of
// 30000 over 3 scans gives 10000.
double PerScan(const QualityEntry& entry, double value) {
  return value / static_cast<double>(std::max(entry.record.scans, 1));
}

// Takes its own copy, since it sorts. The values must not hold NaN, which has no place in the
// sort's order; the callers pass finite ones only. For 4, 1, 3, 2 the sorted middle pair is 2 and
// 3, so the median is 2.5.
std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) {
    return std::nullopt;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median keeps one odd measurement from moving the day's level. Entries whose mean is not
// finite are left out, so a day whose darks are all like that has no dark level, the same as a day
// without darks.
std::optional<double> LevelOfType(const std::vector<QualityEntry>& day, std::int32_t type) {
  std::vector<double> levels;
  for (const QualityEntry& entry : day) {
    const double level = PerScan(entry, static_cast<double>(entry.statistics.mean));
    if (entry.record.measurementType == type && std::isfinite(level)) {
      levels.push_back(level);
    }
  }
  return Median(std::move(levels));
}

// A level missing on either day is no change. The limit is multiplied by the earlier level instead
// of dividing by it, so an earlier level of 0 needs no special case: any difference then exceeds
// the limit. With a limit of 0.2 and 100 the day before, 121 is a change and 120 is not.
bool Changed(const std::optional<double>& today, const std::optional<double>& before,
             double limit) {
  return today && before && std::fabs(*today - *before) > limit * std::fabs(*before);
}

// A count below the number of pixels means that the statistics left some values out. The extremes
// are looked at only when something was counted, so an empty spectrum with a count of 0 is not
// flagged here.
bool BadValues(const QualityEntry& entry) {
  const SpectrumStatistics& s = entry.statistics;
  return s.count < entry.pixels ||
         (s.count > 0 && (!std::isfinite(s.minimum) || !std::isfinite(s.maximum) || s.minimum < 0));
}

// For 10 scans of 0.5 s the exposures take 5 s; with a slack of 2 s and a factor of 2, durations
// from 3 to 12 s fit, both ends included. Without a positive, finite exposure total there is
// nothing to compare with, and the duration counts as not fitting.
bool DurationFits(const QualityEntry& entry, const EntryTimes& times, const QualityLimits& l) {
  const double exposures =
      static_cast<double>(entry.record.scans) * static_cast<double>(entry.record.exposureTime);
  if (entry.record.scans <= 0 || !std::isfinite(exposures) || exposures <= 0) {
    return false;
  }
  const auto duration = static_cast<double>(times.end - times.start);
  return duration >= exposures - l.durationSlack &&
         duration <= l.durationFactor * exposures + l.durationSlack;
}

// Every entry that shares a time with another: in start order, each one that starts before the
// latest end so far, and the one that ends there. Only entries whose own times hold take part:
// an end before the start reads as the next day and would overlap everything after it.
void MarkOverlaps(const std::vector<std::optional<EntryTimes>>& times,
                  std::vector<std::uint32_t>& masks) {
  // The masks must already hold each entry's own timing flag. The list is complete before the loop
  // below sets new ones, so an entry marked for overlapping still takes part in later comparisons.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] && (masks[i] & QUALITY_TIMING) == 0) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[a]->start < times[b]->start; });
  // The entry with the latest end so far, which need not be the one just before. With A from 10:00
  // to 10:10, B from 10:02 to 10:03 and C from 10:05 to 10:06, C is compared with A and found to
  // overlap, although B is long over.
  std::optional<std::size_t> latest;
  for (const std::size_t i : order) {
    // A measurement that starts at the very second another ends does not overlap it.
    if (latest && times[i]->start < times[*latest]->end) {
      masks[i] |= QUALITY_TIMING;
      masks[*latest] |= QUALITY_TIMING;
    }
    if (!latest || times[i]->end > times[*latest]->end) {
      latest = i;
    }
  }
}

// Counts per scan and second of exposure; the mean alone when the record gives neither.
double Intensity(const QualityEntry& entry) {
  const double mean = static_cast<double>(entry.statistics.mean);
  const double exposures =
      static_cast<double>(entry.record.scans) * static_cast<double>(entry.record.exposureTime);
  // A mean of 3000 from 10 scans of 0.5 s gives 3000 / 5 = 600, so entries with different settings
  // can be compared.
  return std::isfinite(exposures) && exposures > 0 ? mean / exposures : mean;
}

// The intensity the neighbours at the same elevation, one before and one after, give at the
// middle of entry `k`: interpolated in time on a logarithmic scale, which follows the Sun's rise
// and fall exactly where it is exponential. None without both, or when one is not positive:
// the first and last measurement of an elevation are not judged, since at dawn and dusk one
// neighbour alone says nothing about a drop.
std::optional<double> ExpectedIntensity(const std::vector<QualityEntry>& day,
                                        const std::vector<std::optional<EntryTimes>>& times,
                                        std::size_t k, std::optional<std::size_t> before,
                                        std::optional<std::size_t> after) {
  // Twice dereferences optional times, so every index passed here must be of an entry that has
  // them; MarkIntensityDrops picks only such entries.
  const auto middle = [&](std::size_t i) {
    return static_cast<double>(times[i]->start + times[i]->end) / 2;
  };
  // Written as "not above zero" so that NaN is turned away too, along with zero and negative
  // intensities, which have no logarithm to interpolate.
  if (!before || !after || !(Intensity(day[*before]) > 0) || !(Intensity(day[*after]) > 0)) {
    return std::nullopt;
  }
  const double span = middle(*after) - middle(*before);
  // The share is 0 at the neighbour before and 1 at the one after. Neighbours with the same middle
  // leave no span to divide by, and then count equally.
  const double share = span > 0 ? (middle(k) - middle(*before)) / span : 0.5;
  // Halfway between neighbours of 100 and 400 this gives their geometric mean, 200, where a
  // straight line would give 250.
  return std::exp((1 - share) * std::log(Intensity(day[*before])) +
                  share * std::log(Intensity(day[*after])));
}

// Sky measurements far below what their neighbours, in time, at the same elevation give.
void MarkIntensityDrops(const std::vector<QualityEntry>& day,
                        const std::vector<std::optional<EntryTimes>>& times,
                        const QualityLimits& limits, std::vector<std::uint32_t>& masks) {
  // Indices into the day, not copies, so that the masks can be set by the same index. Entries
  // without times cannot be ordered, and those without a finite elevation or intensity cannot be
  // compared, so neither are judged nor serve as neighbours.
  std::vector<std::size_t> sky;
  for (std::size_t i = 0; i < day.size(); ++i) {
    if (times[i] && LooksAtSky(day[i].record) && std::isfinite(day[i].record.elevation) &&
        std::isfinite(Intensity(day[i]))) {
      sky.push_back(i);
    }
  }
  std::stable_sort(sky.begin(), sky.end(),
                   [&](std::size_t a, std::size_t b) { return times[a]->start < times[b]->start; });
  // Uses the same tolerance as the scan sequence, so repeated measurements of one elevation match
  // even when the recorded angles differ slightly.
  const auto sameElevation = [&](std::size_t a, std::size_t b) {
    return std::fabs(day[a].record.elevation - day[b].record.elevation) <= limits.scanTolerance;
  };
  for (std::size_t k = 0; k < sky.size(); ++k) {
    std::optional<std::size_t> before;
    std::optional<std::size_t> after;
    // Walks back from the entry to the nearest earlier one at its elevation. The index is
    // unsigned: it is tested before it is lowered, so the body never sees a value below zero.
    for (std::size_t j = k; j-- > 0 && !before;) {
      before = sameElevation(sky[j], sky[k]) ? std::optional<std::size_t>(sky[j]) : std::nullopt;
    }
    for (std::size_t j = k + 1; j < sky.size() && !after; ++j) {
      after = sameElevation(sky[j], sky[k]) ? std::optional<std::size_t>(sky[j]) : std::nullopt;
    }
    // Only the nearest match on each side counts, whatever flags it carries itself.
    const std::optional<double> expected = ExpectedIntensity(day, times, sky[k], before, after);
    // With 200 expected and a limit of 0.5, an intensity below 100 is flagged and exactly 100 is
    // not.
    if (expected && Intensity(day[sky[k]]) < (1 - limits.intensityDrop) * *expected) {
      masks[sky[k]] |= QUALITY_INTENSITY_DROP;
    }
  }
}

// An empty sequence would make every elevation off scan, so the caller must check for one first.
// An elevation that is NaN matches nothing and is therefore off scan.
bool OffScan(const SpectrumRecord& record, const QualityLimits& limits) {
  return std::none_of(limits.scanElevations.begin(), limits.scanElevations.end(), [&](double e) {
    return std::fabs(static_cast<double>(record.elevation) - e) <= limits.scanTolerance;
  });
}

// The flags that need only the entry itself, its times and the day's reference temperature.
std::uint32_t OwnFlags(const QualityEntry& entry, const std::optional<EntryTimes>& times,
                       const std::optional<double>& temperature, const QualityLimits& limits,
                       const QualityReading& reading) {
  const SpectrumRecord& record = entry.record;
  std::uint32_t mask = 0;
  if (PerScan(entry, static_cast<double>(entry.statistics.maximum)) >= limits.saturation) {
    mask |= QUALITY_SATURATED;
  }
  const double t = static_cast<double>(record.temperature);
  // The reference is missing when no set point is given and the day holds no finite temperature;
  // then only the first test can apply, and it flags them all.
  if (!std::isfinite(t) ||
      (temperature && std::fabs(t - *temperature) > limits.temperatureTolerance)) {
    mask |= QUALITY_TEMPERATURE;
  }
  // The missing times are tested first, because the duration check dereferences them.
  if (!times || !DurationFits(entry, *times, limits)) {
    mask |= QUALITY_TIMING;
  }
  if (LooksAtSky(record) && !limits.scanElevations.empty() && OffScan(record, limits)) {
    mask |= QUALITY_OFF_SCAN;
  }
  // The Sun's position needs both the entry's times and a known sense of the longitude; without
  // either the flag stays clear, which means not judged rather than a high Sun.
  if (LooksAtSky(record) && times && reading.sense != LongitudeSense::kNone &&
      SolarAnglesAt(record, *times, reading.sense, reading.placement).zenith >
          limits.solarZenithLimit) {
    mask |= QUALITY_SUN_LOW;
  }
  if (BadValues(entry)) {
    mask |= QUALITY_BAD_VALUES;
  }
  return mask;
}

}  // namespace

namespace {

// For limits without an upper bound: no number is greater, so the range check below needs no
// special case.
constexpr double kAny = std::numeric_limits<double>::infinity();

// A limit that is one number within a range.
struct NumberLimit {
  // Must be spelled as in kQualityLimitKeys, since both tables are searched with the same key.
  const char* key;
  // A pointer to the member, so that one row serves both to set the limit and to print it.
  double QualityLimits::*field;
  // Both bounds are allowed values themselves.
  double low;
  double high;
};

// The limits that are a plain number. The set point and the scan elevations are not here because
// they also take "none", and SetLimitOf and QualityLimitText treat them separately. A new numeric
// limit needs a row here and one in kQualityLimitKeys.
const NumberLimit kNumberLimits[] = {
    {"saturation_level", &QualityLimits::saturation, 0, kAny},
    {"dark_change", &QualityLimits::darkChange, 0, kAny},
    {"offset_change", &QualityLimits::offsetChange, 0, kAny},
    {"temperature_tolerance", &QualityLimits::temperatureTolerance, 0, kAny},
    {"intensity_drop", &QualityLimits::intensityDrop, 0, 1},
    {"scan_tolerance", &QualityLimits::scanTolerance, 0, 90},
    {"duration_slack", &QualityLimits::durationSlack, 0, kAny},
    {"duration_factor", &QualityLimits::durationFactor, 1, kAny},
    {"solar_zenith_limit", &QualityLimits::solarZenithLimit, 0, 180},
};

// Writes at most six significant digits and no trailing zeros: 65535 stays "65535" and 0.2 is
// "0.2", but 1234567 becomes "1.23457e+06".
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Null means that the key is not a plain number, which sends the callers on to the two special
// limits.
const NumberLimit* NumberLimitNamed(std::string_view key) {
  for (const NumberLimit& limit : kNumberLimits) {
    if (key == limit.key) {
      return &limit;
    }
  }
  return nullptr;
}

// Elevations "E1,E2,..." from -90 to 180 degrees.
bool ParseElevations(std::string_view text, std::vector<double>& elevations) {
  elevations.clear();
  while (true) {
    const std::size_t comma = text.find(',');
    double value = 0;
    // Without a comma the substring runs to the end of the text, so the last elevation is read in
    // the same way as the others. "1,3,90" gives three turns, and the third finds no comma and
    // ends the loop.
    if (!ParseWholeNumber(text.substr(0, comma), value) || value < -90 || value > 180) {
      return false;
    }
    elevations.push_back(value);
    if (comma == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(comma + 1);
  }
}

// Sets `key` (a key of kQualityLimitKeys) to `value`; false when the value is not one it takes.
bool SetLimitOf(std::string_view key, std::string_view value, QualityLimits& limits) {
  // Numbers are range checked before they are stored, so a refused value leaves the limit as it
  // was.
  if (const NumberLimit* limit = NumberLimitNamed(key)) {
    double number = 0;
    if (!ParseWholeNumber(value, number) || number < limit->low || number > limit->high) {
      return false;
    }
    limits.*limit->field = number;
    return true;
  }
  const bool none = EqualsIgnoringCase(value, "none");
  if (key == "temperature_set_point") {
    double number = 0;
    if (!none && !ParseWholeNumber(value, number)) {
      return false;
    }
    // An empty set point makes QualityFlagsOf use the median of the day's temperatures.
    limits.temperatureSetPoint = none ? std::nullopt : std::optional<double>(number);
    return true;
  }
  // Only scan_elevations is left at this point, and any other key would be taken for it, so
  // callers must pass a known key. An empty list switches the scan flag off.
  if (none) {
    limits.scanElevations.clear();
    return true;
  }
  return ParseElevations(value, limits.scanElevations);
}

}  // namespace

// The keys with a description of the values they take, in the order QualityLimitsText writes them.
// A key that is neither in kNumberLimits nor the set point is handled as the scan elevations.
const QualityLimitKey kQualityLimitKeys[] = {
    {"saturation_level", "a number of counts a scan, 0 or more"},
    {"dark_change", "a fraction, 0 or more (0.2 is 20 %)"},
    {"offset_change", "a fraction, 0 or more"},
    {"temperature_tolerance", "a number of degrees, 0 or more"},
    {"temperature_set_point", "a number of degrees, or none for the day's median"},
    {"intensity_drop", "a fraction from 0 to 1"},
    {"scan_elevations", "elevations in degrees from -90 to 180, E1,E2,..., or none"},
    {"scan_tolerance", "a number of degrees from 0 to 90"},
    {"duration_slack", "a number of seconds, 0 or more"},
    {"duration_factor", "a factor, 1 or more"},
    {"solar_zenith_limit", "a number of degrees from 0 to 180"},
};
const std::size_t kQualityLimitKeyCount = std::size(kQualityLimitKeys);

// Writes a limit in the form SetLimitOf reads, including "none" for a missing set point or an
// empty sequence. As there, a key that is not recognised is taken for the scan elevations.
std::string QualityLimitText(const QualityLimits& limits, std::string_view key) {
  if (const NumberLimit* limit = NumberLimitNamed(key)) {
    return NumberText(limits.*limit->field);
  }
  if (key == "temperature_set_point") {
    return limits.temperatureSetPoint ? NumberText(*limits.temperatureSetPoint) : "none";
  }
  std::string text;
  for (const double elevation : limits.scanElevations) {
    text += (text.empty() ? "" : ",") + NumberText(elevation);
  }
  return text.empty() ? "none" : text;
}

// Joins all limits into one line, as in "saturation_level=60000, dark_change=0.2" and so on.
std::string QualityLimitsText(const QualityLimits& limits) {
  std::string text;
  for (const QualityLimitKey& key : kQualityLimitKeys) {
    text +=
        (text.empty() ? "" : ", ") + std::string(key.key) + "=" + QualityLimitText(limits, key.key);
  }
  return text;
}

bool SetQualityLimit(std::string_view key, std::string_view value, QualityLimits& limits) {
  return SetLimitOf(key, value, limits);
}

// The spectrum itself is not kept, only its statistics and its length, which BadValues compares
// with the number of values counted.
QualityEntry QualityEntryOf(const SpectrumRecord& record, std::span<const float> spectrum) {
  return QualityEntry{record, StatisticsOf(spectrum), static_cast<std::int64_t>(spectrum.size())};
}

// Used both for the day being judged and for the day before, so the two levels compared are made
// in the same way.
DayLevels LevelsOf(const std::vector<QualityEntry>& day) {
  return DayLevels{LevelOfType(day, MEAS_DARK), LevelOfType(day, MEAS_OFFSET)};
}

std::vector<std::uint32_t> QualityFlagsOf(const std::vector<QualityEntry>& day,
                                          const std::optional<DayLevels>& previous,
                                          const QualityLimits& limits,
                                          const QualityReading& reading) {
  std::vector<std::optional<EntryTimes>> times;
  std::vector<double> temperatures;
  for (const QualityEntry& entry : day) {
    // Every entry gets a place, empty when its times are not valid, so that times, masks and day
    // share one index.
    times.push_back(TimesOf(entry.record, reading.utcOffset));
    if (std::isfinite(entry.record.temperature)) {
      temperatures.push_back(static_cast<double>(entry.record.temperature));
    }
  }
  // A given set point wins over the median. A detector that is steadily at the wrong temperature
  // is noticed only with a set point, since the median moves along with it.
  const std::optional<double> temperature =
      limits.temperatureSetPoint ? limits.temperatureSetPoint : Median(temperatures);
  const DayLevels today = LevelsOf(day);
  // Without levels of the day before nothing counts as changed; JudgedBy tells the caller that
  // this was not judged.
  const bool darkChanged = previous && Changed(today.dark, previous->dark, limits.darkChange);
  const bool offsetChanged =
      previous && Changed(today.offset, previous->offset, limits.offsetChange);
  std::vector<std::uint32_t> masks(day.size(), 0);
  for (std::size_t i = 0; i < day.size(); ++i) {
    const std::int32_t type = day[i].record.measurementType;
    masks[i] = OwnFlags(day[i], times[i], temperature, limits, reading);
    // A missing dark or offset concerns every entry of the day, whatever its type, while a changed
    // level is marked only on the darks or offsets themselves.
    masks[i] |= today.dark ? 0 : QUALITY_NO_DARK;
    masks[i] |= today.offset ? 0 : QUALITY_NO_OFFSET;
    masks[i] |= type == MEAS_DARK && darkChanged ? QUALITY_DARK_CHANGED : 0;
    masks[i] |= type == MEAS_OFFSET && offsetChanged ? QUALITY_OFFSET_CHANGED : 0;
  }
  // Has to follow the loop above, because it leaves out entries whose own times were already found
  // inconsistent.
  MarkOverlaps(times, masks);
  MarkIntensityDrops(day, times, limits, masks);
  return masks;
}

// Tells a clear flag that was judged from one that could not be: whether there were levels of the
// day before, a scan sequence and a way to find the Sun. Levels of the day before count as present
// even if one of the two is empty.
QualityJudged JudgedBy(const std::optional<DayLevels>& previous, const QualityLimits& limits,
                       const QualityReading& reading) {
  return QualityJudged{previous.has_value(), !limits.scanElevations.empty(),
                       reading.sense != LongitudeSense::kNone};
}

// The names are separated by single spaces, as in "saturated no_dark"; a mask of 0 gives an empty
// text, and bits without a row in the table are passed over.
std::string QualityNames(std::uint32_t mask) {
  std::string names;
  for (std::size_t f = 0; f < kQualityFlagCount; ++f) {
    const QualityFlag& flag = kQualityFlags[f];
    if ((mask & flag.mask) != 0) {
      names += (names.empty() ? "" : " ") + std::string(flag.name);
    }
  }
  return names;
}

namespace {

// Where the date of a daily file's name begins: after its last '_', with eight digits there;
// npos when there is none.
std::size_t DateStart(const std::string& name) {
  // The 9 is the underscore and eight digits, so the length check keeps the digit test inside the
  // name. What follows the digits is not looked at.
  const std::size_t underscore = name.find_last_of('_');
  if (underscore == std::string::npos || name.size() < underscore + 9 ||
      !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(underscore) + 1,
                   name.begin() + static_cast<std::ptrdiff_t>(underscore) + 9,
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string::npos;
  }
  return underscore + 1;
}

}  // namespace

std::optional<std::chrono::year_month_day> DayOfDailyName(const std::string& path) {
  // Without a slash the search gives npos, and adding 1 wraps it to 0, so the whole path is the
  // name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t start = DateStart(name);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  const auto digits = [&](std::size_t from, std::size_t count) {
    // The conversion cannot throw, since DateStart has made sure that these characters are digits.
    return static_cast<unsigned>(std::stoul(name.substr(start + from, count)));
  };
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(digits(0, 4))),
                                         std::chrono::month(digits(4, 2)),
                                         std::chrono::day(digits(6, 2))};
  // Eight digits need not be a date: 20230229 is refused here.
  return date.ok() ? std::optional(date) : std::nullopt;
}

std::string PreviousDayPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size());
  const std::optional<std::chrono::year_month_day> date = DayOfDailyName(path);
  // An empty path stands for no day before, and LevelsOfFile takes it as a file without levels.
  if (!date) {
    return "";
  }
  const int year = static_cast<int>(date->year());
  // DateStart cannot give npos here, because a date was found in the same name.
  const std::size_t underscore = DateStart(name) - 1;
  // Subtracting on the count of days takes care of month ends and leap years: the day before
  // 2024-03-01 is 2024-02-29.
  const std::chrono::year_month_day before{std::chrono::sys_days(*date) - std::chrono::days(1)};
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u", static_cast<int>(before.year()),
                static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
  const std::string previousName =
      name.substr(0, underscore + 1) + stamp + name.substr(underscore + 9);
  // <dir>/<year>/: the day before may lie in the year before's directory.
  const std::string yearText = std::to_string(year);
  // The year must be the whole last directory: "/data/2024/" and a bare "2024/" match,
  // "/data/x2024/" does not. The size is compared first so that the positions computed after it
  // stay inside the text.
  const bool yearDirectory =
      directory.size() > yearText.size() &&
      directory.compare(directory.size() - yearText.size() - 1, yearText.size(), yearText) == 0 &&
      (directory.size() == yearText.size() + 1 ||
       directory[directory.size() - yearText.size() - 2] == '/');
  if (!yearDirectory || static_cast<int>(before.year()) == year) {
    return directory + previousName;
  }
  // Only 1 January below a year directory gets here: "/data/2024/A_20240101.dat" becomes
  // "/data/2023/A_20231231.dat".
  return directory.substr(0, directory.size() - yearText.size() - 1) +
         std::to_string(static_cast<int>(before.year())) + "/" + previousName;
}

}  // namespace brisel
