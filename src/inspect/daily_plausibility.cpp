#include "inspect/daily_plausibility.h"

using brisel::DailyFileState;
using brisel::ReadAt;
using brisel::UpdateFile;

namespace {

bool IsMeasurementType(std::int32_t code) {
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
  if (record.date.year < 1900 || record.date.year > 2200) {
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

}  // namespace

std::string NotDailyReason(const DailyFileState& state, const SpectrumRecord* first, bool force) {
  if (state.length < static_cast<std::int64_t>(DAILY_HEADER_SIZE)) {
    return std::to_string(state.length) + (state.length == 1 ? " byte" : " bytes") +
           ", shorter than the " + std::to_string(DAILY_HEADER_SIZE) + "-byte header";
  }
  if (state.header.pixelCount < 1 || state.header.pixelCount > kMostDailyPixels) {
    return "pixel count " + std::to_string(state.header.pixelCount);
  }
  if (state.header.recordCount < 0) {
    return "record count " + std::to_string(state.header.recordCount);
  }
  if (force || first == nullptr) {
    return "";
  }
  return RecordReason(*first);
}

int JudgeDailyFile(const UpdateFile& file, const DailyFileState& state, bool force,
                   std::string& reason) {
  reason = NotDailyReason(state, nullptr, true);
  if (!reason.empty() || force || state.completeEntries == 0) {
    return 0;
  }
  SpectrumRecord first{};
  if (ReadAt(file, &first, sizeof first, static_cast<std::int64_t>(DAILY_HEADER_SIZE)) !=
      static_cast<std::int64_t>(sizeof first)) {
    return 1;
  }
  reason = NotDailyReason(state, &first, false);
  return 0;
}

std::string NotDailyText(const std::string& reason) { return "not a daily file (" + reason + ")"; }
