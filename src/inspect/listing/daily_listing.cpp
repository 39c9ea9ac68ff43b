/*
 * Reads daily files into InspectedFile and turns the result into terminal, CSV or JSON text.
 * InspectDailyFile comes first, as it fills the state, the selected entries and their quality
 * flags; the text routines only read them. kEntryFields drives all three outputs: FieldsOf picks
 * the rows of one output, each row's function draws a FieldValue from a ListedEntry, and
 * TerminalCell, CsvCell or JsonValue writes it by its kind. Header and rows line up because both
 * ask FieldsOf with the same output and solar flag.
 */
#include "inspect/listing/daily_listing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/entry_time.h"
#include "inspect/common/input_files.h"
#include "inspect/common/json.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"

namespace brisel {

namespace {

// One value of an entry, before it is written as a terminal cell, a CSV field or a JSON value.
struct FieldValue {
  // TerminalCell and JsonValue treat a kind they do not name as an integer, so a new kind needs
  // its own case in both.
  enum Kind { kText, kInteger, kReal, kFlag, kMissing } kind;
  std::string text;          // kText: the bytes as recorded
  std::int64_t integer = 0;  // kInteger; kFlag as 1 or 0
  float real = 0.0f;         // kReal
};

// These makers fill FieldValue by position (kind, text, integer, real), so they depend on the
// order of its members.
FieldValue Text(std::string text) { return FieldValue{FieldValue::kText, std::move(text)}; }
FieldValue Integer(std::int64_t value) { return FieldValue{FieldValue::kInteger, {}, value}; }
FieldValue Real(float value) { return FieldValue{FieldValue::kReal, {}, 0, value}; }
FieldValue Flag(bool value) { return FieldValue{FieldValue::kFlag, {}, value ? 1 : 0}; }
FieldValue Missing() { return FieldValue{FieldValue::kMissing, {}}; }
// A time of the entry as ISO 8601 with its zone: "Z" in UTC, else the station clock's time and
// its offset; missing for a record without a valid date-time.
FieldValue IsoTime(const ListedEntry& entry, bool end) {
  if (!entry.times) {
    return Missing();
  }
  // The times are held in UTC; for a station clock the offset is added before formatting and its
  // text appended. With +01:00, which is 3600 seconds, 10:00:00 UTC is written as 11:00:00+01:00,
  // the same instant.
  const std::int64_t utc = end ? entry.times->end : entry.times->start;
  return IsUtc(entry.utcOffset)
             ? Text(IsoText(utc) + "Z")
             : Text(IsoText(utc + entry.utcOffset.seconds) + entry.utcOffset.text);
}

// Where a field goes.
enum Outputs : unsigned { kTerminal = 1, kCsv = 2, kJson = 4, kEverywhere = 7 };

// One field of an entry: the title of its terminal column, its CSV column and JSON key, where it
// goes, whether it needs the solar angles, and its value.
struct EntryField {
  // Must be set in every row that has kTerminal, since ListingText makes a string of it unchecked.
  const char* title;  // terminal column; nullptr when not listed there
  // Must be unique in the table: in JSON a repeated key would overwrite the earlier value.
  // "startTime" is the recorded clock time, "start" the ISO date-time.
  const char* name;   // CSV column and JSON key
  // Bits of Outputs: kCsv | kJson is 6, and 6 & kTerminal is 0, which keeps such a field out of
  // the table.
  unsigned outputs;
  // Also a guard: the functions of these rows dereference entry.sun without a check, so they may
  // run only on entries for which Listed has set it.
  bool solar;  // present only when the solar angles were asked for
  FieldValue (*value)(const ListedEntry&);
};

// The one list of an entry's fields, in the order of every output.
const EntryField kEntryFields[] = {
    {"index", "index", kEverywhere, false, [](const ListedEntry& e) { return Integer(e.index); }},
    {nullptr, "counted", kCsv | kJson, false, [](const ListedEntry& e) { return Flag(e.counted); }},
    {"type", "type", kEverywhere, false,
     [](const ListedEntry& e) { return Text(MeasurementTypeText(e.record.measurementType)); }},
    {nullptr, "typeCode", kJson, false,
     [](const ListedEntry& e) { return Integer(e.record.measurementType); }},
    {"date", "date", kEverywhere, false,
     [](const ListedEntry& e) { return Text(DateText(e.record.date)); }},
    {"start", "startTime", kEverywhere, false,
     [](const ListedEntry& e) { return Text(TimeText(e.record.startTime)); }},
    {"end", "endTime", kEverywhere, false,
     [](const ListedEntry& e) { return Text(TimeText(e.record.endTime)); }},
    {nullptr, "start", kCsv | kJson, false, [](const ListedEntry& e) { return IsoTime(e, false); }},
    {nullptr, "end", kCsv | kJson, false, [](const ListedEntry& e) { return IsoTime(e, true); }},
    {"scans", "scans", kEverywhere, false,
     [](const ListedEntry& e) { return Integer(e.record.scans); }},
    {"exposure", "exposureTime", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.exposureTime); }},
    {"total", "totalTime", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.totalTime); }},
    {"site", "site", kEverywhere, false,
     [](const ListedEntry& e) { return Text(std::string(FieldText(e.record.site))); }},
    {"longitude", "longitude", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.longitude); }},
    {"latitude", "latitude", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.latitude); }},
    {"elevation", "elevation", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.elevation); }},
    {"azimuth", "azimuth", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.azimuth); }},
    {"file name", "fileName", kEverywhere, false,
     [](const ListedEntry& e) { return Text(std::string(FieldText(e.record.fileName))); }},
    {"temperature", "temperature", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.record.temperature); }},
    {"minimum", "minimum", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.statistics.minimum); }},
    {"maximum", "maximum", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.statistics.maximum); }},
    {"mean", "mean", kEverywhere, false,
     [](const ListedEntry& e) { return Real(e.statistics.mean); }},
    {"solar zenith", "solarZenithAngle", kEverywhere, true,
     [](const ListedEntry& e) { return Real(static_cast<float>(e.sun->zenith)); }},
    {"solar azimuth", "solarAzimuthAngle", kEverywhere, true,
     [](const ListedEntry& e) { return Real(static_cast<float>(e.sun->azimuth)); }},
    {nullptr, "infoText1", kCsv | kJson, false,
     [](const ListedEntry& e) { return Text(std::string(FieldText(e.record.infoText1))); }},
    {nullptr, "infoText2", kCsv | kJson, false,
     [](const ListedEntry& e) { return Text(std::string(FieldText(e.record.infoText2))); }},
    {nullptr, "quality", kCsv | kJson, false,
     [](const ListedEntry& e) { return Integer(e.quality); }},
    {nullptr, "qualityFlags", kCsv | kJson, false,
     [](const ListedEntry& e) { return Text(QualityNames(e.quality)); }},
};

