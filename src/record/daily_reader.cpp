#include "record/daily_reader.h"

#include <cstring>
#include <limits>

#include "record/daily_writer.h"
#include "record/spectrum_buffer.h"

using brisel::AllocateSpectrum;
using brisel::DailyCondition;
using brisel::DailyEntrySize;
using brisel::DailyFileState;
using brisel::OpenForReading;
using brisel::ReadAt;
using brisel::UpdateFile;

namespace {

constexpr std::int64_t kHeaderBytes = static_cast<std::int64_t>(DAILY_HEADER_SIZE);

}  // namespace

bool HasUsableHeader(const DailyFileState& state) {
  return state.length >= kHeaderBytes && state.header.pixelCount >= 0;
}

std::int64_t BytesBeyondCount(const DailyFileState& state) {
  if (state.condition != DailyCondition::kTail) {
    return 0;
  }
  return state.length - kHeaderBytes -
         static_cast<std::int64_t>(state.header.recordCount) *
             DailyEntrySize(state.header.pixelCount);
}

int OpenDailyReader(const std::string& path, DailyReader& reader) {
  UpdateFile file;
  if (OpenForReading(path, file) != 0) {
    return 1;
  }
  if (ReadDailyState(file, reader.state) != 0) {
    return 1;
  }
  reader.file = std::move(file);
  return 0;
}

int ReadDailyEntry(const DailyReader& reader, std::int64_t index, DailyEntry& entry) {
  const DailyFileState& state = reader.state;
  if (!HasUsableHeader(state) || index < 0 || index >= state.completeEntries) {
    return 1;
  }
  entry.spectrum = AllocateSpectrum(state.header.pixelCount);
  if (entry.spectrum.empty() && state.header.pixelCount > 0) {
    return 1;  // the memory cannot be had
  }
  const std::int64_t offset = kHeaderBytes + index * DailyEntrySize(state.header.pixelCount);
  const std::int64_t recordBytes = static_cast<std::int64_t>(sizeof entry.record);
  if (ReadAt(reader.file, &entry.record, sizeof entry.record, offset) != recordBytes) {
    return 1;
  }
  const std::size_t spectrumBytes = entry.spectrum.size() * sizeof(float);
  if (ReadAt(reader.file, entry.spectrum.data(), spectrumBytes, offset + recordBytes) !=
      static_cast<std::int64_t>(spectrumBytes)) {
    return 1;
  }
  return 0;
}
