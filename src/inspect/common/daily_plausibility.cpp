#include "inspect/common/daily_plausibility.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "inspect/common/entry_time.h"

namespace brisel {

namespace {

constexpr std::int64_t kHeaderBytes = static_cast<std::int64_t>(DAILY_HEADER_SIZE);
constexpr std::int64_t kFirstRecordEnd = kHeaderBytes + static_cast<std::int64_t>(RECORD_SIZE);

[[nodiscard]] bool IsMeasurementType(std::int32_t code) {
  switch (code) {
    case MEAS_SPECTRUM:
    case MEAS_ZENITH:
    case MEAS_DARK:
    case MEAS_LAMP:
    case MEAS_OFFSET:
      return true;
    default:
      return false;
  }
}

std::string RecordReason(const SpectrumRecord& record) {
  if (record.date.year < kEarliestRecordYear || record.date.year > kLatestRecordYear) {
    return "first entry dated in the year " + std::to_string(record.date.year);
  }
  if (record.date.month < 1 || record.date.month > 12) {
    return "first entry dated in month " + std::to_string(record.date.month);
  }
  if (record.date.day < 1 || record.date.day > 31) {
    return "first entry dated on day " + std::to_string(record.date.day);
  }
  if (!IsMeasurementType(record.measurementType)) {
    return "first entry of measurement type " + std::to_string(record.measurementType);
  }
  return "";
}

// The bytes of the first record a file holds when it ends inside it: each field the file holds
// whole must be plausible, and the bytes it holds of the measurement type must begin one of
// the codes, so that a damaged daily file is still taken and a text is not.
[[nodiscard]] bool IsRecordStart(const SpectrumRecord& record, std::size_t held) {
  constexpr std::size_t kTypeEnd = offsetof(SpectrumRecord, measurementType) + 4;
  if (held >= kTypeEnd) {
    if (!IsMeasurementType(record.measurementType)) {
      return false;
    }
  } else {
    bool begins = false;
    for (const std::int32_t code :
         {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET}) {
      begins |= std::memcmp(&code, &record.measurementType, held) == 0;
    }
    if (!begins) {
      return false;
    }
  }
  const auto whole = [&](std::size_t offset, std::size_t size) { return held >= offset + size; };
  const SpectrumDate& date = record.date;
  constexpr std::size_t kDate = offsetof(SpectrumRecord, date);
  return (!whole(kDate + offsetof(SpectrumDate, year), 2) ||
          (date.year >= kEarliestRecordYear && date.year <= kLatestRecordYear)) &&
         (!whole(kDate + offsetof(SpectrumDate, day), 1) || (date.day >= 1 && date.day <= 31)) &&
         (!whole(kDate + offsetof(SpectrumDate, month), 1) ||
          (date.month >= 1 && date.month <= 12));
}

// The reasons the header and the length give, which --force never overrides.
std::string HeaderReason(const DailyFileState& state) {
  if (state.length < kHeaderBytes) {
    return std::to_string(state.length) + (state.length == 1 ? " byte" : " bytes") +
           ", shorter than the " + std::to_string(DAILY_HEADER_SIZE) + "-byte header";
  }
  if (!IsDailyPixelCount(state.header.pixelCount)) {
    return "pixel count " + std::to_string(state.header.pixelCount);
  }
  if (state.header.recordCount < 0) {
    return "record count " + std::to_string(state.header.recordCount);
  }
  return "";
}

}  // namespace

std::string NotDailyReason(const DailyFileState& state, const SpectrumRecord* first, bool force) {
  std::string reason = HeaderReason(state);
  if (!reason.empty() || state.length == kHeaderBytes) {
    return reason;
  }
  const std::int64_t held = std::min(state.length, kFirstRecordEnd) - kHeaderBytes;
  if (held < static_cast<std::int64_t>(RECORD_SIZE)) {
    // Too few bytes to take as a record even on --force: they must begin one.
    return first != nullptr && IsRecordStart(*first, static_cast<std::size_t>(held))
               ? ""
               : std::to_string(held) + (held == 1 ? " byte" : " bytes") +
                     " after the header, not the start of a record";
  }
  if (force) {
    return "";
  }
  return first == nullptr ? "its first record not read" : RecordReason(*first);
}

int JudgeDailyFile(const UpdateFile& file, const DailyFileState& state, bool force,
                   std::string& reason) {
  reason = HeaderReason(state);
  if (!reason.empty() || state.length == kHeaderBytes) {
    return 0;
  }
  // The bytes of the first record that the file holds; the rest of the image stays zero.
  SpectrumRecord first{};
  const std::int64_t held = std::min(state.length, kFirstRecordEnd) - kHeaderBytes;
  errno = 0;
  if (ReadAt(file, &first, static_cast<std::size_t>(held), kHeaderBytes) != held) {
    return 1;
  }
  reason = NotDailyReason(state, &first, force);
  return 0;
}

std::string NotDailyText(const std::string& reason) { return "not a daily file (" + reason + ")"; }

}  // namespace brisel
