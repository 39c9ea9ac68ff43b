#include "record/daily_append.h"

#include <cerrno>
#include <limits>

#include "platform/system_reason.h"

namespace brisel {

namespace {

// Puts the file back as it was before the append: its old length and its old header. This runs
// only after a write already failed and was reported. Whatever part of it fails, the header
// still counts only whole entries (an entry is written before the header that counts it), and
// bytes left beyond them are dropped by the next append; a part that fails is told, with its
// reason, so that what is left is known.
void RestoreFile(const std::string& name, const UpdateFile& file, std::int64_t end,
                 const DailyFileHeader& header) {
  if (TruncateFile(file, end) != 0) {
    PrintSystemReason(name + ": cannot be cut back to its counted entries", errno);
  }
  if (WriteAt(file, &header, sizeof header, 0) != 0) {
    PrintSystemReason(name + ": its header cannot be written back", errno);
  }
}

}  // namespace

int ReportIncompatiblePixels() {
  ReportPrintf("[Tarvik] Incompatible number of pixels between the input and the output files");
  return 1;
}

int ReportNotOpened(const std::string& name) {
  ReportPrintf("[Tarvik] Impossible to open output file %s\n", name.c_str());
  return 1;
}

int ReportWriteFailure(const std::string& name, int error) {
  ReportPrintf("[Tarvik] Impossible to write output file %s\n", name.c_str());
  PrintSystemReason(name, error);
  return 1;
}

int CheckDailyFile(const std::string& name, const DailyFileHeader& header, std::int64_t size,
                   std::size_t pixels) {
  if (header.pixelCount < 0 || static_cast<std::size_t>(header.pixelCount) != pixels) {
    return ReportIncompatiblePixels();
  }
  const DailyFileState state = DailyStateOf(header, size);
  if (state.condition == DailyCondition::kDamaged) {
    ReportPrintf(
        "[Tarvik] Output file %s is damaged: its header counts more entries than it holds\n",
        name.c_str());
    return 1;
  }
  // One uncounted entry is what a run killed between an entry and its header leaves: the next
  // append takes its place. More than that, the header undercounts.
  if (BytesBeyondCount(state) > DailyEntrySize(header.pixelCount)) {
    ReportPrintf(
        "[Tarvik] Output file %s is damaged: it holds more entries than its header counts\n",
        name.c_str());
    return 1;
  }
  if (header.recordCount == std::numeric_limits<std::int32_t>::max()) {
    ReportPrintf("[Tarvik] Impossible to write output file %s\n", name.c_str());
    return 1;  // the count has no room for one more
  }
  return 0;
}

int AppendEntry(const std::string& name, const UpdateFile& file, const DailyFileHeader& header,
                std::int64_t size, const SpectrumRecord& record, std::span<const float> spectrum) {
  const std::int64_t end = DailyEntryOffset(header.pixelCount, header.recordCount);
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  const DailyFileHeader counted{header.recordCount + 1, header.pixelCount};
  if (WriteAt(file, &record, sizeof record, spectrum.data(), spectrum.size_bytes(), end) != 0 ||
      WriteAt(file, &counted, sizeof counted, 0) != 0 ||
      (size > end + entrySize && TruncateFile(file, end + entrySize) != 0)) {
    const int failed = ReportWriteFailure(name, errno);
    RestoreFile(name, file, end, header);
    return failed;
  }
  return 0;
}

}  // namespace brisel
