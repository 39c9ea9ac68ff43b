// What the tests of daily files share: the bytes of a header and the size of an entry built by
// hand, field by field (never by the writer under test), and the configuration most of them
// convert with.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"

namespace testsupport {

// Bytes of one entry (the 1264-byte record and the spectrum) of a file of `pixels` values.
constexpr std::int64_t EntryBytes(std::int32_t pixels) {
  return 1264 + 4 * static_cast<std::int64_t>(pixels);
}

// The 8-byte header of a daily file: the entry count, then the pixel count, little-endian.
std::string HeaderBytes(std::int32_t recordCount, std::int32_t pixelCount);

// A configuration for binary input of `pixels` values whose daily files are named
// <output>/<year>/obs_<yyyymmdd>.spe, at longitude 0 unless told otherwise.
ConverterConfig BinaryConfig(std::int32_t pixels, float longitude = 0.0f);

}  // namespace testsupport
