// The 1264-byte record written in front of every spectrum in a daily file, its date and time
// sub-records, the measurement type codes, and the two rules both readers share: the year rule
// and the classification of a measurement by its name.
#pragma once

#include <brisel/config/config.h>
#include <brisel/zen/spectrum_time.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

inline constexpr int RECORD_TEXT_SIZE = 64;         // infoText1, infoText2, site
inline constexpr int RECORD_FILE_NAME_SIZE = 1024;  // fileName

struct SpectrumRecord {
  std::int32_t measurementType;          // one of the MEAS_ codes
  SpectrumDate date;                     // date of the measurement
  SpectrumTime startTime;                // clock time of the start
  SpectrumTime endTime;                  // clock time of the end
  char infoText1[RECORD_TEXT_SIZE];      // free text
  char infoText2[RECORD_TEXT_SIZE];      // free text
  std::int32_t scans;                    // number of scans
  float exposureTime;                    // exposure of one scan, seconds
  float totalTime;                       // duration of the measurement, seconds
  char site[RECORD_TEXT_SIZE];           // site text
  float longitude;                       // degrees, as the input gives it
  float latitude;                        // degrees, as the input gives it
  float azimuth;                         // viewing azimuth, degrees
  float elevation;                       // viewing elevation, degrees, 90 the zenith
  char fileName[RECORD_FILE_NAME_SIZE];  // file name text
  float temperature;                     // as the input gives it
};
inline constexpr std::size_t RECORD_SIZE = 1264;
static_assert(sizeof(SpectrumRecord) == RECORD_SIZE);
static_assert(offsetof(SpectrumRecord, measurementType) == 0);
static_assert(offsetof(SpectrumRecord, date) == 4);
static_assert(offsetof(SpectrumRecord, startTime) == 8);
static_assert(offsetof(SpectrumRecord, endTime) == 12);
static_assert(offsetof(SpectrumRecord, infoText1) == 16);
static_assert(offsetof(SpectrumRecord, infoText2) == 80);
static_assert(offsetof(SpectrumRecord, scans) == 144);
static_assert(offsetof(SpectrumRecord, exposureTime) == 148);
static_assert(offsetof(SpectrumRecord, totalTime) == 152);
static_assert(offsetof(SpectrumRecord, site) == 156);
static_assert(offsetof(SpectrumRecord, longitude) == 220);
static_assert(offsetof(SpectrumRecord, latitude) == 224);
static_assert(offsetof(SpectrumRecord, azimuth) == 228);
static_assert(offsetof(SpectrumRecord, elevation) == 232);
static_assert(offsetof(SpectrumRecord, fileName) == 236);
static_assert(offsetof(SpectrumRecord, temperature) == 1260);
static_assert(std::is_trivially_copyable_v<SpectrumRecord>);
// Images are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

inline constexpr std::int32_t MEAS_SPECTRUM = 1;
inline constexpr std::int32_t MEAS_ZENITH = 3;
inline constexpr std::int32_t MEAS_DARK = 4;
inline constexpr std::int32_t MEAS_LAMP = 5;
inline constexpr std::int32_t MEAS_OFFSET = 8;

// The full year of a parsed year number: its low 16 bits as a signed value y; below 30 is
// 2000 + y, below 130 is 1900 + y, below 1930 gains 100, the rest stays.
[[nodiscard]] std::int16_t WindowYear(int year);

// Sets record.measurementType from the measurement `name` (NUL-terminated). The configured
// strings are tried in the order spectrum, offset, dark, lamp, ignoring the case of ASCII
// letters: as prefixes when `prefixMatch` (empty strings skipped), else as whole strings (empty
// strings taking part). An unmatched name is read as "%f %f %f" into elevation, azimuth and a
// third number, which decide between MEAS_ZENITH and MEAS_SPECTRUM. Never fails.
void ClassifyMeasurement(const ConverterConfig& config, const char* name, bool prefixMatch,
                         SpectrumRecord& record);
