// Daily files: one per local solar day, in one directory per year under the output path.
// A file is an 8-byte header (entry count, pixel count), then entries of record + spectrum,
// back to back, in the order they were appended.
#pragma once

#include <brisel/config/config.h>
#include <brisel/record/record.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

struct DailyFileHeader {     // the first 8 bytes of a daily file
  std::int32_t recordCount;  // entries in the file
  std::int32_t pixelCount;   // 4-byte spectrum values in every entry
};
inline constexpr std::size_t DAILY_HEADER_SIZE = 8;
static_assert(sizeof(DailyFileHeader) == DAILY_HEADER_SIZE);
static_assert(offsetof(DailyFileHeader, recordCount) == 0);
static_assert(offsetof(DailyFileHeader, pixelCount) == 4);
static_assert(std::is_trivially_copyable_v<DailyFileHeader>);

namespace brisel {

// True for every pixel count a daily file can have: the converter creates a file with its
// detector size, which may be any positive int32.
constexpr bool IsDailyPixelCount(std::int32_t pixelCount) { return pixelCount >= 1; }

// Bytes of one entry (record and spectrum) in a file of `pixelCount` values per spectrum.
constexpr std::int64_t DailyEntrySize(std::int32_t pixelCount) {
  return static_cast<std::int64_t>(RECORD_SIZE) + 4 * static_cast<std::int64_t>(pixelCount);
}

// The three conditions a daily file can be in.
enum class DailyCondition {
  kConsistent,  // exactly the counted entries: 8 + recordCount x (1264 + 4 x pixelCount) bytes
  kDamaged,     // fewer complete entries than counted, or a header that cannot be used
  kTail,        // every counted entry, then bytes that no count covers
};

// What the length of a daily file says about its entries.
struct DailyFileState {
  DailyFileHeader header;        // as read; a value the file ends inside of reads as 0
  std::int64_t length;           // bytes in the file
  std::int64_t completeEntries;  // whole entries after the header, as far as the length goes
  std::int64_t tailBytes;        // bytes after the last whole entry
  DailyCondition condition;      // what header and length say together
};

// The one rule for the state of a daily file: what a header and a length say about the
// entries, complete entries and tail bytes as far as the length goes, and the condition. A
// header value the file ends inside of must be passed as 0. Prints nothing. Daily files are
// read through OpenDailyReader (record/daily_reader.h), which applies it.
DailyFileState DailyStateOf(const DailyFileHeader& header, std::int64_t length);

// Where the day of a measurement is filed: its year, month and day after the longitude shift.
struct DailyDay {
  int year;
  int month;  // 0 after a calendar error line was printed
  int day;    // 0 after a calendar error line was printed
};

// The local solar day of `record`: the mean of its start and end time on its date, shifted by
// `longitude` degrees at 240 seconds per degree. May print the calendar's "[Halvor] " lines.
DailyDay DayOfMeasurement(const SpectrumRecord& record, float longitude);

// "%s/%d" of the output path and the year.
std::string YearDirectoryName(const std::string& outputPath, int year);

// "%s/%d/%s_%d%02d%02d.%s" of the output path, year, prefix, year, month, day and extension.
std::string DailyFileName(const ConverterConfig& config, const std::string& outputPath,
                          const DailyDay& day);

}  // namespace brisel

// Appends `record` and `spectrum` (spectrum.size() values, the detector size) to the daily file
// of the measurement's day, creating the year directory and the file (header 0 entries and the
// detector size) when missing. The file is locked from the header read to the close; the entry
// goes in first and the header counts it only then, and the file is cut to the end of the new
// entry. Prints one message and writes nothing when the file's pixel count differs (no line
// end), when it cannot be opened for update, or when its header counts more entries than it
// holds; a failed write prints its message and leaves the file as it was. Returns 0 when the
// entry was appended and dated without a calendar error, 1 otherwise.
int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath);
