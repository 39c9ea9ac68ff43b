#include "record/daily_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/stop_signal.h"
#include "platform/system_reason.h"
#include "platform/update_file.h"
#include "record/daily_writer.h"
#include "record/entry_hash.h"
#include "zen/calendar.h"

using brisel::CloseUpdated;
using brisel::CreateWithContent;
using brisel::DailyCondition;
using brisel::DailyDay;
using brisel::DailyEntrySize;
using brisel::DailyFileName;
using brisel::DailyFileState;
using brisel::DailyStateOf;
using brisel::DayOfMeasurement;
using brisel::EntryHash;
using brisel::FileLength;
using brisel::MakeDirectory;
using brisel::OpenForReading;
using brisel::OpenForUpdate;
using brisel::PrintSystemReason;
using brisel::ReadAt;
using brisel::RemoveStaleTemporaries;
using brisel::StopSignal;
using brisel::TruncateFile;
using brisel::UpdateFile;
using brisel::UpdateOpen;
using brisel::WriteAt;
using brisel::YearDirectoryName;

namespace {

// printf into a string of whatever length the result needs.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) {
    return std::string();
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, args...);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// The header as the file holds it into `header`; a value that the file ends inside of reads as
// 0. Returns 1 on a read error (the values then 0 as well), else 0.
int ReadHeader(const UpdateFile& file, DailyFileHeader& header) {
  unsigned char bytes[DAILY_HEADER_SIZE] = {};
  const std::int64_t count = ReadAt(file, bytes, sizeof bytes, 0);
  header = DailyFileHeader{};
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
  return count < 0 ? 1 : 0;
}

int ReportIncompatiblePixels() {
  std::printf("[Tarvik] Incompatible number of pixels between the input and the output files");
  return 1;
}

// A daily file that exists but cannot be opened for update: the pixel test still comes first,
// on what can be read of its header, then the open failure.
int ReportNotUpdatable(const std::string& name, std::size_t detectorSize,
                       const std::string& reasonPath, int error) {
  UpdateFile file;
  if (OpenForReading(name, file) == 0) {
    DailyFileHeader header{};
    // A header that cannot be read says nothing of the pixels: the open failure is reported.
    if (ReadHeader(file, header) == 0 &&
        (static_cast<std::size_t>(header.pixelCount) != detectorSize || header.pixelCount < 0)) {
      return ReportIncompatiblePixels();
    }
  }
  std::printf("[Tarvik] Impossible to open output file %s\n", name.c_str());
  PrintSystemReason(reasonPath, error);
  return 1;
}

// Opens the daily file for update, creating it whole with its header (0 entries, the detector
// size) when it does not exist yet. A file that exists is never replaced.
UpdateOpen OpenOrCreate(const std::string& name, std::size_t detectorSize, UpdateFile& file) {
  UpdateOpen opened = OpenForUpdate(name, file);
  if (opened != UpdateOpen::kMissing) {
    return opened;
  }
  const DailyFileHeader fresh{0, static_cast<std::int32_t>(detectorSize)};
  // Losing a race to another run that creates the file first is fine: it is opened below.
  const int created = CreateWithContent(name, &fresh, sizeof fresh);
  const int createError = errno;
  opened = OpenForUpdate(name, file);
  if (opened == UpdateOpen::kMissing && created != 0) {
    errno = createError;  // why the file could not be made tells more than its absence
  }
  return opened;
}

// Puts the file back as it was before the append: its old length and its old header. Both
// results are left unchecked on purpose: this runs only after a write already failed and was
// reported, and whatever part of the restore fails, the header still counts only complete
// entries (an entry is written before the header that counts it); bytes left beyond them are
// dropped by the next append.
void RestoreFile(const UpdateFile& file, std::int64_t end, const DailyFileHeader& header) {
  [[maybe_unused]] const int cut = TruncateFile(file, end);
  [[maybe_unused]] const int restored = WriteAt(file, &header, sizeof header, 0);
}

