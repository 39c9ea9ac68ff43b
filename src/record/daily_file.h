// Daily files: one per local solar day, in one directory per year under the output path.
// A file is an 8-byte header (entry count, pixel count), then entries of record + spectrum,
// back to back, in the order they were appended.
#pragma once

#include <brisel/config/config.h>
#include <brisel/record/daily_format.h>
#include <brisel/record/daily_name.h>
#include <brisel/record/record.h>

#include <span>
#include <string>

// Appends `record` and `spectrum` (spectrum.size() values, the detector size) to the daily file
// of the measurement's day, creating the year directory and the file (header 0 entries and the
// detector size) when missing. The file is locked from the header read to the close; the entry
// goes in first and the header counts it only then, and the file is cut to the end of the new
// entry. Prints one message and writes nothing when the file's pixel count differs (no line
// end), when it cannot be opened for update, or when its header counts more entries than it
// holds; a failed write prints its message and leaves the file as it was. Returns 0 when the
// entry was appended and dated without a calendar error, 1 otherwise.
[[nodiscard]] int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                                std::span<const float> spectrum, const std::string& outputPath);
