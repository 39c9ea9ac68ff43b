// Whether a file looks like a daily file at all. One rule for every mode of Brisel_Inspect: the
// listing names a file that fails it "not a daily file", and nothing that writes touches it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

// The largest pixel count a daily file is taken to have.
inline constexpr std::int32_t kMostDailyPixels = 1048576;

// Why the file of `state` is not a daily file, or "" when it is one: shorter than its header; a
// pixel count below 1 or above kMostDailyPixels; a negative entry count; or, unless `force`, a
// first entry (`first`, null when the file holds no complete entry) whose record is not
// plausible: a year outside 1900 to 2200, a month outside 1 to 12, a day outside 1 to 31, or a
// measurement type that is no MEAS_ code. The reason is a short phrase such as "pixel count 0".
std::string NotDailyReason(const brisel::DailyFileState& state, const SpectrumRecord* first,
                           bool force);

// NotDailyReason of the open file `file`, whose state is `state`: its first record is read here
// when it holds one. Returns 0 and sets `reason`, or 1 when that record cannot be read.
int JudgeDailyFile(const brisel::UpdateFile& file, const brisel::DailyFileState& state, bool force,
                   std::string& reason);

// "not a daily file (<reason>)".
std::string NotDailyText(const std::string& reason);
