#include "inspect/export/export_entries.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"
#include "inspect/export/file_digest.h"
#include "record/daily_reader.h"
#include "record/entry_hash.h"

namespace brisel {

namespace {

constexpr const char* kTimeUnits = "seconds since 1970-01-01 00:00:00 UTC";

[[nodiscard]] double Number(float value) { return static_cast<double>(value); }

void SetText(FieldValue& value, std::string_view recordText) { value.text = Utf8Text(recordText); }

const char* SenseName(LongitudeSense sense) {
  return sense == LongitudeSense::kWest ? "west" : "east";
}

void Replace(std::vector<FieldAttribute>& attributes, FieldAttribute attribute) {
  for (FieldAttribute& existing : attributes) {
    if (existing.name == attribute.name) {
      existing = std::move(attribute);
      return;
    }
  }
  attributes.push_back(std::move(attribute));
}

void TimeAttributes(const ExportContext& context, std::vector<FieldAttribute>& attributes) {
  attributes.push_back({"calendar", "standard", {}});
  attributes.push_back({"axis", "T", {}});
  attributes.push_back({"bounds", "time_bnds", {}});
  attributes.push_back(
      {"comment",
       IsUtc(context.utcOffset)
           ? std::string("the record's date and start time, the station clock taken as UTC")
           : "the record's date and start time, the station clock taken as UTC" +
                 context.utcOffset.text + " and converted to UTC",
       {}});
}

void BoundsAttributes(const ExportContext&, std::vector<FieldAttribute>& attributes) {
  attributes.push_back({"calendar", "standard", {}});
}

void TypeAttributes(const ExportContext&, std::vector<FieldAttribute>& attributes) {
  attributes.push_back(
      {"flag_values", "", {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET}});
  attributes.push_back({"flag_meanings", "spectrum zenith dark lamp offset", {}});
}

void LongitudeAttributes(const ExportContext& context, std::vector<FieldAttribute>& attributes) {
  switch (context.sense) {
    case LongitudeSense::kEast:
      Replace(attributes, {"units", "degrees_east", {}});
      Replace(attributes, {"comment", "recorded as positive toward the east", {}});
      return;
    case LongitudeSense::kWest:
      Replace(attributes, {"units", "degrees_east", {}});
      Replace(attributes, {"comment", "recorded as positive toward the west; negated here", {}});
      return;
    default:
      Replace(attributes, {"units", "degree", {}});
      Replace(attributes,
              {"comment",
               "as recorded; whether positive toward the east or the west was not given",
               {}});
  }
}

std::string SolarComment(const ExportContext& context) {
  return std::string(
             "at the middle of the measurement, from Brisel's solar position; the "
             "site's longitude taken as positive toward the ") +
         SenseName(context.sense);
}

void ZenithAttributes(const ExportContext& context, std::vector<FieldAttribute>& attributes) {
  Replace(attributes, {"comment", SolarComment(context), {}});
}

void AzimuthAttributes(const ExportContext& context, std::vector<FieldAttribute>& attributes) {
  Replace(attributes, {"comment", "from north, clockwise, " + SolarComment(context), {}});
}

void QualityAttributes(const ExportContext& context, std::vector<FieldAttribute>& attributes) {
  std::vector<int> masks;
  std::string meanings;
  for (std::size_t i = 0; i < kQualityFlagCount; ++i) {
    masks.push_back(static_cast<int>(kQualityFlags[i].mask));
    meanings += (meanings.empty() ? "" : " ") + std::string(kQualityFlags[i].name);
  }
  attributes.push_back({"valid_range", "", {0, static_cast<int>((1u << kQualityFlagCount) - 1)}});
  attributes.push_back({"flag_masks", "", masks});
  attributes.push_back({"flag_meanings", meanings, {}});
  Replace(attributes, {"comment",
                       "Brisel's quality rule, one bit a flag (docs/netcdf-layout.md); 0: none "
                       "set; limits: " +
                           context.qualityLimits,
                       {}});
}

void SpectrumAttributes(const ExportContext&, std::vector<FieldAttribute>& attributes) {
  attributes.push_back({"ancillary_variables", "quality_flag", {}});
}

SolarAngles SunOf(const ExportedEntry& e) {
  return SolarAnglesAt(e.record, e.row.times, e.sense, e.placement);
}

}  // namespace

const ExportField kExportFields[] = {
    {"time", FieldType::kDouble, kTimeUnits, "start of the measurement", "time", nullptr, false,
     false,
     [](const ExportedEntry& e, FieldValue& v) {
       v.numbers[0] = static_cast<double>(e.row.times.start);
     },
     TimeAttributes},
    {"time_bnds", FieldType::kBounds, kTimeUnits, "start and end of the measurement", nullptr,
     "an end time before the start time is on the next day", false, false,
     [](const ExportedEntry& e, FieldValue& v) {
       v.numbers[0] = static_cast<double>(e.row.times.start);
       v.numbers[1] = static_cast<double>(e.row.times.end);
     },
     BoundsAttributes},
    {"measurement_duration", FieldType::kFloat, "s", "duration of the measurement", nullptr,
     "end minus start", false, false,
     [](const ExportedEntry& e, FieldValue& v) {
       v.numbers[0] = static_cast<double>(e.row.times.end - e.row.times.start);
     },
     nullptr},
    {"measurement_type", FieldType::kInt, nullptr, "measurement type", nullptr, nullptr, false,
     false, [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = e.record.measurementType; },
     TypeAttributes},
    {"scans", FieldType::kInt, "1", "number of scans", nullptr, nullptr, false, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = e.record.scans; }, nullptr},
    {"exposure_time", FieldType::kFloat, "s", "exposure time of one scan", nullptr, nullptr, true,
     false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.exposureTime); },
     nullptr},
    {"total_time", FieldType::kFloat, "s", "total time as recorded", nullptr,
     "from an MFC STD file: the number of scans times the exposure time of one scan; from an MFC "
     "binary file: the end minus the start time of its header; measurement_duration is the "
     "length of the measurement",
     true, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.totalTime); },
     nullptr},
    {"viewing_elevation_angle", FieldType::kFloat, "degree", "viewing elevation angle", nullptr,
     "as recorded; 90 is the zenith", true, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.elevation); },
     nullptr},
    {"viewing_zenith_angle", FieldType::kFloat, "degree", "viewing zenith angle", "zenith_angle",
     "90 minus the viewing elevation angle", true, false,
     [](const ExportedEntry& e, FieldValue& v) {
       v.numbers[0] = 90.0 - Number(e.record.elevation);
     },
     nullptr},
    {"viewing_azimuth_angle", FieldType::kFloat, "degree", "viewing azimuth angle", nullptr,
     "as recorded", true, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.azimuth); },
     nullptr},
    {"temperature", FieldType::kFloat, nullptr, "temperature", nullptr,
     "as the instrument gives it; its unit is not recorded", true, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.temperature); },
     nullptr},
    {"site_latitude", FieldType::kFloat, "degrees_north", "latitude of the site as recorded",
     nullptr, nullptr, true, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = Number(e.record.latitude); },
     nullptr},
    {"site_longitude", FieldType::kFloat, "degree", "longitude of the site", nullptr, nullptr, true,
     false,
     [](const ExportedEntry& e, FieldValue& v) {
       const double recorded = Number(e.record.longitude);
       v.numbers[0] = e.sense == LongitudeSense::kWest ? -recorded : recorded;
     },
     LongitudeAttributes},
    {"site", FieldType::kText, nullptr, "site", nullptr, nullptr, false, false,
     [](const ExportedEntry& e, FieldValue& v) { SetText(v, FieldText(e.record.site)); }, nullptr},
    {"info_text_1", FieldType::kText, nullptr, "first information text", nullptr, nullptr, false,
     false,
     [](const ExportedEntry& e, FieldValue& v) { SetText(v, FieldText(e.record.infoText1)); },
     nullptr},
    {"info_text_2", FieldType::kText, nullptr, "second information text", nullptr, nullptr, false,
     false,
     [](const ExportedEntry& e, FieldValue& v) { SetText(v, FieldText(e.record.infoText2)); },
     nullptr},
    {"file_name", FieldType::kText, nullptr, "file name of the measurement", nullptr, nullptr,
     false, false,
     [](const ExportedEntry& e, FieldValue& v) { SetText(v, FieldText(e.record.fileName)); },
     nullptr},
    {"source_file", FieldType::kText, nullptr, "daily file of the entry", nullptr, nullptr, false,
     false, [](const ExportedEntry& e, FieldValue& v) { SetText(v, e.source.path); }, nullptr},
    {"entry_index", FieldType::kInt, "1", "index of the entry in its daily file", nullptr, nullptr,
     false, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = static_cast<double>(e.row.index); },
     nullptr},
    {"solar_zenith_angle", FieldType::kDouble, "degree", "solar zenith angle", "solar_zenith_angle",
     nullptr, true, true,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = SunOf(e).zenith; },
     ZenithAttributes},
    {"solar_azimuth_angle", FieldType::kDouble, "degree", "solar azimuth angle",
     "solar_azimuth_angle", nullptr, true, true,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = SunOf(e).azimuth; },
     AzimuthAttributes},
    {"quality_flag", FieldType::kInt, nullptr, "quality flags of the measurement", "quality_flag",
     nullptr, false, false,
     [](const ExportedEntry& e, FieldValue& v) { v.numbers[0] = e.row.quality; },
     QualityAttributes},
    {"spectrum", FieldType::kSpectrum, "1", "spectrum", nullptr,
     "raw detector counts: the 4-byte values of the daily file read as float32, unchanged", false,
     false, nullptr, SpectrumAttributes},
};
const std::size_t kExportFieldCount = std::size(kExportFields);

