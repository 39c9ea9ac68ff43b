#include "inspect/daily_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "inspect/daily_plausibility.h"
#include "inspect/output_text.h"
#include "platform/files.h"

namespace {

// "1 entry", "3 entries".
std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

int FindBelow(const std::string& path, std::vector<DirectoryId>& branch,
              std::vector<std::string>& files);

// Adds the daily files of the directory `path`. `branch` holds the directories being walked
// above it, so that a link leading back up the tree is passed over instead of followed forever.
int FindInDirectory(const std::string& path, std::vector<DirectoryId>& branch,
                    std::vector<std::string>& files) {
  DirectoryId id{};
  const bool known = QueryDirectoryId(path, id) == 0;
  if (known && std::find(branch.begin(), branch.end(), id) != branch.end()) {
    return 0;
  }
  std::vector<std::string> names;
  if (ListDirectory(path, [&](const char* name) {
        const std::string_view text = name;
        if (!text.starts_with('.') && !text.ends_with(".bak")) {
          names.emplace_back(name);
        }
      }) != 0) {
    const int error = errno;
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot list this directory: %s\n", path.c_str(),
                 std::strerror(error));
    return 1;
  }
  std::sort(names.begin(), names.end());
  if (known) {
    branch.push_back(id);
  }
  int failed = 0;
  for (const std::string& name : names) {
    failed |= FindBelow(path + "/" + name, branch, files);
  }
  if (known) {
    branch.pop_back();
  }
  return failed;
}

// An entry found by the walk: regular files are taken, directories walked, the rest passed over.
int FindBelow(const std::string& path, std::vector<DirectoryId>& branch,
              std::vector<std::string>& files) {
  switch (QueryPath(path)) {
    case PathKind::kRegular:
      files.push_back(path);
      return 0;
    case PathKind::kDirectory:
      return FindInDirectory(path, branch, files);
    default:
      return 0;
  }
}

// One column of the terminal table.
struct Column {
  const char* title;
  bool right;  // numbers are aligned to the right
};

constexpr Column kColumns[] = {{"index", true},     {"type", false},      {"date", false},
                               {"start", false},    {"end", false},       {"scans", true},
                               {"exposure", true},  {"total", true},      {"site", false},
                               {"longitude", true}, {"latitude", true},   {"elevation", true},
                               {"azimuth", true},   {"file name", false}, {"temperature", true},
                               {"minimum", true},   {"maximum", true},    {"mean", true}};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

std::vector<std::string> TableCells(const ListedEntry& entry) {
  const SpectrumRecord& r = entry.record;
  const SpectrumStatistics& s = entry.statistics;
  return {std::to_string(entry.index) + (entry.counted ? "" : "*"),
          MeasurementTypeText(r.measurementType),
          DateText(r.date),
          TimeText(r.startTime),
          TimeText(r.endTime),
          std::to_string(r.scans),
          FloatText(r.exposureTime),
          FloatText(r.totalTime),
          TerminalText(FieldText(r.site)),
          FloatText(r.longitude),
          FloatText(r.latitude),
          FloatText(r.elevation),
          FloatText(r.azimuth),
          TerminalText(FieldText(r.fileName)),
          FloatText(r.temperature),
          FloatText(s.minimum),
          FloatText(s.maximum),
          FloatText(s.mean)};
}

// One table line: cells padded to their column widths, two spaces apart, no trailing blanks.
std::string TableLine(const std::vector<std::string>& cells,
                      const std::vector<std::size_t>& widths) {
  std::string line = "  ";
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::string padding(widths[c] - DisplayWidth(cells[c]), ' ');
    line += kColumns[c].right ? padding + cells[c] : cells[c] + padding;
    line += c + 1 < cells.size() ? "  " : "";
  }
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

std::string CsvRow(const std::string& path, const ListedEntry& entry) {
  const SpectrumRecord& r = entry.record;
  const SpectrumStatistics& s = entry.statistics;
  const std::string fields[] = {CsvField(path),
                                std::to_string(entry.index),
                                entry.counted ? "1" : "0",
                                CsvField(MeasurementTypeText(r.measurementType)),
                                DateText(r.date),
                                TimeText(r.startTime),
                                TimeText(r.endTime),
                                std::to_string(r.scans),
                                FloatText(r.exposureTime),
                                FloatText(r.totalTime),
                                CsvField(FieldText(r.site)),
                                FloatText(r.longitude),
                                FloatText(r.latitude),
                                FloatText(r.elevation),
                                FloatText(r.azimuth),
                                CsvField(FieldText(r.fileName)),
                                FloatText(r.temperature),
                                FloatText(s.minimum),
                                FloatText(s.maximum),
                                FloatText(s.mean),
                                CsvField(FieldText(r.infoText1)),
                                CsvField(FieldText(r.infoText2))};
  std::string row;
  for (const std::string& field : fields) {
    row += row.empty() ? field : "," + field;
  }
  return row + "\n";
}