// The fields of one output, with the solar angles or without.
std::vector<const EntryField*> FieldsOf(Outputs output, bool solar) {
  // The pointers lead into the static table and stay valid for the whole run.
  std::vector<const EntryField*> fields;
  for (const EntryField& field : kEntryFields) {
    if ((field.outputs & output) != 0 && (solar || !field.solar)) {
      fields.push_back(&field);
    }
  }
  return fields;
}

// Integers and flags share the default branch, so a flag is written as 1 or 0.
std::string TerminalCell(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::kText:
      return TerminalText(value.text);
    case FieldValue::kMissing:
      return TerminalText("");
    case FieldValue::kReal:
      return FloatText(value.real);
    default:
      return std::to_string(value.integer);
  }
}

// Text and missing values are settled here because their terminal form is not CSV; numbers and
// flags need no quoting and are written as in the terminal. A missing value leaves the field
// empty.
std::string CsvCell(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::kText:
      return CsvField(value.text);
    case FieldValue::kMissing:
      return "";
    default:
      return TerminalCell(value);
  }
}

Json JsonValue(const FieldValue& value) {
  switch (value.kind) {
    case FieldValue::kText:
      // The recorded bytes need not be UTF-8, which JSON strings must be, so they are converted
      // first.
      return Json(Utf8Text(value.text));
    case FieldValue::kReal:
      return Json(value.real);
    case FieldValue::kFlag:
      return Json(value.integer != 0);
    case FieldValue::kMissing:
      return Json(nullptr);
    default:
      return Json(value.integer);
  }
}

// The star goes to cells[0], so the index must stay the first terminal field of kEntryFields. It
// is added before ListingText measures the cells, so the column is wide enough for it.
std::vector<std::string> TableCells(const std::vector<const EntryField*>& fields,
                                    const ListedEntry& entry) {
  std::vector<std::string> cells;
  for (const EntryField* field : fields) {
    cells.push_back(TerminalCell(field->value(entry)));
  }
  // Entries beyond the header's count carry a "*" after their index.
  cells[0] += entry.counted ? "" : "*";
  return cells;
}

// Numbers are aligned to the right, texts to the left.
[[nodiscard]] bool AlignedRight(const EntryField& field) {
  // The kind is learned by evaluating the field on an empty entry, so a terminal field's function
  // must cope with one and return the same kind for every entry. The solar test has to come first:
  // the empty entry has no sun, and those functions would dereference it.
  return field.solar || field.value(ListedEntry{}).kind != FieldValue::kText;
}

