// Reading daily files back: the header and state of an open file, and the entries themselves
// one at a time. A file is read under a shared lock, so no conversion appends to it while it is
// being read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/update_file.h"
#include "record/daily_format.h"
#include "record/record.h"

namespace brisel {

// The header of the open daily file `file` into `header`; a value the file ends inside of
// reads as 0. Returns 1 on a read error, or a read that ends before the file does (errno EIO;
// the values then 0 as well), else 0. Prints nothing.
[[nodiscard]] int ReadDailyHeader(const UpdateFile& file, DailyFileHeader& header);

// DailyStateOf the open daily file `file`, whose header and length are read here (the caller
// holds whatever lock it needs). Prints nothing. Returns 0 when `state` is filled, 1 when the
// file cannot be read (errno tells why).
[[nodiscard]] int ReadDailyState(const UpdateFile& file, DailyFileState& state);

// A daily file open for reading, under its shared lock until the reader goes out of scope.
struct DailyReader {
  UpdateFile file;       // open for reading
  DailyFileState state;  // header and length as read after the lock was taken
};

// The one way to read a daily file: opens `path` for reading, waiting for its shared lock (a
// running conversion holds it exclusively while appending), and fills `reader.state` by
// DailyStateOf. Prints nothing. Returns 0 on success, 1 when the file is not a regular file or
// cannot be opened or read (errno then tells why).
[[nodiscard]] int OpenDailyReader(const std::string& path, DailyReader& reader);

// One entry of a daily file as it lies there.
struct DailyEntry {
  SpectrumRecord record;
  std::vector<float> spectrum;  // pixelCount 4-byte values read as float32
};

// Reads entry `index` (counting from 0; below state.completeEntries) into `entry`. Prints
// nothing. Returns 0 on success, 1 when the index is out of range, the spectrum buffer cannot
// be had or the read comes short; `entry` is then unspecified.
[[nodiscard]] int ReadDailyEntry(const DailyReader& reader, std::int64_t index, DailyEntry& entry);

}  // namespace brisel
