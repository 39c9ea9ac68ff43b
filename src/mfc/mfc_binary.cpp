#include "mfc/mfc_binary.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "mfc/clock_numbers.h"
#include "mfc/header_number.h"
#include "mfc/read_opened.h"
#include "mfc/read_reason.h"
#include "platform/files.h"
#include "platform/system_reason.h"

using brisel::ClockNumbers;
using brisel::FileDescriptor;
using brisel::OpenedFile;
using brisel::OpenRegularFile;
using brisel::PrintSystemReason;
using brisel::ReadInto;
using brisel::ReportFileCutWhileRead;
using brisel::ReportOpenReason;
using brisel::ReportPrintf;
using brisel::ReportShortFile;
using brisel::ScanThreeNumbers;
using brisel::StoreClock;

namespace {

// A fixed-width header text with its terminator, for the classification.
template <std::size_t N>
struct HeaderText {
  char text[N + 1] = {};
  explicit HeaderText(const char (&field)[N]) { std::memcpy(text, field, N); }
};

// Seconds since midnight of a clock time.
int SecondsOfDay(const SpectrumTime& time) {
  return time.hour * 3600 + time.minute * 60 + time.second;
}

void FillRecord(const ConverterConfig& config, const MfcBinaryHeader& header,
                SpectrumRecord& record) {
  int day = 0, month = 0, year = 0;
  ClockNumbers clock;
  // The scans' counts are not needed: a number a text lacks stays 0 (or, for the end time
  // below, keeps the start time's).
  [[maybe_unused]] const int dateNumbers =
      ScanThreeNumbers(header.dateText, sizeof header.dateText, '.', day, month, year);
  [[maybe_unused]] const int startNumbers =
      ScanThreeNumbers(header.startTimeText, sizeof header.startTimeText, ':', clock.hour,
                       clock.minute, clock.second);

  std::memcpy(record.site, header.site, sizeof header.site);
  std::memcpy(record.infoText1, header.infoText1, sizeof header.infoText1);
  std::memcpy(record.infoText2, header.infoText2, sizeof header.infoText2);
  std::memcpy(record.fileName, header.fileName, sizeof header.fileName);

  ClassifyMeasurement(config, HeaderText(header.measurementName).text, true, record);

  record.date.day = static_cast<std::int8_t>(static_cast<std::uint8_t>(day));
  record.date.month = static_cast<std::int8_t>(static_cast<std::uint8_t>(month));
  record.date.year = WindowYear(year);
  StoreClock(clock, record.startTime);
  // The end time is read over the start time's numbers: a number it lacks keeps the start's.
  [[maybe_unused]] const int endNumbers = ScanThreeNumbers(
      header.endTimeText, sizeof header.endTimeText, ':', clock.hour, clock.minute, clock.second);
  StoreClock(clock, record.endTime);
  record.totalTime =
      static_cast<float>(SecondsOfDay(record.endTime) - SecondsOfDay(record.startTime));

  record.scans = header.scans;
  // Not guarded: a scan count of 0 gives the infinite or NaN exposure of an IEEE division by zero,
  // and the file is still accepted.
  record.exposureTime = static_cast<float>(static_cast<double>(header.summedExposureTime) /
                                           static_cast<double>(header.scans));
  record.longitude = header.longitude;
  record.latitude = header.latitude;
}

// After a read that stopped after `read` bytes, before `needed`: the system's reason when a
// read failed, how short the file is when it ended at the length it had when opened
// (`length`), and that it was cut when it ended before.
void ReportReadFailure(const std::string& path, int error, std::int64_t read, std::int64_t length,
                       std::int64_t needed) {
  if (error != 0) {
    PrintSystemReason(path, error);
  } else if (read < length) {
    ReportFileCutWhileRead(path, read, length, needed);
  } else {
    ReportShortFile(path, read, needed);
  }
}

}  // namespace

int ReadMfcBinary(const ConverterConfig& config, const std::string& path, SpectrumRecord& record,
                  std::span<float> spectrum) {
  record = SpectrumRecord{};
  OpenedFile opened;
  if (OpenRegularFile(path, opened) != 0) {
    const int error = errno;
    ReportPrintf("[Tarvik] Impossible to read file %s\n", path.c_str());
    ReportOpenReason(path, error);
    return 1;
  }
  return ReadMfcBinary(config, path, std::move(opened), record, spectrum);
}

int ReadMfcBinary(const ConverterConfig& config, const std::string& path, OpenedFile opened,
                  SpectrumRecord& record, std::span<float> spectrum) {
  record = SpectrumRecord{};
  const FileDescriptor& file = opened.file;
  const std::int64_t length = opened.length;
  if (length == 0) {
    ReportPrintf("[Tarvik] File %s is empty\n", path.c_str());
    return 1;
  }
  // Header and spectrum in one read, straight into place; the tests below then go in the order
  // header, pixel count, spectrum, as reading them one after the other would.
  MfcBinaryHeader header;
  int error = 0;
  const std::int64_t bytesRead =
      ReadInto(file, &header, sizeof header, spectrum.data(), spectrum.size_bytes(), error);
  const auto headerBytes = static_cast<std::int64_t>(sizeof header);
  const auto fileBytes = headerBytes + static_cast<std::int64_t>(spectrum.size_bytes());
  assert(bytesRead >= 0 && bytesRead <= fileBytes);
  if (bytesRead < headerBytes) {
    ReportPrintf("[Tarvik] Can not read the header of file %s", path.c_str());
    ReportReadFailure(path, error, bytesRead, length, headerBytes);
    return 1;
  }
  const std::int64_t pixelCount = static_cast<std::int64_t>(header.lastPixelIndex) + 1;
  if (pixelCount != static_cast<std::int64_t>(spectrum.size())) {
    ReportPrintf("[Tarvik] Problem with the size of the detector (%d,%d)",
                 static_cast<int>(static_cast<std::uint32_t>(pixelCount)),
                 static_cast<int>(spectrum.size()));
    return 1;
  }
  if (bytesRead < fileBytes) {
    ReportPrintf("[Tarvik] Can not read the spectrum of file %s", path.c_str());
    ReportReadFailure(path, error, bytesRead, length, fileBytes);
    return 1;
  }
  FillRecord(config, header, record);
  return 0;
}
