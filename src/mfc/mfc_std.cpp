#include "mfc/mfc_std.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "mfc/clock_numbers.h"
#include "mfc/read_opened.h"
#include "mfc/read_reason.h"
#include "mfc/std_number.h"
#include "platform/ascii_case.h"
#include "platform/system_reason.h"
#include "platform/text_file.h"

using brisel::ClockNumbers;
using brisel::EqualsIgnoringCase;
using brisel::OpenedFile;
using brisel::OpenRegularFile;
using brisel::PrintSystemReason;
using brisel::ReadTextLine;
using brisel::ReportOpenReason;
using brisel::ReportPrintf;
using brisel::ScanFloat;
using brisel::StoreClock;
using brisel::TEXT_LINE_BUFFER;
using brisel::TextReader;

namespace {

using Line = char[TEXT_LINE_BUFFER];

// The reason beside a message that a failed read may have caused; nothing when the reads met
// only the end of the file.
void ReportReadError(const std::string& path, const TextReader& reader) {
  if (reader.Error() != 0) {
    PrintSystemReason(path, reader.Error());
  }
}

void PrintSizeFailure(const std::string& path, const TextReader& reader) {
  ReportPrintf("[Tarvik] File %s is empty or incorrect size of the detector\n", path.c_str());
  ReportReadError(path, reader);
}

// A file scan whose count is not needed: what matches is stored, every other field keeps its
// value, and the input is consumed as far as it matched.
[[gnu::format(scanf, 2, 3)]] void ScanFile(std::FILE* file, const char* format, ...) {
  std::va_list fields;
  va_start(fields, format);
  [[maybe_unused]] const int matched = std::vfscanf(file, format, fields);
  va_end(fields);
}

// A text into a 64-byte record field: its first 63 characters and a NUL.
void StoreText(char (&field)[RECORD_TEXT_SIZE], const char* text) {
  const std::size_t length = ::strnlen(text, RECORD_TEXT_SIZE - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// One information text line: its "%[^'\n']" run, cut to the field. An empty run leaves the field
// as it is (empty, since the record was cleared).
void StoreInfoText(const Line& line, char (&field)[RECORD_TEXT_SIZE]) {
  Line text;
  if (std::sscanf(line, "%[^'\n']", text) == 1) {
    StoreText(field, text);
  }
}

// Low 8 bits of a parsed date or time number.
std::uint8_t Low8(int number) { return static_cast<std::uint8_t>(number); }

// Number `index` of the three date numbers; a place outside them reads as 0.
int DateNumber(const int (&numbers)[3], std::int32_t index) {
  return index >= 0 && index < 3 ? numbers[index] : 0;
}

// The date line read as "%d%c%d%c%d" into numbers 0, 1 and 2 (0 where the line yields none),
// placed by the configured positions.
void StoreDate(const ConverterConfig& config, const Line* line, SpectrumDate& date) {
  int numbers[3] = {0, 0, 0};
  if (line != nullptr) {
    char separator = 0;
    // The count is not needed: a number the line lacks stays 0.
    [[maybe_unused]] const int read = std::sscanf(*line, "%d%c%d%c%d", &numbers[0], &separator,
                                                  &numbers[1], &separator, &numbers[2]);
  }
  date.day = static_cast<std::int8_t>(Low8(DateNumber(numbers, config.dayIndex)));
  date.month = static_cast<std::int8_t>(Low8(DateNumber(numbers, config.monthIndex)));
  date.year = WindowYear(DateNumber(numbers, config.yearIndex));
}

// File scan "%d:%d:%d\n" over `clock`: a number the scan does not yield keeps its value.
void ScanClock(std::FILE* file, ClockNumbers& clock, SpectrumTime& time) {
  ScanFile(file, "%d:%d:%d\n", &clock.hour, &clock.minute, &clock.second);
  StoreClock(clock, time);
}

// File scan "SITE %[^'\n']\n" into the site field, cut to 63 characters. The run is taken in
// full all the same (the rest discarded), and the final white space skipped only when the run
// was read, so the file is consumed exactly as by the one unbounded scan.
void ScanSite(std::FILE* file, char (&site)[RECORD_TEXT_SIZE]) {
  static_assert(RECORD_TEXT_SIZE == 64, "the width below is the field's size minus one");
  if (std::fscanf(file, "SITE %63[^'\n']", site) == 1) {
    ScanFile(file, "%*[^'\n']");
    ScanFile(file, "\n");
  }
}

// One line that contains "=": "%s = %s", then the key table. A line without a value token
// changes nothing, and neither does one whose key matches nothing.
void ApplyKeyLine(const Line& line, SpectrumRecord& record) {
  Line key;
  Line value;
  if (std::sscanf(line, "%s = %s", key, value) != 2) {
    return;
  }
  if (EqualsIgnoringCase(key, "AzimuthAngle")) {
    record.azimuth = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "ElevationAngle")) {
    record.elevation = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "ExposureTime")) {
    record.exposureTime = static_cast<float>(std::atof(value) * 0.001);
  } else if (EqualsIgnoringCase(key, "Latitude")) {
    record.latitude = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "Longitude")) {
    record.longitude = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "NumScans")) {
    record.scans = std::atoi(value);
  } else if (EqualsIgnoringCase(key, "Temperature")) {
    record.temperature = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "FileName")) {
    // Writes the text and its NUL only: bytes of a longer earlier name beyond it stay. A value
    // that begins with an apostrophe matches nothing and leaves the name as it was.
    [[maybe_unused]] const int named = std::sscanf(value, "%[^'\n']", record.fileName);
  }
}