int ReportWriteFailure(const std::string& name) {
  std::printf("[Tarvik] Impossible to write output file %s\n", name.c_str());
  return 1;
}

// The write failure message, then the system's reason for `error`.
int ReportWriteFailure(const std::string& name, int error) {
  ReportWriteFailure(name);
  PrintSystemReason(name, error);
  return 1;
}

// Appends at `end`, the end of the counted entries: entry first, then the header that counts
// it, then the cut that drops any tail an interrupted append left. A reader that trusts the
// header therefore never sees an entry that is not complete. The file stays open.
int AppendEntry(const std::string& name, const UpdateFile& file, const DailyFileHeader& header,
                std::int64_t end, std::int64_t size, const SpectrumRecord& record,
                std::span<const float> spectrum) {
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  const DailyFileHeader counted{header.recordCount + 1, header.pixelCount};
  if (WriteAt(file, &record, sizeof record, spectrum.data(), spectrum.size_bytes(), end) != 0 ||
      WriteAt(file, &counted, sizeof counted, 0) != 0 ||
      (size > end + entrySize && TruncateFile(file, end + entrySize) != 0)) {
    const int error = errno;
    RestoreFile(file, end, header);
    return ReportWriteFailure(name, error);
  }
  return 0;
}

constexpr std::size_t kCompareChunk = std::size_t{1} << 16;

std::span<const std::byte> BytesOf(const SpectrumRecord& record) {
  return std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1));
}

// Fills `kept.index` with the hash of every counted entry of the kept file. Returns 0 on
// success, 1 on a read error or an entry the file ends inside of (errno tells why).
int BuildIndex(KeptDailyFile& kept) {
  kept.index.clear();
  const std::int64_t entrySize = DailyEntrySize(kept.header.pixelCount);
  std::vector<std::byte> entry(static_cast<std::size_t>(entrySize));
  const std::span<const std::byte> bytes(entry);
  kept.index.reserve(static_cast<std::size_t>(kept.header.recordCount));
  for (std::int64_t i = 0; i < kept.header.recordCount; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + i * entrySize;
    errno = 0;
    if (ReadAt(kept.file, entry.data(), entry.size(), at) != entrySize) {
      if (errno == 0) {
        errno = EIO;
      }
      return 1;
    }
    kept.index.emplace(EntryHash(bytes.first(RECORD_SIZE), bytes.subspan(RECORD_SIZE)), i);
  }
  kept.indexed = true;
  return 0;
}

// 1 when the entry at `at` in the file holds exactly the bytes of `record` and `spectrum`, 0
// when it differs, -1 on a read error.
int EntryEqualsAt(const UpdateFile& file, std::int64_t at, const SpectrumRecord& record,
                  std::span<const std::byte> spectrum) {
  std::vector<std::byte> buffer(kCompareChunk);
  const std::span<const std::byte> parts[] = {BytesOf(record), spectrum};
  for (const std::span<const std::byte> part : parts) {
    for (std::size_t done = 0; done < part.size();) {
      const std::size_t size = std::min(kCompareChunk, part.size() - done);
      if (ReadAt(file, buffer.data(), size, at) != static_cast<std::int64_t>(size)) {
        return -1;
      }
      if (std::memcmp(buffer.data(), part.data() + done, size) != 0) {
        return 0;
      }
      done += size;
      at += static_cast<std::int64_t>(size);
    }
  }
  return 1;
}

// 1 when an entry equal to `record` and `spectrum` is counted in the kept file already, 0 when
// none is, -1 on a read error.
int FindCounted(const KeptDailyFile& kept, std::uint64_t hash, const SpectrumRecord& record,
                std::span<const std::byte> spectrum) {
  const std::int64_t entrySize = DailyEntrySize(kept.header.pixelCount);
  const auto [first, last] = kept.index.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const std::int64_t at = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + it->second * entrySize;
    const int equal = EntryEqualsAt(kept.file, at, record, spectrum);
    if (equal != 0) {
      return equal;
    }
  }
  return 0;
}

}  // namespace