std::uint64_t RecordHash(const SpectrumRecord& record) {
  // No spectrum: an empty part that still points into the record, never a null one, which the
  // hash would hand to memcpy.
  const std::span<const std::byte> bytes =
      std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1));
  return EntryHash(bytes, bytes.subspan(bytes.size()));
}

std::vector<FieldAttribute> AttributesOf(const ExportField& field, const ExportContext& context) {
  std::vector<FieldAttribute> attributes;
  if (field.units != nullptr) {
    attributes.push_back({"units", field.units, {}});
  }
  attributes.push_back({"long_name", field.longName, {}});
  if (field.standardName != nullptr) {
    attributes.push_back({"standard_name", field.standardName, {}});
  }
  if (field.comment != nullptr) {
    attributes.push_back({"comment", field.comment, {}});
  }
  if (field.attributes != nullptr) {
    field.attributes(context, attributes);
  }
  const bool alongTime = std::strcmp(field.name, "time") != 0 && field.type != FieldType::kBounds;
  std::string coordinates = context.stationCoordinates;
  if (field.type == FieldType::kSpectrum && context.wavelength) {
    coordinates = "wavelength" + (coordinates.empty() ? std::string() : " " + coordinates);
  }
  if (alongTime && !coordinates.empty()) {
    attributes.push_back({"coordinates", coordinates, {}});
  }
  return attributes;
}

