// Brisel_Inspect's view of daily files: the state and entries of each, written as a terminal
// listing, as CSV or as JSON, with the one-line state that --check prints. Every routine
// returns its text; RunListing (listing_modes.h) writes it out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspect/common/entry_selection.h"
#include "inspect/common/entry_time.h"
#include "inspect/common/spectrum_statistics.h"
#include "inspect/quality/day_quality.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"
#include "record/record.h"

namespace brisel {

struct ListedEntry {
  std::int64_t index;               // position in the file, from 0
  bool counted;                     // within the header's recordCount
  SpectrumRecord record;            // as it lies in the file
  SpectrumStatistics statistics;    // of its spectrum
  std::optional<EntryTimes> times;  // in UTC; none when the record has no valid date-time
  std::optional<SolarAngles> sun;   // at the middle of the measurement, when asked for
  std::uint32_t quality = 0;        // its quality flags, when the file was judged
  UtcOffset utcOffset;              // of the station clock: the zone of its ISO times
};

struct InspectedFile {
  std::string path;                  // as given or as found by the walk
  DailyFileState state;              // header and length
  std::string notDaily;              // NotDailyReason of the file; "" for a daily file
  bool solar = false;                // the solar angles were asked for
  std::vector<ListedEntry> entries;  // the complete entries `reading` selects, in file order;
                                     // none when notDaily
};

// Reads the state and every complete entry of the daily file `path` that `reading` selects
// into `file`, waiting while a conversion appends to it; of a file that is not a daily file
// (NotDailyReason, with reading.force) only the state. With reading.sza other than kNone,
// each entry gets its solar angles. With a `judge`, every complete entry of the file is judged
// as one day and each listed entry gets its quality flags. Prints "Brisel_Inspect: <path>:
// ...\n" on standard error and returns 1 when the file cannot be opened or read; returns 0
// otherwise, whatever its condition.
[[nodiscard]] int InspectDailyFile(const std::string& path, const EntryReading& reading,
                                   InspectedFile& file, QualityJudge* judge = nullptr);

// The state of the file in words: NotDailyText for a file that is not a daily file, else
// StateText.
[[nodiscard]] std::string FileStateText(const InspectedFile& file);

// True when the file is a daily file in the consistent condition.
[[nodiscard]] bool IsConsistent(const InspectedFile& file);

// The line --check prints for a file: "<path>: <FileStateText>\n".
[[nodiscard]] std::string CheckLine(const InspectedFile& file);

// The terminal listing of one file: its path; its recordCount, pixelCount, length and state;
// then a table of its entries with aligned columns (numbers right, texts left). Entries beyond
// the header's count carry a "*" after their index.
[[nodiscard]] std::string ListingText(const InspectedFile& file);

// The header row of the CSV listing, with the solar angle columns when `solar`. CSV rows end
// with LF; fields are quoted as RFC 4180 has it. Beside the record's date and clock times, the
// columns "start" and "end" give the ISO 8601 date-times with their zone: in UTC with "Z", or on
// the station clock with its offset ("+01:00") when one was given (empty for a record without
// a valid date-time); "quality" the entry's quality flags as a number and "qualityFlags" their
// names, separated by spaces.
[[nodiscard]] std::string CsvHeaderRow(bool solar);

// One CSV row per entry of `file`, in the columns of CsvHeaderRow.
[[nodiscard]] std::string CsvRows(const InspectedFile& file);

// The JSON object of one file, on one line: its path, header, length, state and its entries as
// an array of objects, with the fields of the CSV columns (and "typeCode"). Texts are JSON
// strings; floats that are not finite, and the times of a record without a valid date-time,
// are null.
[[nodiscard]] std::string JsonFileObject(const InspectedFile& file);

// A spectrum as CSV: the row "pixel,value", then one row per value, values in the
// shortest form that reads back to the same float32, "nan", "inf" or "-inf"; LF ended.
[[nodiscard]] std::string SpectrumCsv(std::span<const float> spectrum);

}  // namespace brisel
