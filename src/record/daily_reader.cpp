#include "record/daily_reader.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "record/spectrum_buffer.h"

namespace brisel {

int ReadDailyHeader(const UpdateFile& file, DailyFileHeader& header) {
  unsigned char bytes[DAILY_HEADER_SIZE] = {};
  const std::int64_t count = ReadAt(file, bytes, sizeof bytes, 0);
  header = DailyFileHeader{};
  if (count < 0) {
    return 1;
  }
  // A read that ends before the file does was cut (the file changed under it, or the device
  // gave less), and says nothing of the values: only a file that short holds them as 0.
  std::int64_t length = 0;
  if (count < static_cast<std::int64_t>(sizeof bytes)) {
    if (FileLength(file, length) != 0) {
      return 1;
    }
    if (length > count) {
      errno = EIO;
      return 1;
    }
  }
  constexpr std::size_t kCountEnd = offsetof(DailyFileHeader, recordCount) + sizeof(std::int32_t);
  constexpr std::size_t kPixelsEnd = offsetof(DailyFileHeader, pixelCount) + sizeof(std::int32_t);
  if (count >= static_cast<std::int64_t>(kCountEnd)) {
    std::memcpy(&header.recordCount, bytes + offsetof(DailyFileHeader, recordCount),
                sizeof header.recordCount);
  }
  if (count >= static_cast<std::int64_t>(kPixelsEnd)) {
    std::memcpy(&header.pixelCount, bytes + offsetof(DailyFileHeader, pixelCount),
                sizeof header.pixelCount);
  }
  return 0;
}

int ReadDailyState(const UpdateFile& file, DailyFileState& state) {
  std::int64_t length = 0;
  if (FileLength(file, length) != 0) {
    return 1;
  }
  DailyFileHeader header{};
  if (ReadDailyHeader(file, header) != 0) {
    return 1;
  }
  state = DailyStateOf(header, length);
  return 0;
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
  const std::int64_t offset = DailyEntryOffset(state.header.pixelCount, index);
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

}  // namespace brisel