brisel::DailyFileState brisel::DailyStateOf(const DailyFileHeader& header, std::int64_t length) {
  const std::int64_t headerBytes = static_cast<std::int64_t>(DAILY_HEADER_SIZE);
  DailyFileState state{};
  state.header = header;
  state.length = length;
  if (length < headerBytes || header.pixelCount < 0) {
    state.tailBytes = length < headerBytes ? 0 : length - headerBytes;
    state.condition = DailyCondition::kDamaged;
    return state;
  }
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  state.completeEntries = (length - headerBytes) / entrySize;
  state.tailBytes = (length - headerBytes) % entrySize;
  if (header.recordCount >= 0 && state.tailBytes == 0 &&
      state.completeEntries == header.recordCount) {
    state.condition = DailyCondition::kConsistent;
  } else if (header.recordCount < 0 || header.recordCount > state.completeEntries) {
    state.condition = DailyCondition::kDamaged;
  } else {
    state.condition = DailyCondition::kTail;
  }
  return state;
}

int ReadDailyState(const UpdateFile& file, DailyFileState& state) {
  std::int64_t length = 0;
  if (FileLength(file, length) != 0) {
    return 1;
  }
  DailyFileHeader header{};
  if (ReadHeader(file, header) != 0) {
    return 1;
  }
  state = DailyStateOf(header, length);
  return 0;
}

brisel::DailyDay brisel::DayOfMeasurement(const SpectrumRecord& record, float longitude) {
  // The calendar routine takes its arguments for update; copies keep the record read-only.
  SpectrumDate date = record.date;
  SpectrumTime startTime = record.startTime;
  SpectrumTime endTime = record.endTime;
  const double start = ZEN_SecondsFromDate(date, startTime, 0);
  const double end = ZEN_SecondsFromDate(date, endTime, 0);
  const double t = (start + end) * 0.5 + static_cast<double>(longitude) / 15.0 * 3600.0;
  const int dayOfYear = ZEN_DayOfYearFromSeconds(t);
  const int year = ZEN_YearFromSeconds(t);
  const int month = ZEN_FNCaljmon(year, dayOfYear);
  const int day = ZEN_FNCaljday(year, dayOfYear);
  return DailyDay{year, month, day};
}

std::string brisel::YearDirectoryName(const std::string& outputPath, int year) {
  return Format("%s/%d", outputPath.c_str(), year);
}

std::string brisel::DailyFileName(const ConverterConfig& config, const std::string& outputPath,
                                  const DailyDay& day) {
  return Format("%s/%d/%s_%d%02d%02d.%s", outputPath.c_str(), day.year, config.outputPrefix,
                day.year, day.month, day.day, config.outputExtension);
}