FieldValue ValueOf(const ExportField& field, const ExportedEntry& entry) {
  FieldValue value;
  if (field.read != nullptr) {
    field.read(entry, value);
  }
  if (field.missing && !std::isfinite(value.numbers[0])) {
    value.numbers[0] = std::numeric_limits<double>::quiet_NaN();
  }
  return value;
}

namespace {

void Widen(std::optional<double>& low, std::optional<double>& high, double value) {
  if (!std::isfinite(value)) {
    return;
  }
  low = low ? std::min(*low, value) : value;
  high = high ? std::max(*high, value) : value;
}

// The record's own position, as the site census and the station check read it: none when it
// holds none or when it is not finite.
std::optional<SitePosition> RecordPosition(const ExportedEntry& entry) {
  const std::optional<SitePosition> own = PositionOf(entry.record, entry.sense, {});
  if (!own || !std::isfinite(own->latitude) || !std::isfinite(own->longitudeEast)) {
    return std::nullopt;
  }
  return own;
}

// What one row adds to the plan's lengths, coverage, positions and sites.
void Account(const ExportedEntry& entry, ExportPlan& plan) {
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    if (kExportFields[i].type == FieldType::kText) {
      plan.textLengths[i] =
          std::max(plan.textLengths[i], ValueOf(kExportFields[i], entry).text.size());
    }
  }
  const EntryTimes& times = entry.row.times;
  const bool first = plan.rows.size() == 1;
  plan.coverageStart = first ? times.start : std::min(plan.coverageStart, times.start);
  plan.coverageEnd = first ? times.end : std::max(plan.coverageEnd, times.end);
  if (const std::optional<SitePosition> at =
          PositionOf(entry.record, entry.sense, entry.placement)) {
    Widen(plan.latitudeMin, plan.latitudeMax, at->latitude);
    Widen(plan.longitudeMin, plan.longitudeMax, at->longitudeEast);
  }
  CountSite(entry, plan);
}

