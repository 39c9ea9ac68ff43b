// The MFC binary reader: a 600-byte header, then the spectrum as 4-byte values, copied into the
// spectrum buffer exactly as stored. Texts, date, times, scans, exposure and position come from
// fixed header offsets; the measurement is classified by its name with prefix matching.
#pragma once

#include <brisel/config/config.h>
#include <brisel/record/record.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

inline constexpr std::size_t MFC_HEADER_SIZE = 600;

struct MfcBinaryHeader {  // the header as it lies in the file; unnamed bytes unused
  char reserved0[20];
  std::int32_t lastPixelIndex;  // pixel count minus one
  char reserved1[4];
  char measurementName[20];  // ends at its first NUL or after 20 bytes
  char site[20];
  char infoText1[20];
  char infoText2[20];
  char reserved2[160];
  char dateText[9];       // "%d.%d.%d": day, month, year
  char startTimeText[9];  // "%d:%d:%d": hour, minute, second
  char endTimeText[9];
  char reserved3[21];
  std::int32_t scans;        // number of scans summed
  float summedExposureTime;  // exposure of all scans together, seconds
  float latitude;            // degrees
  float longitude;           // degrees
  char reserved4[76];
  char fileName[8];
  char reserved5[184];
};
static_assert(sizeof(MfcBinaryHeader) == MFC_HEADER_SIZE);
static_assert(offsetof(MfcBinaryHeader, lastPixelIndex) == 20);
static_assert(offsetof(MfcBinaryHeader, measurementName) == 28);
static_assert(offsetof(MfcBinaryHeader, site) == 48);
static_assert(offsetof(MfcBinaryHeader, infoText1) == 68);
static_assert(offsetof(MfcBinaryHeader, infoText2) == 88);
static_assert(offsetof(MfcBinaryHeader, dateText) == 268);
static_assert(offsetof(MfcBinaryHeader, startTimeText) == 277);
static_assert(offsetof(MfcBinaryHeader, endTimeText) == 286);
static_assert(offsetof(MfcBinaryHeader, scans) == 316);
static_assert(offsetof(MfcBinaryHeader, summedExposureTime) == 320);
static_assert(offsetof(MfcBinaryHeader, latitude) == 324);
static_assert(offsetof(MfcBinaryHeader, longitude) == 328);
static_assert(offsetof(MfcBinaryHeader, fileName) == 408);
static_assert(std::is_trivially_copyable_v<MfcBinaryHeader>);

// Reads the MFC binary file `path` into `record` (zeroed first) and `spectrum`, whose size is
// the detector size. Only a regular file is opened. Prints one message and returns 1 when the
// file cannot be opened or its length cannot be told ("[Tarvik] Impossible to read file %s\n"),
// is empty, has a short header, another pixel count or a short spectrum; the record is then all
// zero. After a failed open or read, one line on standard error tells why (the system's reason,
// not a regular file, or how many bytes the file holds against how many were needed). Returns 0
// when record and spectrum are filled.
[[nodiscard]] int ReadMfcBinary(const ConverterConfig& config, const std::string& path,
                                SpectrumRecord& record, std::span<float> spectrum);
