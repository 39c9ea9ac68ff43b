#include "record/entry_index.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "record/entry_hash.h"

namespace brisel {

namespace {

constexpr std::size_t kCompareChunk = std::size_t{1} << 16;

std::span<const std::byte> BytesOf(const SpectrumRecord& record) {
  return std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1));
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

}  // namespace

bool EntryIndex::Describes(const FileIdentity& identity, std::int32_t count,
                           std::int64_t length) const {
  return count_ >= 0 && identity_.SameFile(identity) && count_ == count && length_ == length;
}

int EntryIndex::Build(const UpdateFile& file, const FileIdentity& identity,
                      const DailyFileHeader& header, std::int64_t length) {
  if (!identity_.SameFile(identity)) {
    appendedByRun_.clear();
  }
  places_.clear();
  count_ = -1;
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  std::vector<std::byte> entry(static_cast<std::size_t>(entrySize));
  const std::span<const std::byte> bytes(entry);
  places_.reserve(static_cast<std::size_t>(header.recordCount));
  for (std::int64_t i = 0; i < header.recordCount; ++i) {
    errno = 0;
    if (ReadAt(file, entry.data(), entry.size(), DailyEntryOffset(header.pixelCount, i)) !=
        entrySize) {
      if (errno == 0) {
        errno = EIO;
      }
      places_.clear();
      return 1;
    }
    places_.emplace(EntryHash(bytes.first(RECORD_SIZE), bytes.subspan(RECORD_SIZE)), i);
  }
  identity_ = identity;
  count_ = header.recordCount;
  length_ = length;
  return 0;
}

int EntryIndex::Find(const UpdateFile& file, std::int32_t pixelCount, std::uint64_t hash,
                     const SpectrumRecord& record, std::span<const std::byte> spectrum,
                     Match& match) const {
  assert(count_ >= 0);
  match = Match::kNone;
  const auto [first, last] = places_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const int equal =
        EntryEqualsAt(file, DailyEntryOffset(pixelCount, it->second), record, spectrum);
    if (equal < 0) {
      if (errno == 0) {
        errno = EIO;
      }
      return 1;
    }
    if (equal > 0) {
      match = std::binary_search(appendedByRun_.begin(), appendedByRun_.end(), it->second)
                  ? Match::kThisRun
                  : Match::kBeforeRun;
      return 0;
    }
  }
  return 0;
}

void EntryIndex::Add(std::uint64_t hash, std::int64_t place, std::int32_t count,
                     std::int64_t length) {
  assert(count_ >= 0 && place == count_ && count == count_ + 1);
  places_.emplace(hash, place);
  appendedByRun_.push_back(place);
  count_ = count;
  length_ = length;
}

}  // namespace brisel
