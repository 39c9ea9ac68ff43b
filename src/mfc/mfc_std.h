// The MFC STD reader: a text file of positional lines (pixel range, one line per spectrum value,
// measurement name, two information texts, date, start and end time), five keyword lines and
// key lines "key = value". The spectrum is stored as float32 values; the measurement is
// classified by its whole name.
#pragma once

#include <span>
#include <string>

#include "config/config.h"
#include "record/record.h"

// Reads the MFC STD file `path` (text mode) into `record` (zeroed first) and `spectrum`, whose
// size is the detector size. Only a regular file is opened. Prints one message and returns 1
// when the file cannot be opened, its pixel range is missing or does not fit the detector, or
// it ends among its positional lines; the record is then all zero. Returns 0 when record and
// spectrum are filled.
int ReadMfcStd(const ConverterConfig& config, const std::string& path, SpectrumRecord& record,
               std::span<float> spectrum);