// Pixel range: line 1 ignored, lines 2 and 3 the first and last index. Sets `valueCount` to the
// number of spectrum lines that follow and returns 0, or prints the size message and returns 1.
int ReadPixelRange(TextReader& reader, const std::string& path, std::size_t detectorSize,
                   std::size_t& valueCount) {
  Line line;
  int first = 0;
  int last = 0;
  if (!reader.ReadLine(line) || !reader.ReadLine(line) || std::sscanf(line, "%d", &first) != 1 ||
      !reader.ReadLine(line) || std::sscanf(line, "%d", &last) != 1) {
    PrintSizeFailure(path, reader);
    return 1;
  }
  const auto pixels = static_cast<std::int64_t>(detectorSize);
  const std::int64_t values = static_cast<std::int64_t>(last) - first + 1;
  // No pixel, a last index beyond the detector, or more values than the buffer holds. A
  // reversed range gives a negative number of values and reads no spectrum line.
  if (values == 0 || last > pixels || values > pixels) {
    PrintSizeFailure(path, reader);
    return 1;
  }
  valueCount = values < 0 ? 0 : static_cast<std::size_t>(values);
  return 0;
}

// The spectrum lines, one value each, into the start of `spectrum`; the rest is 0. False when
// the file ends among them.
bool ReadSpectrumLines(TextReader& reader, std::size_t valueCount, std::span<float> spectrum) {
  assert(valueCount <= spectrum.size());
  std::fill(spectrum.begin(), spectrum.end(), 0.0f);
  for (std::size_t i = 0; i < valueCount; ++i) {
    std::string_view value;
    if (!reader.NextLine(value)) {
      return false;
    }
    // A line that holds no number leaves its value at the 0 it was given above.
    [[maybe_unused]] const bool scanned = ScanFloat(value, spectrum[i]);
  }
  return true;
}

// The measurement name and the two information texts, one line each. False when the file ends
// among them.
bool ReadPositionalTexts(TextReader& reader, Line& name, SpectrumRecord& record) {
  Line line;
  name[0] = '\0';
  if (!reader.ReadLine(line)) {
    return false;
  }
  // An empty run matches nothing and leaves the empty name.
  [[maybe_unused]] const int named = std::sscanf(line, "%[^'\r\n']", name);
  if (!reader.ReadLine(line)) {
    return false;
  }
  StoreInfoText(line, record.infoText1);
  if (!reader.ReadLine(line)) {
    return false;
  }
  StoreInfoText(line, record.infoText2);
  return true;
}