const char* ConditionName(const InspectedFile& file) {
  if (!file.notDaily.empty()) {
    return "not daily";
  }
  switch (ConditionOf(file.state)) {
    case DailyCondition::kConsistent:
      return "consistent";
    case DailyCondition::kDamaged:
      return "damaged";
    default:
      return "tail";
  }
}

std::string JsonEntry(const ListedEntry& entry) {
  const SpectrumRecord& r = entry.record;
  const SpectrumStatistics& s = entry.statistics;
  std::string json = "{\"index\": " + std::to_string(entry.index);
  json += std::string(", \"counted\": ") + (entry.counted ? "true" : "false");
  json += ", \"type\": " + JsonString(MeasurementTypeText(r.measurementType));
  json += ", \"typeCode\": " + std::to_string(r.measurementType);
  json += ", \"date\": " + JsonString(DateText(r.date));
  json += ", \"startTime\": " + JsonString(TimeText(r.startTime));
  json += ", \"endTime\": " + JsonString(TimeText(r.endTime));
  json += ", \"scans\": " + std::to_string(r.scans);
  json += ", \"exposureTime\": " + JsonNumber(r.exposureTime);
  json += ", \"totalTime\": " + JsonNumber(r.totalTime);
  json += ", \"site\": " + JsonString(FieldText(r.site));
  json += ", \"longitude\": " + JsonNumber(r.longitude);
  json += ", \"latitude\": " + JsonNumber(r.latitude);
  json += ", \"elevation\": " + JsonNumber(r.elevation);
  json += ", \"azimuth\": " + JsonNumber(r.azimuth);
  json += ", \"fileName\": " + JsonString(FieldText(r.fileName));
  json += ", \"temperature\": " + JsonNumber(r.temperature);
  json += ", \"minimum\": " + JsonNumber(s.minimum);
  json += ", \"maximum\": " + JsonNumber(s.maximum);
  json += ", \"mean\": " + JsonNumber(s.mean);
  json += ", \"infoText1\": " + JsonString(FieldText(r.infoText1));
  json += ", \"infoText2\": " + JsonString(FieldText(r.infoText2));
  return json + "}";
}

}  // namespace

int FindDailyFiles(const std::string& path, std::vector<std::string>& files) {
  const PathKind kind = QueryPath(path);
  if (kind == PathKind::kMissing) {
    std::fprintf(stderr, "Brisel_Inspect: %s: no such file or directory\n", path.c_str());
    return 1;
  }
  if (kind != PathKind::kDirectory) {
    files.push_back(path);
    return 0;
  }
  std::vector<DirectoryId> branch;
  return FindInDirectory(path, branch, files);
}

int InspectDailyFile(const std::string& path, bool force, InspectedFile& file) {
  file = InspectedFile{path, DailyFileState{}, {}, {}};
  DailyReader reader;
  if (OpenDailyReader(path, reader) != 0) {
    const int error = errno;
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot open this file for reading: %s\n",
                 path.c_str(), std::strerror(error));
    return 1;
  }
  file.state = reader.state;
  if (JudgeDailyFile(reader.file, reader.state, force, file.notDaily) != 0) {
    std::fprintf(stderr, "Brisel_Inspect: %s: cannot read entry 0\n", path.c_str());
    return 1;
  }
  if (!file.notDaily.empty()) {
    return 0;
  }
  DailyEntry entry;
  for (std::int64_t index = 0; index < reader.state.completeEntries; ++index) {
    if (ReadDailyEntry(reader, index, entry) != 0) {
      std::fprintf(stderr, "Brisel_Inspect: %s: cannot read entry %lld\n", path.c_str(),
                   static_cast<long long>(index));
      return 1;
    }
    file.entries.push_back(ListedEntry{index, index < reader.state.header.recordCount, entry.record,
                                       StatisticsOf(entry.spectrum)});
  }
  return 0;
}