// One table line: cells padded to their column widths, two spaces apart, no trailing blanks.
std::string TableLine(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                      const std::vector<bool>& right) {
  std::string line = "  ";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    // The width may not be smaller than the cell, or the unsigned subtraction wraps to a huge
    // count; ListingText ensures this by taking the maximum over the same rows. A width of 5 and a
    // cell "12" give three blanks.
    const std::string padding(widths[c] - DisplayWidth(cells[c]), ' ');
    line += right[c] ? padding + cells[c] : cells[c] + padding;
    line += c + 1 < cells.size() ? "  " : "";
  }
  // On a line of blanks only, find_last_not_of returns npos, npos + 1 is 0, and the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

// The path fills the "file" column that CsvHeaderRow puts before the fields.
std::string CsvRow(const std::string& path, const std::vector<const EntryField*>& fields,
                   const ListedEntry& entry) {
  std::string row = CsvField(path);
  for (const EntryField* field : fields) {
    row += "," + CsvCell(field->value(entry));
  }
  return row + "\n";
}

const char* ConditionName(const InspectedFile& file) {
  // Tested first because the state is filled for such a file too, and its condition would
  // otherwise be reported as that of a daily file.
  if (!file.notDaily.empty()) {
    return "not daily";
  }
  switch (file.state.condition) {
    case DailyCondition::kConsistent:
      return "consistent";
    case DailyCondition::kDamaged:
      return "damaged";
    default:
      return "tail";
  }
}

// Entry `index` of a file of `state`, as the listing shows it.
ListedEntry Listed(std::int64_t index, const DailyEntry& entry, const DailyFileState& state,
                   const std::optional<EntryTimes>& times, const EntryReading& reading) {
  ListedEntry listed;
  listed.index = index;
  // Indexes start at 0, so with a recordCount of 10 the entries 0 to 9 are counted and entry 10 is
  // not.
  listed.counted = index < state.header.recordCount;
  listed.record = entry.record;
  listed.statistics = StatisticsOf(entry.spectrum);
  listed.times = times;
  listed.utcOffset = reading.utcOffset;
  if (reading.sza != LongitudeSense::kNone) {
    // Without valid times the angles become NaN instead of staying unset, so that sun has a value
    // in every entry once angles were asked for, as the solar fields require.
    listed.sun = times ? SolarAnglesAt(entry.record, *times, reading.sza)
                       : SolarAngles{std::nan(""), std::nan("")};
  }
  return listed;
}

Json JsonEntry(const std::vector<const EntryField*>& fields, const ListedEntry& entry) {
  Json json = Json::object();
  for (const EntryField* field : fields) {
    json[field->name] = JsonValue(field->value(entry));
  }
  return json;
}

}  // namespace

// Works in two passes: the loop reads every complete entry and lists the selected ones, then the
// judge sees the whole day and its masks are handed to the listed entries. On a return of 1 `file`
// may be partly filled, with entries that have no flags yet.
int InspectDailyFile(const std::string& path, const EntryReading& reading, InspectedFile& file,
                     QualityJudge* judge) {
  // Replaces whatever an earlier call left in `file`. The solar flag is set from the reading here,
  // so it holds even when no entry is selected.
  file = InspectedFile{path, DailyFileState{}, {}, reading.sza != LongitudeSense::kNone, {}};
  OpenedInput input;
  if (OpenInput(path, reading.force, input) != 0) {
    return 1;
  }
  const DailyReader& reader = input.reader;
  // Copied before the check below, so a file that is not daily still shows its header and length.
  file.state = reader.state;
  file.notDaily = input.notDaily;
  if (!file.notDaily.empty()) {
    return 0;
  }
  DailyEntry entry;
  std::vector<QualityEntry> day;  // every complete entry, for the flags
  for (std::int64_t index = 0; index < reader.state.completeEntries; ++index) {
    // Cleared so that a failure which sets no errno is not explained by a leftover of an earlier
    // call.
    errno = 0;
    if (ReadDailyEntry(reader, index, entry) != 0) {
      Tell(path, "cannot read entry " + std::to_string(index) + ": " +
                     ReasonText(errno, "the file ended before it, or its memory cannot be had"));
      return 1;
    }
    // Stands before the selection on purpose: entries that are not selected belong to the day too,
    // and leaving them out would shift the masks against the file's indexes.
    if (judge != nullptr) {
      day.push_back(QualityEntryOf(entry.record, entry.spectrum));
    }
    // Computed once for both uses, the selection and the listed entry; a record without a valid
    // date-time goes on with none.
    const std::optional<EntryTimes> times = TimesOf(entry.record, reading.utcOffset);
    if (!Selects(reading.selection, entry.record, times)) {
      continue;
    }
    file.entries.push_back(Listed(index, entry, reader.state, times, reading));
  }
  if (judge != nullptr) {
    const std::vector<std::uint32_t> masks = judge->Judge(path, day);
    for (ListedEntry& listed : file.entries) {
      // Masks are looked up by position in the file, not in file.entries. If entries 3 and 7 of 10
      // were selected, the two listed entries take masks[3] and masks[7].
      listed.quality = masks[static_cast<std::size_t>(listed.index)];
    }
  }
  return 0;
}

