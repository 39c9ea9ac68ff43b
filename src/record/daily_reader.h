// Reading daily files back: what the header and length of an open file say about its entries,
// and the entries themselves one at a time. A file is read under a shared lock, so no conversion
// appends to it while it is being read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

// True when the header is usable for locating entries: the file holds the whole header and
// its pixel count is not negative.
bool HasUsableHeader(const brisel::DailyFileState& state);

// Bytes beyond the end of the counted entries, for a file in the kTail condition; 0 otherwise.
std::int64_t BytesBeyondCount(const brisel::DailyFileState& state);

// A daily file open for reading, under its shared lock until the reader goes out of scope.
struct DailyReader {
  brisel::UpdateFile file;       // open for reading
  brisel::DailyFileState state;  // header and length as read after the lock was taken
};

// The one way to read a daily file: opens `path` for reading, waiting for its shared lock (a
// running conversion holds it exclusively while appending), and fills `reader.state` by
// DailyStateOf. Prints nothing. Returns 0 on success, 1 when the file is not a regular file or
// cannot be opened or read (errno then tells why).
int OpenDailyReader(const std::string& path, DailyReader& reader);

// One entry of a daily file as it lies there.
struct DailyEntry {
  SpectrumRecord record;
  std::vector<float> spectrum;  // pixelCount 4-byte values read as float32
};

// Reads entry `index` (counting from 0; below state.completeEntries) into `entry`. Prints
// nothing. Returns 0 on success, 1 when the index is out of range, the spectrum buffer cannot
// be had or the read comes short; `entry` is then unspecified.
int ReadDailyEntry(const DailyReader& reader, std::int64_t index, DailyEntry& entry);