// Opens one file of the export as a new source of `plan`: a daily file of the plan's pixel
// count, its identity and, when `digests`, its SHA-256. Returns 0, or 2 after a message when
// the export cannot go on.
[[nodiscard]] int OpenSource(const std::string& path, const EntryReading& reading, bool digests,
                             OpenedInput& input, ExportPlan& plan) {
  if (OpenInput(path, reading.force, input) != 0) {
    return 2;
  }
  if (!input.notDaily.empty()) {
    Tell(path, NotDailyText(input.notDaily) + "; nothing exported");
    return 2;
  }
  const DailyFileState& state = input.reader.state;
  if (!plan.sources.empty() && state.header.pixelCount != plan.pixelCount) {
    Tell(path, "pixel count " + std::to_string(state.header.pixelCount) + ", not the " +
                   std::to_string(plan.pixelCount) + " of " + plan.sources.front().path +
                   "; files of different pixel counts cannot go into one export");
    return 2;
  }
  plan.pixelCount = state.header.pixelCount;
  ExportSource& source = plan.sources.emplace_back();
  source.path = path;
  source.header = state.header;
  source.length = state.length;
  source.taken = CountedCompleteEntries(state);
  errno = 0;
  if (QueryDirectoryId(path, source.id) != 0) {
    Tell(path, "cannot tell this file's identity: " + ReasonText(errno, "the query failed"));
    return 2;
  }
  if (digests && Sha256OfFile(input.reader.file, state.length, source.sha256) != 0) {
    Tell(path, "cannot read this file: " + ReasonText(errno, "the file ended early"));
    return 2;
  }
  return 0;
}

// Takes into `plan` the rows of the entries of its last source, open in `input`, that
// `reading` selects, and counts in `timeless` those of the selected types that have no valid
// date-time. Returns 0, or 2 after a message when a record cannot be read.
[[nodiscard]] int TakeRows(const OpenedInput& input, const EntryReading& reading,
                           const std::vector<std::uint32_t>& masks, ExportPlan& plan,
                           std::int64_t& timeless) {
  const auto sourceIndex = static_cast<std::uint32_t>(plan.sources.size() - 1);
  const ExportSource& source = plan.sources[sourceIndex];
  const std::int64_t entrySize = DailyEntrySize(source.header.pixelCount);
  SpectrumRecord record{};
  for (std::int64_t index = 0; index < source.taken; ++index) {
    const std::int64_t at = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + index * entrySize;
    errno = 0;
    if (ReadAt(input.reader.file, &record, sizeof record, at) !=
        static_cast<std::int64_t>(sizeof record)) {
      Tell(source.path, "cannot read entry " + std::to_string(index) + ": " +
                            ReasonText(errno, "the file ended before it"));
      return 2;
    }
    const std::optional<EntryTimes> times = TimesOf(record, reading.utcOffset);
    if (!times) {
      EntrySelection byType;
      byType.types = reading.selection.types;
      timeless += Selects(byType, record, times) ? 1 : 0;
      continue;
    }
    if (!Selects(reading.selection, record, times)) {
      continue;
    }
    const ExportRow& row = plan.rows.emplace_back(ExportRow{
        sourceIndex, index, *times, RecordHash(record), masks[static_cast<std::size_t>(index)]});
    Account(ExportedEntry{record, row, source, reading.sza, reading.placement}, plan);
  }
  return 0;
}