std::string FileStateText(const InspectedFile& file) {
  return file.notDaily.empty() ? StateText(file.state) : NotDailyText(file.notDaily);
}

// Both tests are needed, since the state of a file that is not daily may carry any condition.
bool IsConsistent(const InspectedFile& file) {
  return file.notDaily.empty() && file.state.condition == DailyCondition::kConsistent;
}

std::string CheckLine(const InspectedFile& file) {
  return TerminalText(file.path) + ": " + FileStateText(file) + "\n";
}

std::string ListingText(const InspectedFile& file) {
  const DailyFileState& state = file.state;
  std::string text = TerminalText(file.path) + "\n";
  text += "  recordCount " + std::to_string(state.header.recordCount) + ", pixelCount " +
          std::to_string(state.header.pixelCount) + ", length " +
          CountOf(state.length, "byte", "bytes") + ": " + FileStateText(file) + "\n";
  // Without listed entries the text ends after the path and state lines, with no row of titles.
  if (file.entries.empty()) {
    return text;
  }
  const std::vector<const EntryField*> fields = FieldsOf(kTerminal, file.solar);
  // Starts with one empty row for the titles, so that they are measured and padded like the
  // entries.
  std::vector<std::vector<std::string>> rows(1);
  std::vector<bool> right;
  for (const EntryField* field : fields) {
    rows[0].push_back(field->title);
    right.push_back(AlignedRight(*field));
  }
  for (const ListedEntry& entry : file.entries) {
    rows.push_back(TableCells(fields, entry));
  }
  std::vector<std::size_t> widths(fields.size());
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < fields.size(); ++c) {
      // Widths grow from 0 to the widest cell of the column. Under the title "index", cells such
      // as "7" and "12*" leave the width at 5.
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  }
  for (const std::vector<std::string>& row : rows) {
    text += TableLine(row, widths, right);
  }
  return text;
}

// `solar` must equal the solar flag of the files whose rows follow, or the columns shift from the
// solar angles on.
std::string CsvHeaderRow(bool solar) {
  std::string row = "file";
  for (const EntryField* field : FieldsOf(kCsv, solar)) {
    row += std::string(",") + field->name;
  }
  return row + "\n";
}

// A file without listed entries adds no row at all, so it does not appear in the CSV.
std::string CsvRows(const InspectedFile& file) {
  const std::vector<const EntryField*> fields = FieldsOf(kCsv, file.solar);
  std::string rows;
  for (const ListedEntry& entry : file.entries) {
    rows += CsvRow(file.path, fields, entry);
  }
  return rows;
}

std::string JsonFileObject(const InspectedFile& file) {
  const DailyFileState& state = file.state;
  Json json = Json::object();
  json["file"] = Utf8Text(file.path);
  json["recordCount"] = state.header.recordCount;
  json["pixelCount"] = state.header.pixelCount;
  json["length"] = state.length;
  // The short fixed word, for programs to compare; "description" below carries the wording of the
  // listing and of --check.
  json["state"] = ConditionName(file);
  json["description"] = Utf8Text(FileStateText(file));
  json["completeEntries"] = state.completeEntries;
  json["tailBytes"] = state.tailBytes;
  // Set before the loop, so that a file without listed entries has an empty array and not a
  // missing key.
  json["entries"] = Json::array();
  const std::vector<const EntryField*> fields = FieldsOf(kJson, file.solar);
  for (const ListedEntry& entry : file.entries) {
    json["entries"].push_back(JsonEntry(fields, entry));
  }
  // Dumped without indentation, hence one line; unlike the other texts here it gets no line end,
  // which is left to the caller.
  return json.dump();
}

// Pixels count from 0, so the values 1.5 and 2.5 give the rows "0,1.5" and "1,2.5". An empty
// spectrum gives the header row alone.
std::string SpectrumCsv(std::span<const float> spectrum) {
  std::string csv = "pixel,value\n";
  for (std::size_t pixel = 0; pixel < spectrum.size(); ++pixel) {
    csv += std::to_string(pixel) + "," + FloatText(spectrum[pixel]) + "\n";
  }
  return csv;
}

}  // namespace brisel