namespace {

// The append of WriteSpectrum to the daily file `name` of the measurement's `day`, with `kept`
// holding either nothing or that very file. Returns 0 or 1 as WriteSpectrum does for the
// entry itself.
int AppendToDay(const ConverterConfig& config, const SpectrumRecord& record,
                std::span<const float> spectrum, const std::string& outputPath, const DailyDay& day,
                std::string name, KeptDailyFile& kept) {
  const int dated = day.month == 0 || day.day == 0 ? 1 : 0;
  if (!kept.file.IsOpen()) {
    // An existing year directory is the normal case; a failed creation shows in the open below.
    const std::string year = YearDirectoryName(outputPath, day.year);
    const int madeError = MakeDirectory(year) != 0 ? errno : 0;
    const UpdateOpen opened = OpenOrCreate(name, spectrum.size(), kept.file);
    if (opened != UpdateOpen::kOpened) {
      const int error = errno;
      if (StopSignal() != 0) {
        return 0;  // the lock wait gave way to the stop: nothing written, nothing to tell
      }
      return ReportNotUpdatable(name, spectrum.size(), madeError != 0 ? year : name,
                                madeError != 0 ? madeError : error);
    }
    RemoveStaleTemporaries(name);
    kept.name = std::move(name);
    kept.index.clear();
    kept.indexed = false;
    const int headerRead = ReadHeader(kept.file, kept.header);
    if (headerRead != 0 || FileLength(kept.file, kept.size) != 0) {
      const int error = errno;
      kept.file = UpdateFile();
      return ReportWriteFailure(kept.name, error);
    }
  }
  // Held under its lock since it was opened, the file still has the header and size read then.
  const DailyFileHeader header = kept.header;
  if (header.pixelCount < 0 || static_cast<std::size_t>(header.pixelCount) != spectrum.size()) {
    kept.file = UpdateFile();
    return ReportIncompatiblePixels();
  }
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  const std::int64_t end = static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                           static_cast<std::int64_t>(header.recordCount) * entrySize;
  if (header.recordCount < 0 || (header.recordCount > 0 && kept.size < end)) {
    std::printf(
        "[Tarvik] Output file %s is damaged: its header counts more entries than it holds\n",
        kept.name.c_str());
    kept.file = UpdateFile();
    return 1;
  }
  if (kept.size > end + entrySize) {
    std::printf(
        "[Tarvik] Output file %s is damaged: it holds more entries than its header counts\n",
        kept.name.c_str());
    kept.file = UpdateFile();
    return 1;
  }
  if (header.recordCount == std::numeric_limits<std::int32_t>::max()) {
    kept.file = UpdateFile();
    return ReportWriteFailure(kept.name);  // the count has no room for one more
  }
  const std::span<const std::byte> spectrumBytes = std::as_bytes(spectrum);
  std::uint64_t hash = 0;
  if (config.skipConverted != 0) {
    if (!kept.indexed && BuildIndex(kept) != 0) {
      const int error = errno;
      kept.file = UpdateFile();
      return ReportWriteFailure(kept.name, error);
    }
    hash = EntryHash(BytesOf(record), spectrumBytes);
    const int found = FindCounted(kept, hash, record, spectrumBytes);
    if (found < 0) {
      const int error = errno != 0 ? errno : EIO;
      kept.file = UpdateFile();
      return ReportWriteFailure(kept.name, error);
    }
    if (found > 0) {
      kept.fate = EntryFate::kAlreadyThere;
      return dated;
    }
  }
  if (AppendEntry(kept.name, kept.file, header, end, kept.size, record, spectrum) != 0) {
    kept.file = UpdateFile();
    return 1;
  }
  if (kept.indexed) {
    kept.index.emplace(hash, header.recordCount);
  }
  kept.header.recordCount = header.recordCount + 1;
  kept.size = end + entrySize;
  kept.fate = EntryFate::kAppended;
  return dated;
}

}  // namespace

int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath,
                  KeptDailyFile& kept) {
  // A file kept open after an append ends exactly after the entries its header counts.
  assert(!kept.file.IsOpen() || kept.fate != EntryFate::kAppended ||
         kept.size == static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                          static_cast<std::int64_t>(kept.header.recordCount) *
                              DailyEntrySize(kept.header.pixelCount));
  kept.fate = EntryFate::kNotWritten;
  const DailyDay day = DayOfMeasurement(record, config.longitude);
  std::string name = DailyFileName(config, outputPath, day);
  int closed = 0;
  if (kept.file.IsOpen() && kept.name != name) {
    closed = CloseDailyFile(kept);
  }
  const int appended =
      AppendToDay(config, record, spectrum, outputPath, day, std::move(name), kept);
  return appended | closed;
}

int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath) {
  KeptDailyFile kept;
  const int written = WriteSpectrum(config, record, spectrum, outputPath, kept);
  return written | CloseDailyFile(kept);
}

int CloseDailyFile(KeptDailyFile& kept) {
  if (!kept.file.IsOpen()) {
    return 0;
  }
  if (CloseUpdated(kept.file) != 0) {
    return ReportWriteFailure(kept.name, errno);
  }
  return 0;
}
