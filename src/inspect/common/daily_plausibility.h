// Whether a file looks like a daily file at all. One rule for every mode of Brisel_Inspect: the
// listing names a file that fails it "not a daily file", nothing that writes touches it, and no
// output is ever written over one. The header only rules out what the converter never writes
// (a short file, a pixel count below 1, a negative entry count); the first record, which every
// daily file longer than its header begins with, tells a daily file from any other file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

namespace brisel {

// Why the file of `state` is not a daily file, or "" when it is one: shorter than its header; a
// pixel count that is no daily file's (IsDailyPixelCount); a negative entry count; a first
// record (`first`: the bytes of it the file holds, the rest zero; null when not read) that the
// file ends inside of and whose bytes do not begin a record (the fields held whole plausible,
// the bytes held of the type beginning a code); or, unless `force`, a whole first record that
// is not plausible: a year outside 1900 to 2200, a month outside 1 to 12, a day outside 1 to
// 31, or a measurement type that is no MEAS_ code. A file of its header alone is a daily file.
// The reason is a short phrase such as "pixel count 0".
[[nodiscard]] std::string NotDailyReason(const DailyFileState& state, const SpectrumRecord* first,
                                         bool force);

// NotDailyReason of the open file `file`, whose state is `state`: its first record is read here
// when it holds one. Returns 0 and sets `reason`, or 1 when that record cannot be read (errno
// then tells why, or is 0 when the file ended early).
[[nodiscard]] int JudgeDailyFile(const UpdateFile& file, const DailyFileState& state, bool force,
                                 std::string& reason);

// "not a daily file (<reason>)".
[[nodiscard]] std::string NotDailyText(const std::string& reason);

}  // namespace brisel