// Opens one file of the export and takes what it holds into `plan`. Returns 0, 1 when
// something was said about it, 2 when the export cannot go on.
[[nodiscard]] int GatherFile(const std::string& path, const EntryReading& reading, bool digests,
                             QualityJudge& judge, ExportPlan& plan) {
  OpenedInput input;
  if (OpenSource(path, reading, digests, input, plan) != 0) {
    return 2;
  }
  std::vector<std::uint32_t> masks;
  if (JudgeOpenFile(input.reader, plan.sources.back().taken, path, judge, masks) != 0) {
    Tell(path, "cannot read this file: " + ReasonText(errno, "the file ended early"));
    return 2;
  }
  int status = ReportPartlyTaken(path, input.reader.state) ? 1 : 0;
  std::int64_t timeless = 0;
  if (TakeRows(input, reading, masks, plan, timeless) != 0) {
    return 2;
  }
  if (timeless > 0) {
    Tell(path, std::to_string(timeless) + (timeless == 1 ? " entry has" : " entries have") +
                   " no valid date and time and " + (timeless == 1 ? "is" : "are") + " left out");
    status = 1;
  }
  return status;
}

}  // namespace

int GatherExport(const std::vector<std::string>& files, const EntryReading& reading, bool digests,
                 QualityJudge& judge, ExportPlan& plan) {
  plan = ExportPlan{};
  plan.textLengths.assign(kExportFieldCount, 0);
  int status = 0;
  for (const std::string& path : files) {
    const int gathered = GatherFile(path, reading, digests, judge, plan);
    if (gathered == 2) {
      return 2;
    }
    status = std::max(status, gathered);
  }
  std::stable_sort(plan.rows.begin(), plan.rows.end(), [](const ExportRow& a, const ExportRow& b) {
    return a.times.start < b.times.start;
  });
  return status;
}

void CountSite(const ExportedEntry& entry, ExportPlan& plan) {
  const std::string name = Utf8Text(FieldText(entry.record.site));
  if (!name.empty() &&
      std::find(plan.siteNames.begin(), plan.siteNames.end(), name) == plan.siteNames.end()) {
    plan.siteNames.push_back(name);
  }
  const auto place = [&] {
    return "entry " + std::to_string(entry.row.index) + " of " + entry.source.path;
  };
  const std::optional<SitePosition> own = RecordPosition(entry);
  if (!own) {
    plan.unplaced += HoldsNoPosition(entry.record) ? 1 : 0;
    return;
  }
  if (!plan.firstPosition) {
    plan.firstPosition = own;
    plan.firstPlace = place();
  } else if (!plan.otherPosition && FarApart(*plan.firstPosition, *own)) {
    plan.otherPosition = own;
    plan.otherPlace = place();
  }
  const StationPlacement& station = entry.placement;
  if (station.Known() && FarApart(*own, SitePosition{*station.latitude, *station.longitudeEast})) {
    if (plan.apart++ == 0) {
      plan.firstApart = own;
      plan.firstApartPlace = place();
    }
  }
}

std::string PositionText(const SitePosition& at) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g\u00b0 %c, %.6g\u00b0 %c", std::fabs(at.latitude),
                at.latitude < 0 ? 'S' : 'N', std::fabs(at.longitudeEast),
                at.longitudeEast < 0 ? 'W' : 'E');
  return text;
}

std::string MixedSitesText(const ExportPlan& plan) {
  std::string sites;
  if (plan.siteNames.size() > 1) {
    for (std::size_t i = 0; i < plan.siteNames.size(); ++i) {
      sites += (i == 0                           ? ""
                : i + 1 == plan.siteNames.size() ? " and "
                                                 : ", ") +
               ("\"" + plan.siteNames[i] + "\"");
    }
    sites = "the records name the sites " + sites;
  }
  if (plan.otherPosition) {
    sites += (sites.empty() ? "the records place their entries at " : ", and place them at ") +
             PositionText(*plan.firstPosition) + " (" + plan.firstPlace + ") and at " +
             PositionText(*plan.otherPosition) + " (" + plan.otherPlace + ")";
  }
  return sites;
}

std::string IsoDuration(std::int64_t seconds) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t hours = seconds % 86400 / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  const std::int64_t rest = seconds % 60;
  std::string text = "P";
  if (days > 0) {
    text += std::to_string(days) + "D";
  }
  if (hours > 0 || minutes > 0 || rest > 0) {
    text += "T";
    text += hours > 0 ? std::to_string(hours) + "H" : "";
    text += minutes > 0 ? std::to_string(minutes) + "M" : "";
    text += rest > 0 ? std::to_string(rest) + "S" : "";
  }
  return text == "P" ? "PT0S" : text;
}

}  // namespace brisel
