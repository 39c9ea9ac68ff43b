// Appending to daily files from a walk: the daily file of the last measurement stays open, and
// locked, for the next measurement of the same day. Private to the converter: it holds a
// platform descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "config/config.h"
#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

// DailyStateOf the open daily file `file`, whose header and length are read here (the caller
// holds whatever lock it needs): the step OpenDailyReader takes after opening, for those that
// hold a daily file open for update. Prints nothing. Returns 0 when `state` is filled, 1 when
// the file cannot be read.
int ReadDailyState(const UpdateFile& file, DailyFileState& state);

// A daily file left open, and locked, after an append, for the next append to the same day.
// While it is held no other run can append to that day; its header and size are as this
// process last left them.
struct KeptDailyFile {
  std::string name;        // the daily file name; meaningful while `file` is open
  UpdateFile file;         // closed when nothing is kept
  DailyFileHeader header;  // the file's header as it is now
  std::int64_t size = 0;   // the file's length as it is now
};

// WriteSpectrum for a series of measurements: appends as the routine above does, but leaves
// the daily file open in `kept`, and appends to a file already kept there without opening it
// again. A measurement of another day first closes the kept file. After a failure nothing is
// kept. Call CloseDailyFile after the last measurement.
int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath,
                  KeptDailyFile& kept);

// Closes the daily file kept open, if any, releasing its lock. Prints "[Tarvik] Impossible to
// write output file %s\n" and returns 1 when the close fails, else returns 0.
int CloseDailyFile(KeptDailyFile& kept);
