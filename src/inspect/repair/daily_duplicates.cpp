/*
 * Finds repeated entries in one pass in file order. Only the hash and index of first occurrences
 * are kept in memory; the bytes of a candidate are read from the file again to be compared. The
 * results have ascending indices, on which MoveKeptEntries relies when it steps through them
 * beside the entries.
 */
#include "inspect/repair/daily_duplicates.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <unordered_map>

#include "record/entry_hash.h"
#include "record/record.h"

namespace brisel {

namespace {

// The bytes of entry `index`, record then spectrum, into `bytes`. Returns 0, or 1 on a short read.
[[nodiscard]] int ReadEntryBytes(const UpdateFile& file, std::int32_t pixelCount,
                                 std::int64_t index, std::vector<std::byte>& bytes) {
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
  // A multimap, because different entries may share a hash and each must stay a candidate for
  // later ones.
  std::unordered_multimap<std::uint64_t, std::int64_t> firstByHash;
  std::vector<std::byte> entry;
  std::vector<std::byte> earlier;
  for (std::int64_t index = 0; index < state.completeEntries; ++index) {
    errno = 0;
    if (ReadEntryBytes(file, pixelCount, index, entry) != 0) {
      return 1;
    }
    const std::span<const std::byte> bytes(entry);
    // An entry not taken is passed over before it is hashed, so it can never serve as the first of
    // a match either.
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
    // Duplicates are not added: equal entries 0, 3 and 7 give {3, 0} and {7, 0}.
    if (!found) {
      firstByHash.emplace(hash, index);
    }
  }
  return 0;
}

}  // namespace brisel
