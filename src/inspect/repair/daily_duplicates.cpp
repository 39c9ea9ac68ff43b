#include "inspect/repair/daily_duplicates.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <unordered_map>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/inspect_modes.h"
#include "record/entry_hash.h"
#include "record/record.h"

namespace brisel {

namespace {

// The bytes of entry `index`, record then spectrum, into `bytes`. Returns 0, or 1 on a short read.
int ReadEntryBytes(const UpdateFile& file, std::int32_t pixelCount, std::int64_t index,
                   std::vector<std::byte>& bytes) {
  const std::int64_t size = DailyEntrySize(pixelCount);
  bytes.resize(static_cast<std::size_t>(size));
  const std::int64_t offset = static_cast<std::int64_t>(DAILY_HEADER_SIZE) + index * size;
  return ReadAt(file, bytes.data(), bytes.size(), offset) == size ? 0 : 1;
}

}  // namespace

int FindDuplicates(const UpdateFile& file, const DailyFileState& state,
                   std::vector<DuplicateEntry>& duplicates, const EntryFilter& taken) {
  duplicates.clear();
  const std::int32_t pixelCount = state.header.pixelCount;
  std::unordered_multimap<std::uint64_t, std::int64_t> firstByHash;
  std::vector<std::byte> entry;
  std::vector<std::byte> earlier;
  for (std::int64_t index = 0; index < state.completeEntries; ++index) {
    errno = 0;
    if (ReadEntryBytes(file, pixelCount, index, entry) != 0) {
      return 1;
    }
    const std::span<const std::byte> bytes(entry);
    if (taken) {
      SpectrumRecord record{};
      std::memcpy(&record, entry.data(), sizeof record);
      if (!taken(record)) {
        continue;
      }
    }
    const std::uint64_t hash = EntryHash(bytes.first(RECORD_SIZE), bytes.subspan(RECORD_SIZE));
    bool found = false;
    const auto [begin, end] = firstByHash.equal_range(hash);
    for (auto candidate = begin; candidate != end && !found; ++candidate) {
      if (ReadEntryBytes(file, pixelCount, candidate->second, earlier) != 0) {
        return 1;
      }
      if (earlier == entry) {
        duplicates.push_back(DuplicateEntry{index, candidate->second});
        found = true;
      }
    }
    if (!found) {
      firstByHash.emplace(hash, index);
    }
  }
  return 0;
}

int RunDuplicates(const InspectOptions& options) {
  const EntryReading& reading = options.reading;
  bool unreadable = false;
  bool found = false;
  for (const std::string& path : options.paths) {
    std::vector<std::string> files;
    unreadable |= FindDailyFiles(path, files) != 0;
    for (const std::string& name : files) {
      OpenedInput input;
      if (OpenInput(name, reading.force, input) != 0) {
        unreadable = true;
        continue;
      }
      if (!input.notDaily.empty()) {
        Tell(name, NotDailyText(input.notDaily));
        unreadable = true;
        continue;
      }
      const EntryFilter selected = [&](const SpectrumRecord& record) {
        return Selects(reading.selection, record, TimesOf(record, reading.utcOffset));
      };
      std::vector<DuplicateEntry> duplicates;
      if (FindDuplicates(input.reader.file, input.reader.state, duplicates,
                         reading.selection.Narrows() ? selected : EntryFilter()) != 0) {
        Tell(name, "cannot read this file: " + ReasonText(errno, "the file ended early"));
        unreadable = true;
        continue;
      }
      std::string lines;
      for (const DuplicateEntry& duplicate : duplicates) {
        lines += name + ": entry " + std::to_string(duplicate.index) + " equals entry " +
                 std::to_string(duplicate.firstIndex) + "\n";
      }
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      found |= !duplicates.empty();
    }
  }
  if (unreadable) {
    return 2;
  }
  return found ? 1 : 0;
}

}  // namespace brisel
