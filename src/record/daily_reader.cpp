#include "record/daily_reader.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "record/daily_writer.h"

namespace {

constexpr std::int64_t kHeaderBytes = static_cast<std::int64_t>(DAILY_HEADER_SIZE);

// The spectrum buffer of one entry: `pixelCount` values (none for 0), or false when the memory
// cannot be had.
bool AllocateSpectrum(std::int32_t pixelCount, std::vector<float>& spectrum) {
  try {
    spectrum.assign(static_cast<std::size_t>(pixelCount), 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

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
  if (!AllocateSpectrum(state.header.pixelCount, entry.spectrum)) {
    return 1;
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
