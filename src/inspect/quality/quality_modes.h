// The mode that tells the quality of daily files: --quality, a summary per file of its entries'
// quality flags. It takes the parsed command line, prints the summary on standard output and
// its messages on standard error, and returns the exit status (see inspect_modes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/common/input_files.h"
#include "inspect/common/spectrum_statistics.h"
#include "inspect/options/inspect_options.h"
#include "inspect/quality/day_quality.h"
#include "record/record.h"

namespace brisel {

// The quality of one daily file, as the summary and the quicklook pages show it.
struct FileQuality {
  std::string path;
  bool read = false;                           // its entries were read and judged
  std::vector<std::int64_t> indices;           // of the entries taken and selected, in file order
  std::vector<SpectrumRecord> records;         // of those entries
  std::vector<std::uint32_t> masks;            // of those entries
  std::vector<SpectrumStatistics> statistics;  // of their spectra
  QualityJudged judged;
};

// Reads the counted complete entries of the daily file `path`, judges them as one day with
// `judge` and keeps those `reading` selects (setting quality.read). Prints one line on standard
// error and returns 2 for a file that cannot be read, 1 for one that is not a daily file (left
// unread) and for one that is damaged or has a tail (its counted complete entries taken);
// returns 0 otherwise.
[[nodiscard]] int JudgeQualityOf(const std::string& path, const EntryReading& reading,
                                 QualityJudge& judge, FileQuality& quality);

// JudgeQualityOf for the daily file `input` opened already (OpenInput, a daily file): its
// counted complete entries read, judged and selected into `quality`. Returns 0, or 2 after one
// line on standard error when an entry cannot be read.
[[nodiscard]] int JudgeOpenedInput(const OpenedInput& input, const EntryReading& reading,
                                   QualityJudge& judge, FileQuality& quality);

// Why `flag` was not judged under `judged` ("not judged without --sza"), or "" when it was.
[[nodiscard]] std::string NotJudgedText(const QualityFlag& flag, const QualityJudged& judged);

// The summary of one file: "<path>: N entries, M flagged", a line per flag with its count (and
// why it was not judged, when it was not), then a line per flagged entry with its flags' names.
[[nodiscard]] std::string QualitySummaryText(const FileQuality& quality);

// --quality: the summary of every file; status 1 when any entry is flagged.
[[nodiscard]] int RunQuality(const InspectOptions& options);

// The reading of the quality rule under the command line's options.
[[nodiscard]] QualityReading QualityReadingOf(const EntryReading& reading);

}  // namespace brisel