// Start and end time: the end time is scanned over the start time's numbers.
void ScanClockLines(std::FILE* file, SpectrumRecord& record) {
  ClockNumbers clock;
  ScanClock(file, clock, record.startTime);
  ScanClock(file, clock, record.endTime);
}

// Two lines ignored, then the five keyword lines, each scanned from where the last stopped.
void ScanKeywordLines(std::FILE* file, SpectrumRecord& record) {
  Line line;
  // Two lines skipped, not used: at the end of the file the scans below then match nothing.
  [[maybe_unused]] const bool first = ReadTextLine(file, line);
  [[maybe_unused]] const bool second = ReadTextLine(file, line);
  ScanFile(file, "SCANS %d\n", &record.scans);
  float integrationTime = 0.0f;  // read and not used
  ScanFile(file, "INT_TIME %f\n", &integrationTime);
  ScanSite(file, record.site);
  ScanFile(file, "LONGITUDE %f\n", &record.longitude);
  ScanFile(file, "LATITUDE %f\n", &record.latitude);
}

// Every line left that holds "=", applied in order.
void ApplyKeyLines(std::FILE* file, SpectrumRecord& record) {
  Line line;
  while (ReadTextLine(file, line)) {
    if (std::strchr(line, '=') != nullptr) {
      ApplyKeyLine(line, record);
    }
  }
}

// What is derived last, from the fields the lines set: the total time and the classification.
void FillTotalsAndKind(const ConverterConfig& config, const Line& name, SpectrumRecord& record) {
  record.totalTime = static_cast<float>(static_cast<double>(record.scans) *
                                        static_cast<double>(record.exposureTime));
  ClassifyMeasurement(config, name, false, record);
}

int ReportTruncated(const std::string& path, const TextReader& reader, SpectrumRecord& record) {
  record = SpectrumRecord{};
  ReportPrintf("[Tarvik] File %s is truncated\n", path.c_str());
  ReportReadError(path, reader);
  return 1;
}

}  // namespace

int ReadMfcStd(const ConverterConfig& config, const std::string& path, SpectrumRecord& record,
               std::span<float> spectrum) {
  record = SpectrumRecord{};
  OpenedFile opened;
  if (OpenRegularFile(path, opened) != 0) {
    const int error = errno;
    ReportPrintf("[Tarvik] Can't open input file %s\n", path.c_str());
    ReportOpenReason(path, error);
    return 1;
  }
  return ReadMfcStd(config, path, std::move(opened), record, spectrum);
}

int ReadMfcStd(const ConverterConfig& config, const std::string& path, OpenedFile opened,
               SpectrumRecord& record, std::span<float> spectrum) {
  record = SpectrumRecord{};
  TextReader reader;
  reader.Open(std::move(opened.file));
  std::size_t valueCount = 0;
  if (ReadPixelRange(reader, path, spectrum.size(), valueCount) != 0) {
    return 1;
  }
  // An end of the file among the positional lines means a cut-off file.
  Line name;
  if (!ReadSpectrumLines(reader, valueCount, spectrum) ||
      !ReadPositionalTexts(reader, name, record)) {
    return ReportTruncated(path, reader, record);
  }
  Line line;
  StoreDate(config, reader.ReadLine(line) ? &line : nullptr, record.date);

  // From here on the file is scanned as a stream: a scan consumes exactly what it matched.
  std::FILE* const file = reader.Stream();
  if (file == nullptr) {
    const int error = errno;
    record = SpectrumRecord{};
    ReportPrintf("[Tarvik] Can't open input file %s\n", path.c_str());
    PrintSystemReason(path, reader.Error() != 0 ? reader.Error() : error);
    return 1;
  }
  ScanClockLines(file, record);
  ScanKeywordLines(file, record);
  ApplyKeyLines(file, record);
  // The lines before a failed read are taken as the end of the file would leave them; the
  // operator still hears of the failure.
  if (std::ferror(file) != 0) {
    ReportReadError(path, reader);
  }
  FillTotalsAndKind(config, name, record);
  return 0;
}
