// What Brisel_Inspect --netcdf exports, for the xarray backend: the one table of the exported
// variables (kExportFields) with their attributes, their values for the records of daily
// files, the entries' times and the order they go in, and the metadata and wavelength files.
// The numbers in the files are read in the C locale, whatever locale the interpreter runs in.
#include <locale.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "inspect/common/entry_time.h"
#include "inspect/common/output_text.h"
#include "inspect/export/export_entries.h"
#include "inspect/export/export_globals.h"
#include "inspect/export/export_metadata.h"
#include "inspect/quality/quality_flags.h"
#include "inspect/quality/quality_limits.h"
#include "native.h"
#include "platform/system_reason.h"
#include "record/record.h"
#include "side_by_side.h"

namespace py = pybind11;

namespace brisel::python {

namespace {

const char* TypeName(FieldType type) {
  switch (type) {
    case FieldType::kDouble:
      return "double";
    case FieldType::kFloat:
      return "float";
    case FieldType::kInt:
      return "int";
    case FieldType::kText:
      return "text";
    case FieldType::kBounds:
      return "bounds";
    case FieldType::kSpectrum:
      return "spectrum";
  }
  return "";
}

LongitudeSense SenseOf(const std::string& sense) {
  if (sense == "east") {
    return LongitudeSense::kEast;
  }
  if (sense == "west") {
    return LongitudeSense::kWest;
  }
  if (!sense.empty()) {
    throw py::value_error("sza must be None, 'east' or 'west', not '" + sense + "'");
  }
  return LongitudeSense::kNone;
}

UtcOffset OffsetOf(const std::string& text) {
  UtcOffset offset;
  if (!text.empty() && ParseUtcOffset(text, offset) != 0) {
    throw py::value_error("utc_offset '" + text +
                          "' is not \u00b1HH:MM (hours 00 to 23, minutes 00 to 59), e.g. "
                          "'+01:00'");
  }
  return offset;
}

// The one field whose values are judged over the entries of a whole day, spectra included: the
// backend computes it lazily, file by file, instead of when it opens them.
constexpr std::string_view kDayField = "quality_flag";

// The fields of the table: name, type, whether a value can be missing, whether it is written
// only with the solar angles, whether it is judged over a whole day (`day`).
py::list Fields() {
  py::list fields;
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    const ExportField& field = kExportFields[i];
    py::dict out;
    out["name"] = field.name;
    out["type"] = TypeName(field.type);
    out["missing"] = field.missing;
    out["solar"] = field.solar;
    out["day"] = field.name == kDayField;
    fields.append(out);
  }
  return fields;
}

// The attributes of field `index` in the context given, in the order the export writes them.
py::list Attributes(std::size_t index, const std::string& sense, const std::string& utcOffset,
                    const std::string& stationCoordinates, bool wavelength,
                    const std::string& limitsText) {
  if (index >= kExportFieldCount) {
    throw py::index_error("no such field");
  }
  ExportContext context;
  context.sense = SenseOf(sense);
  context.utcOffset = OffsetOf(utcOffset);
  context.stationCoordinates = stationCoordinates;
  context.wavelength = wavelength;
  // The limits the flags were judged by: the defaults unless a limits file gave others.
  context.qualityLimits = limitsText.empty() ? QualityLimitsText(QualityLimits{}) : limitsText;
  py::list attributes;
  for (const FieldAttribute& attribute : AttributesOf(kExportFields[index], context)) {
    if (attribute.ints.empty()) {
      attributes.append(py::make_tuple(attribute.name, attribute.text));
    } else {
      attributes.append(py::make_tuple(
          attribute.name, py::array_t<int>(static_cast<py::ssize_t>(attribute.ints.size()),
                                           attribute.ints.data())));
    }
  }
  return attributes;
}

using RecordBytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

const SpectrumRecord* RecordsOf(const RecordBytes& bytes) {
  if (bytes.ndim() != 2 || bytes.shape(1) != static_cast<py::ssize_t>(RECORD_SIZE)) {
    throw py::value_error("records must be an array of rows of 1264 bytes");
  }
  return reinterpret_cast<const SpectrumRecord*>(bytes.data());
}

// The entries of daily files in the order an export writes them, with the values of every
// field of the table that the options write.
struct Gathered {
  std::vector<ExportSource> sources;
  std::vector<ExportRow> rows;
  std::vector<std::int64_t> timeless;          // per file: entries without a valid date-time
  std::vector<const SpectrumRecord*> records;  // per file
};

Gathered Gather(const std::vector<RecordBytes>& records, const std::vector<std::string>& paths,
                const UtcOffset& offset) {
  if (records.size() != paths.size()) {
    throw py::value_error("one array of records per path");
  }
  Gathered gathered;
  for (std::size_t f = 0; f < paths.size(); ++f) {
    const SpectrumRecord* fileRecords = RecordsOf(records[f]);
    gathered.records.push_back(fileRecords);
    gathered.sources.push_back(ExportSource{paths[f], {}, {}, 0, "", records[f].shape(0)});
    std::int64_t timeless = 0;
    for (py::ssize_t index = 0; index < records[f].shape(0); ++index) {
      const std::optional<EntryTimes> times = TimesOf(fileRecords[index], offset);
      if (!times) {
        ++timeless;
        continue;
      }
      gathered.rows.push_back(ExportRow{static_cast<std::uint32_t>(f), index, *times, 0, 0});
    }
    gathered.timeless.push_back(timeless);
  }
  std::stable_sort(
      gathered.rows.begin(), gathered.rows.end(),
      [](const ExportRow& a, const ExportRow& b) { return a.times.start < b.times.start; });
  return gathered;
}

// A NUL-padded char array (rows x width, width at least 1) of `texts`, as a netCDF char
// variable holds them.
py::array CharArray(const std::vector<std::string>& texts) {
  std::size_t width = 1;
  for (const std::string& text : texts) {
    width = std::max(width, text.size());
  }
  py::array_t<char> chars(
      {static_cast<py::ssize_t>(texts.size()), static_cast<py::ssize_t>(width)});
  char* out = chars.mutable_data();
  std::memset(out, 0, texts.size() * width);
  for (std::size_t r = 0; r < texts.size(); ++r) {
    std::memcpy(out + r * width, texts[r].data(), texts[r].size());
  }
  return chars.attr("view")("S1");
}

// The values of one field for every row, as the export stores them: numbers into `numbers`
// (made beforehand, `stride` of them a row), or texts into `texts`. Touches no Python object,
// so that the fields can be filled side by side without the interpreter.
struct FieldValues {
  const ExportField* field = nullptr;
  void* numbers = nullptr;
  std::size_t stride = 1;
  std::vector<std::string> texts;
};

template <typename Number>
void FillNumbers(FieldValues& values, const Gathered& gathered, LongitudeSense sense,
                 const StationPlacement& placement) {
  auto* out = static_cast<Number*>(values.numbers);
  for (std::size_t r = 0; r < gathered.rows.size(); ++r) {
    const ExportRow& row = gathered.rows[r];
    const FieldValue value =
        ValueOf(*values.field, ExportedEntry{gathered.records[row.source][row.index], row,
                                             gathered.sources[row.source], sense, placement});
    for (std::size_t k = 0; k < values.stride; ++k) {
      out[r * values.stride + k] = static_cast<Number>(value.numbers[k]);
    }
  }
}

void Fill(FieldValues& values, const Gathered& gathered, LongitudeSense sense,
          const StationPlacement& placement) {
  switch (values.field->type) {
    case FieldType::kText:
      values.texts.resize(gathered.rows.size());
      for (std::size_t r = 0; r < gathered.rows.size(); ++r) {
        const ExportRow& row = gathered.rows[r];
        values.texts[r] =
            ValueOf(*values.field, ExportedEntry{gathered.records[row.source][row.index], row,
                                                 gathered.sources[row.source], sense, placement})
                .text;
      }
      return;
    case FieldType::kFloat:
      return FillNumbers<float>(values, gathered, sense, placement);
    case FieldType::kInt:
      return FillNumbers<std::int32_t>(values, gathered, sense, placement);
    default:
      return FillNumbers<double>(values, gathered, sense, placement);
  }
}

// The array a field's numbers go into: float32, int32, float64, or float64 pairs for bounds.
py::array NumbersOf(const ExportField& field, py::ssize_t rows) {
  switch (field.type) {
    case FieldType::kFloat:
      return py::array_t<float>(rows);
    case FieldType::kInt:
      return py::array_t<std::int32_t>(rows);
    case FieldType::kBounds:
      return py::array_t<double>({rows, py::ssize_t{2}});
    default:
      return py::array_t<double>(rows);
  }
}

// Fields filled at once, each by one thread: the work of a field is the same for every row.
constexpr unsigned kFillingThreads = 8;

void FillAll(std::vector<FieldValues>& fields, const Gathered& gathered, LongitudeSense sense,
             const StationPlacement& placement) {
  std::atomic<bool> shortOfMemory{false};
  ForEachSideBySide(fields.size(), kFillingThreads, [&](std::size_t i) {
    try {
      Fill(fields[i], gathered, sense, placement);
    } catch (const std::bad_alloc&) {
      shortOfMemory = true;
    }
  });
  if (shortOfMemory) {
    throw std::bad_alloc();  // raised in Python as MemoryError, the interpreter held again
  }
}

// Where each row's entry was measured, as the solar angles and the geospatial bounds take it
// (PositionOf): an (n, 2) array of degrees north and east, NaN where there is no position.
py::array_t<double> Positions(const Gathered& gathered, LongitudeSense sense,
                              const StationPlacement& placement) {
  const auto rows = static_cast<py::ssize_t>(gathered.rows.size());
  py::array_t<double> out({rows, py::ssize_t{2}});
  double* at = out.mutable_data();
  for (const ExportRow& row : gathered.rows) {
    const std::optional<SitePosition> position =
        PositionOf(gathered.records[row.source][row.index], sense, placement);
    *at++ = position ? position->latitude : std::numeric_limits<double>::quiet_NaN();
    *at++ = position ? position->longitudeEast : std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

// Where the Sun is seen from beside the records: the station's position, for every entry when
// `position` is "station" (which needs that position), else for those whose records hold none.
StationPlacement PlacementOf(const std::optional<double>& latitude,
                             const std::optional<double>& longitude, const std::string& position) {
  if (!position.empty() && position != "records" && position != "station") {
    throw py::value_error("position must be None, 'records' or 'station', not '" + position + "'");
  }
  const StationPlacement placement{latitude, longitude, position == "station"};
  if (placement.always && !placement.Known()) {
    throw py::value_error(
        "position='station' takes the station's position from metadata, whose latitude and "
        "longitude are not both given");
  }
  return placement;
}

// What shows that the rows of `gathered` come from more than one site, or "" (MixedSitesText).
std::string SitesOf(const Gathered& gathered, LongitudeSense sense,
                    const StationPlacement& placement) {
  ExportPlan plan;
  for (const ExportRow& row : gathered.rows) {
    CountSite(ExportedEntry{gathered.records[row.source][row.index], row,
                            gathered.sources[row.source], sense, placement},
              plan);
  }
  return MixedSitesText(plan);
}

// The rows of the entries of daily files in export order (sorted by UTC start, ties in input
// order), each field's values, where each was measured, per file the entries left out for want
// of a valid date-time, and what shows that they come from more than one site ("" for one).
py::dict Entries(const std::vector<RecordBytes>& records, const std::vector<std::string>& paths,
                 const std::string& utcOffset, const std::string& sense,
                 const std::optional<double>& stationLatitude,
                 const std::optional<double>& stationLongitude, const std::string& position) {
  const LongitudeSense longitudes = SenseOf(sense);
  const StationPlacement placement = PlacementOf(stationLatitude, stationLongitude, position);
  const Gathered gathered = Gather(records, paths, OffsetOf(utcOffset));
  py::dict out;
  const auto rows = static_cast<py::ssize_t>(gathered.rows.size());
  py::array_t<std::int32_t> file(rows);
  py::array_t<std::int64_t> entry(rows);
  for (py::ssize_t r = 0; r < rows; ++r) {
    file.mutable_data()[r] = static_cast<std::int32_t>(gathered.rows[r].source);
    entry.mutable_data()[r] = gathered.rows[r].index;
  }
  out["file"] = file;
  out["entry"] = entry;
  out["timeless"] = gathered.timeless;
  std::vector<FieldValues> fields;
  std::vector<py::array> numbers;
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    const ExportField& field = kExportFields[i];
    if (field.type == FieldType::kSpectrum || field.name == kDayField ||
        (field.solar && longitudes == LongitudeSense::kNone)) {
      continue;
    }
    FieldValues& values = fields.emplace_back();
    values.field = &field;
    numbers.push_back(field.type == FieldType::kText ? py::array() : NumbersOf(field, rows));
    values.numbers = field.type == FieldType::kText ? nullptr : numbers.back().mutable_data();
    values.stride = field.type == FieldType::kBounds ? 2 : 1;
  }
  {
    py::gil_scoped_release free;
    FillAll(fields, gathered, longitudes, placement);
  }
  py::dict values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    values[fields[i].field->name] =
        fields[i].field->type == FieldType::kText ? CharArray(fields[i].texts) : numbers[i];
  }
  out["values"] = values;
  out["position"] = Positions(gathered, longitudes, placement);
  out["sites"] = SitesOf(gathered, longitudes, placement);
  return out;
}

// The UTC start and end of each record in seconds since 1970, and whether it has a valid
// date-time (where not, both are 0).
py::tuple Times(const RecordBytes& records, const std::string& utcOffset) {
  const SpectrumRecord* images = RecordsOf(records);
  const UtcOffset offset = OffsetOf(utcOffset);
  const py::ssize_t count = records.shape(0);
  py::array_t<std::int64_t> start(count);
  py::array_t<std::int64_t> end(count);
  py::array_t<bool> valid(count);
  for (py::ssize_t i = 0; i < count; ++i) {
    const std::optional<EntryTimes> times = TimesOf(images[i], offset);
    start.mutable_data()[i] = times ? times->start : 0;
    end.mutable_data()[i] = times ? times->end : 0;
    valid.mutable_data()[i] = times.has_value();
  }
  return py::make_tuple(start, end, valid);
}

// Runs `read` in the C locale, with what it prints to standard error taken as lines (without
// the program's name and the line end) instead of being written.
template <typename Read>
std::vector<std::string> InCLocale(Read read) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  FileReport report;
  {
    ReportCapture capture(report);
    read();
  }
  uselocale(previous);
  std::vector<std::string> lines;
  const std::string prefix = "brisel: ";
  for (const FileReport::Piece& piece : report.pieces) {
    std::string line = piece.text;
    if (line.rfind(prefix, 0) == 0) {
      line.erase(0, prefix.size());
    }
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

py::tuple Metadata(const std::string& path) {
  StationMetadata metadata;
  int status = 0;
  const std::vector<std::string> lines = InCLocale([&] { status = LoadMetadata(path, metadata); });
  if (status != 0) {
    throw std::runtime_error(lines.empty() ? path + ": cannot read this metadata file"
                                           : lines.back());
  }
  py::dict values;
  for (const auto& [key, value] : metadata.texts) {
    values[py::str(key)] = value;
  }
  if (metadata.stationName) {
    values["station_name"] = *metadata.stationName;
  }
  if (metadata.latitude) {
    values["latitude"] = *metadata.latitude;
  }
  if (metadata.longitude) {
    values["longitude"] = *metadata.longitude;
  }
  if (metadata.altitude) {
    values["altitude"] = *metadata.altitude;
  }
  return py::make_tuple(values, lines);
}

// The limits of a limits file (--quality-limits) as {key: value} for every key, values as the
// file would write them. A file that cannot be used raises ValueError with its lines.
py::dict QualityLimitsFile(const std::string& path) {
  QualityLimits limits;
  int status = 0;
  const std::vector<std::string> lines =
      InCLocale([&] { status = LoadQualityLimits(path, limits); });
  if (status != 0) {
    std::string text;
    for (const std::string& line : lines) {
      text += (text.empty() ? "" : "; ") + line;
    }
    throw py::value_error(text.empty() ? path + ": cannot be used as quality limits" : text);
  }
  py::dict values;
  for (std::size_t i = 0; i < kQualityLimitKeyCount; ++i) {
    values[kQualityLimitKeys[i].key] = QualityLimitText(limits, kQualityLimitKeys[i].key);
  }
  return values;
}

py::tuple Wavelengths(const std::string& argument, std::int32_t pixelCount) {
  WavelengthCalibration calibration;
  int status = 0;
  const std::vector<std::string> lines =
      InCLocale([&] { status = LoadWavelengths(argument, pixelCount, calibration); });
  if (status != 0) {
    // The inspector names its option; the backend's keyword has no dashes.
    std::string text = lines.empty() ? argument + " cannot be used" : lines.back();
    if (text.rfind("--", 0) == 0) {
      text.erase(0, 2);
    }
    throw py::value_error(text);
  }
  py::array_t<double> values(static_cast<py::ssize_t>(calibration.values.size()),
                             calibration.values.data());
  return py::make_tuple(values, calibration.comment);
}

// The station and dataset description of `station` (what Metadata gives) as LoadMetadata fills it.
StationMetadata StationOf(const py::dict& station) {
  StationMetadata metadata;
  for (std::size_t k = 0; k < kMetadataKeyCount; ++k) {
    const char* key = kMetadataKeys[k].name;
    if (station.contains(key)) {
      metadata.texts.emplace_back(key, py::str(station[key]));
    }
  }
  const auto number = [&](const char* key) {
    return station.contains(key) ? std::optional<double>(py::float_(station[key]))
                                 : std::optional<double>();
  };
  if (station.contains("station_name")) {
    metadata.stationName = py::str(station["station_name"]);
  }
  metadata.latitude = number("latitude");
  metadata.longitude = number("longitude");
  metadata.altitude = number("altitude");
  return metadata;
}

using Bounds = std::optional<std::pair<double, double>>;

// The global attributes of a Dataset of `sources` (path, length, SHA-256 or ""), its entries
// covering `coverage` (UTC seconds since 1970 of the first start and the last end) at the
// bounds given, as the export writes them: (name, text or float) in order.
py::list GlobalAttributes(
    const py::dict& station,
    const std::vector<std::tuple<std::string, std::int64_t, std::string>>& sources,
    const std::pair<std::int64_t, std::int64_t>& coverage, const Bounds& latitude,
    const Bounds& longitude, const std::string& version, const std::string& created,
    const std::string& commandLine, const std::string& utcOffset) {
  ExportPlan plan;
  for (const auto& [path, length, sha256] : sources) {
    ExportSource& source = plan.sources.emplace_back();
    source.path = path;
    source.length = length;
    source.sha256 = sha256;
  }
  plan.coverageStart = coverage.first;
  plan.coverageEnd = coverage.second;
  if (latitude) {
    plan.latitudeMin = latitude->first;
    plan.latitudeMax = latitude->second;
  }
  if (longitude) {
    plan.longitudeMin = longitude->first;
    plan.longitudeMax = longitude->second;
  }
  py::list attributes;
  const ExportMaking making{version, created, commandLine, utcOffset};
  for (const GlobalAttribute& attribute : GlobalAttributesOf(StationOf(station), plan, making)) {
    attributes.append(attribute.number ? py::make_tuple(attribute.name, *attribute.number)
                                       : py::make_tuple(attribute.name, attribute.text));
  }
  return attributes;
}

// The variables beside the entries, the station's then the pixel axis's: (name, [(attribute,
// text)]) in the order the export writes them.
py::list SideVariables(const py::dict& station, const std::optional<std::string>& wavelengths) {
  WavelengthCalibration calibration;
  calibration.comment = wavelengths.value_or("");
  std::vector<SideVariable> side = StationVariablesOf(StationOf(station));
  for (SideVariable& axis : PixelVariablesOf(wavelengths ? &calibration : nullptr)) {
    side.push_back(std::move(axis));
  }
  py::list variables;
  for (const SideVariable& variable : side) {
    py::list attributes;
    for (const FieldAttribute& attribute : variable.attributes) {
      attributes.append(py::make_tuple(attribute.name, attribute.text));
    }
    variables.append(py::make_tuple(variable.name, attributes));
  }
  return variables;
}

}  // namespace

void BindExport(py::module_& module) {
  module.doc() = "What Brisel_Inspect --netcdf exports (the backend's Dataset is built from it)";
  SetReasonProgramName("brisel");
  module.attr("EARLIEST_YEAR") = kEarliestRecordYear;
  module.attr("LATEST_YEAR") = kLatestRecordYear;
  module.attr("DAY_NUMBER_OF_1970") = DayNumberOfSeconds(0.0);
  py::list textKeys;
  py::list replacingKeys;
  for (std::size_t i = 0; i < kMetadataKeyCount; ++i) {
    const MetadataKey& key = kMetadataKeys[i];
    if (key.use == MetadataUse::kText) {
      textKeys.append(key.name);
    } else if (key.use == MetadataUse::kReplaces) {
      replacingKeys.append(key.name);
    }
  }
  module.attr("METADATA_TEXT_KEYS") = textKeys;
  module.attr("METADATA_REPLACING_KEYS") = replacingKeys;
  module.def("fields", &Fields, "The exported fields, in the order of the variables");
  module.def("attributes", &Attributes, py::arg("index"), py::arg("sense"), py::arg("utc_offset"),
             py::arg("station_coordinates"), py::arg("wavelength"), py::arg("limits_text") = "",
             "The attributes of one field in a context, in the order they are written");
  module.def("quality_limits", &QualityLimitsFile, py::arg("path"),
             "Every limit of a quality limits file, or ValueError");
  module.def("entries", &Entries, py::arg("records"), py::arg("paths"), py::arg("utc_offset"),
             py::arg("sense"), py::arg("station_latitude") = py::none(),
             py::arg("station_longitude") = py::none(), py::arg("position") = "",
             "The rows in export order, the values of the fields, where each was measured and "
             "whether they come from more than one site");
  module.def("times", &Times, py::arg("records"), py::arg("utc_offset"),
             "The UTC start and end of each record, and whether it has a valid date-time");
  module.def("iso_duration", &IsoDuration, "An ISO 8601 duration of whole seconds");
  module.def("global_attributes", &GlobalAttributes, py::arg("station"), py::arg("sources"),
             py::arg("coverage"), py::arg("latitude"), py::arg("longitude"), py::arg("version"),
             py::arg("created"), py::arg("command_line"), py::arg("utc_offset"),
             "The global attributes the export writes, in order");
  module.def("side_variables", &SideVariables, py::arg("station"), py::arg("wavelengths"),
             "The station's and the pixel axis's variables and their attributes, in order");
  module.def("metadata", &Metadata, py::arg("path"),
             "The values of a metadata file and the lines said about it");
  module.def("wavelengths", &Wavelengths, py::arg("argument"), py::arg("pixel_count"),
             "The wavelengths and their comment, or ValueError");
}

}  // namespace brisel::python
