// The readers over a file their caller opened already, for a caller that looks at what it
// opened before it has it read (the walk reads a file of several names only at its turn).
#pragma once

#include <span>
#include <string>

#include "config/config.h"
#include "platform/files.h"
#include "record/record.h"

// ReadMfcBinary of `path`, opened already as `opened` (OpenRegularFile), which it closes.
[[nodiscard]] int ReadMfcBinary(const ConverterConfig& config, const std::string& path,
                                brisel::OpenedFile opened, SpectrumRecord& record,
                                std::span<float> spectrum);

// ReadMfcStd of `path`, opened already as `opened` (OpenRegularFile), which it closes.
[[nodiscard]] int ReadMfcStd(const ConverterConfig& config, const std::string& path,
                             brisel::OpenedFile opened, SpectrumRecord& record,
                             std::span<float> spectrum);