std::string StateText(const DailyFileState& state) {
  const DailyFileHeader& header = state.header;
  switch (ConditionOf(state)) {
    case DailyCondition::kConsistent:
      return "consistent";
    case DailyCondition::kTail: {
      const std::int64_t uncounted = state.completeEntries - header.recordCount;
      std::string text = "tail of " + Count(BytesBeyondCount(state), "byte", "bytes") +
                         " beyond the counted entries";
      if (uncounted > 0) {
        text += ", holding " + Count(uncounted, "complete entry", "complete entries");
      }
      return text;
    }
    default:
      break;
  }
  if (state.length < static_cast<std::int64_t>(DAILY_HEADER_SIZE)) {
    return "damaged: " + Count(state.length, "byte", "bytes") + ", shorter than the " +
           std::to_string(DAILY_HEADER_SIZE) + "-byte header";
  }
  if (header.pixelCount < 0) {
    return "damaged: negative pixel count " + std::to_string(header.pixelCount);
  }
  std::string text =
      header.recordCount < 0
          ? "damaged: negative record count " + std::to_string(header.recordCount)
          : "damaged: the header counts " + Count(header.recordCount, "entry", "entries");
  text += ", the file holds " + Count(state.completeEntries, "complete one", "complete ones");
  if (state.tailBytes > 0) {
    text += " and " + Count(state.tailBytes, "byte", "bytes") + " more";
  }
  return text;
}

std::string FileStateText(const InspectedFile& file) {
  return file.notDaily.empty() ? StateText(file.state) : NotDailyText(file.notDaily);
}

bool IsConsistent(const InspectedFile& file) {
  return file.notDaily.empty() && ConditionOf(file.state) == DailyCondition::kConsistent;
}

std::string CheckLine(const InspectedFile& file) {
  return TerminalText(file.path) + ": " + FileStateText(file) + "\n";
}

std::string ListingText(const InspectedFile& file) {
  const DailyFileState& state = file.state;
  std::string text = TerminalText(file.path) + "\n";
  text += "  recordCount " + std::to_string(state.header.recordCount) + ", pixelCount " +
          std::to_string(state.header.pixelCount) + ", length " +
          Count(state.length, "byte", "bytes") + ": " + FileStateText(file) + "\n";
  if (file.entries.empty()) {
    return text;
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> widths(kColumnCount);
  rows.push_back({});
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    rows[0].push_back(kColumns[c].title);
  }
  for (const ListedEntry& entry : file.entries) {
    rows.push_back(TableCells(entry));
  }
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  }
  for (const std::vector<std::string>& row : rows) {
    text += TableLine(row, widths);
  }
  return text;
}

std::string CsvHeaderRow() {
  return "file,index,counted,type,date,startTime,endTime,scans,exposureTime,totalTime,site,"
         "longitude,latitude,elevation,azimuth,fileName,temperature,minimum,maximum,mean,"
         "infoText1,infoText2\n";
}

std::string CsvRows(const InspectedFile& file) {
  std::string rows;
  for (const ListedEntry& entry : file.entries) {
    rows += CsvRow(file.path, entry);
  }
  return rows;
}

std::string JsonFileObject(const InspectedFile& file) {
  const DailyFileState& state = file.state;
  std::string json = "{\"file\": " + JsonString(file.path);
  json += ", \"recordCount\": " + std::to_string(state.header.recordCount);
  json += ", \"pixelCount\": " + std::to_string(state.header.pixelCount);
  json += ", \"length\": " + std::to_string(state.length);
  json += std::string(", \"state\": \"") + ConditionName(file) + "\"";
  json += ", \"description\": " + JsonString(FileStateText(file));
  json += ", \"completeEntries\": " + std::to_string(state.completeEntries);
  json += ", \"tailBytes\": " + std::to_string(state.tailBytes);
  json += ",\n  \"entries\": [";
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    json += i == 0 ? "\n    " : ",\n    ";
    json += JsonEntry(file.entries[i]);
  }
  json += file.entries.empty() ? "]}" : "\n  ]}";
  return json;
}

std::string SpectrumCsv(std::span<const float> spectrum) {
  std::string csv = "pixel,value\n";
  for (std::size_t pixel = 0; pixel < spectrum.size(); ++pixel) {
    csv += std::to_string(pixel) + "," + FloatText(spectrum[pixel]) + "\n";
  }
  return csv;
}
