// Tiny daily files built byte by byte for the inspector's tests: a header, records of a given
// type, date and times, and spectra of a few pixels, never through the writer under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "record/record.h"
#include "support/test_support.h"

namespace brisel::fixture {

inline std::string HeaderBytes(std::int32_t recordCount, std::int32_t pixelCount) {
  return testsupport::Bytes(recordCount) + testsupport::Bytes(pixelCount);
}

// A record of `type` on `date` from `start` to `end` (hour, minute, second each), at a site of
// latitude 50 and longitude 10, its file name `name`.
inline SpectrumRecord RecordAt(std::int32_t type, SpectrumDate date, int startHour, int startMinute,
                               int startSecond, int endHour, int endMinute, int endSecond,
                               const char* name = "M.STD") {
  SpectrumRecord record{};
  record.measurementType = type;
  record.date = date;
  record.startTime =
      SpectrumTime{static_cast<std::uint8_t>(startMinute), static_cast<std::uint8_t>(startHour), 0,
                   static_cast<std::uint8_t>(startSecond)};
  record.endTime =
      SpectrumTime{static_cast<std::uint8_t>(endMinute), static_cast<std::uint8_t>(endHour), 0,
                   static_cast<std::uint8_t>(endSecond)};
  record.scans = 10;
  record.exposureTime = 0.25f;
  record.totalTime = 2.5f;
  std::snprintf(record.site, sizeof record.site, "Roof lab");
  std::snprintf(record.fileName, sizeof record.fileName, "%s", name);
  record.latitude = 50.0f;
  record.longitude = 10.0f;
  record.elevation = 30.0f;
  record.azimuth = 180.0f;
  return record;
}

inline std::string EntryBytes(const SpectrumRecord& record, const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record) +
         std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// A consistent daily file of `entries` (record and spectrum each, all of one pixel count).
inline std::string DailyBytes(
    const std::vector<std::pair<SpectrumRecord, std::vector<float>>>& entries,
    std::int32_t pixelCount) {
  std::string bytes = HeaderBytes(static_cast<std::int32_t>(entries.size()), pixelCount);
  for (const auto& [record, values] : entries) {
    bytes += EntryBytes(record, values);
  }
  return bytes;
}

}  // namespace brisel::fixture
