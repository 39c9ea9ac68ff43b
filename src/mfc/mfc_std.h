// The MFC STD reader: a text file of positional lines (pixel range, one line per spectrum value,
// measurement name, two information texts, date, start and end time), five keyword lines and
// key lines "key = value". The spectrum is stored as float32 values; the measurement is
// classified by its whole name.
#pragma once

#include <brisel/config/config.h>
#include <brisel/record/record.h>

#include <span>
#include <string>

// Reads the MFC STD file `path` (text mode: CR LF reads as LF) into `record` (zeroed first) and
// `spectrum`, whose size is the detector size, in one pass with the C library's own line reads
// and scans. Only a regular file is opened: anything else (a directory, FIFO or device) is
// refused without being opened for reading.
//
// Prints one message and returns 1, the record then all zero:
//   "[Tarvik] Can't open input file %s\n" when the file cannot be opened (spectrum untouched);
//   "[Tarvik] File %s is empty or incorrect size of the detector\n" when one of the first three
//     lines is missing, line 2 or 3 holds no integer, the range holds no pixel, its last index
//     exceeds the detector size or it holds more values than the buffer (spectrum untouched);
//   "[Tarvik] File %s is truncated\n" when the file ends among the spectrum lines, the name line
//     or the two information texts (the spectrum then holds what was read before the end).
// After a failed open, or a message that a failed read caused, one line on standard error tells
// why (the system's reason, or not a regular file); a failed read among the key lines is told
// there too, the lines before it still taken. Returns 0 when record and spectrum are filled;
// positions beyond the range are 0.
//
// Choices for imperfect files: information texts and site are cut to 63
// characters; an empty name (an empty line or a leading apostrophe) is the empty text; a
// missing date or start-time number is 0; a date position outside 0 to 2 reads as 0; a key line
// whose "=" has no value token is ignored.
[[nodiscard]] int ReadMfcStd(const ConverterConfig& config, const std::string& path,
                             SpectrumRecord& record, std::span<float> spectrum);
