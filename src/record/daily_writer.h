// Appending to daily files from a walk: the daily file of the last measurement stays open, and
// locked, for the next measurement of the same day. Private to the converter: it holds a
// platform descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "config/config.h"
#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

// DailyStateOf the open daily file `file`, whose header and length are read here (the caller
// holds whatever lock it needs): the step OpenDailyReader takes after opening, for those that
// hold a daily file open for update. Prints nothing. Returns 0 when `state` is filled, 1 when
// the file cannot be read.
int ReadDailyState(const brisel::UpdateFile& file, brisel::DailyFileState& state);

// A daily file left open, and locked, after an append, for the next append to the same day.
// While it is held no other run can append to that day; its header and size are as this
// process last left them.
// What became of the last entry handed to WriteSpectrum.
enum class EntryFate {
  kNotWritten,    // refused with a message, or the run was asked to stop while waiting
  kAppended,      // appended to the daily file `name`
  kAlreadyThere,  // skip converted is on and an equal entry is counted in the file already
};

struct KeptDailyFile {
  std::string name;         // the daily file name; meaningful while `file` is open
  brisel::UpdateFile file;  // closed when nothing is kept
  DailyFileHeader header;   // the file's header as it is now
  std::int64_t size = 0;    // the file's length as it is now
  // With skip converted on: EntryHash of every counted entry, to the entry's place (0-based),
  // built at the first entry that reaches the comparison and kept up to date by each append.
  std::unordered_multimap<std::uint64_t, std::int64_t> index;
  bool indexed = false;
  EntryFate fate = EntryFate::kNotWritten;  // of the last call
};

// WriteSpectrum for a series of measurements: appends as the routine above does, but leaves
// the daily file open in `kept`, and appends to a file already kept there without opening it
// again. A measurement of another day first closes the kept file. After a failure nothing is
// kept. With `skipConverted` on, an entry byte-for-byte equal to one the file counts already is
// not appended, after every check an append makes. A failed open, read, write, cut or close
// tells the system's reason on standard error after its message. When the lock wait is cut
// short by a stop signal nothing is printed and nothing written. `kept.fate` tells what became
// of the entry. Call CloseDailyFile after the last measurement.
int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath,
                  KeptDailyFile& kept);

// Closes the daily file kept open, if any, releasing its lock. Prints "[Tarvik] Impossible to
// write output file %s\n" and returns 1 when the close fails, else returns 0.
int CloseDailyFile(KeptDailyFile& kept);
