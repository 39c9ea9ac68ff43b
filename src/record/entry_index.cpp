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

void EntryIndex::Insert(std::uint64_t hash, std::int64_t place) {
  if (2 * (used_ + 1) > table_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * table_.size()), Slot{0, -1});
    old.swap(table_);
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.place >= 0) {
        Insert(slot.hash, slot.place);
      }
    }
  }
  const std::size_t mask = table_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (table_[at].place >= 0) {
    at = (at + 1) & mask;
  }
  table_[at] = Slot{hash, place};
  ++used_;
}

int EntryIndex::Build(const UpdateFile& file, const FileIdentity& identity,
                      const DailyFileHeader& header, std::int64_t length) {
  if (!identity_.SameFile(identity)) {
    appendedByRun_.clear();
  }
  table_.clear();
  used_ = 0;
  count_ = -1;
  // Only what the fingerprint takes is read: the record with the spectrum's first bytes, and
  // its last bytes.
  const std::size_t spectrumSize = 4 * static_cast<std::size_t>(header.pixelCount);
  const std::size_t ends = std::min(spectrumSize, ENTRY_FINGERPRINT_ENDS);
  const std::size_t lastAt = spectrumSize - ends;
  std::vector<std::byte> head(RECORD_SIZE + (spectrumSize <= 2 * ENTRY_FINGERPRINT_ENDS
                                                 ? spectrumSize
                                                 : ENTRY_FINGERPRINT_ENDS));
  std::vector<std::byte> tail(ends);
  for (std::int64_t i = 0; i < header.recordCount; ++i) {
    const std::int64_t at = DailyEntryOffset(header.pixelCount, i);
    errno = 0;
    if (ReadAt(file, head.data(), head.size(), at) != static_cast<std::int64_t>(head.size()) ||
        ReadAt(file, tail.data(), tail.size(),
               at + static_cast<std::int64_t>(RECORD_SIZE + lastAt)) !=
            static_cast<std::int64_t>(tail.size())) {
      if (errno == 0) {
        errno = EIO;
      }
      table_.clear();
      used_ = 0;
      return 1;
    }
    const std::span<const std::byte> bytes(head);
    const std::span<const std::byte> first = bytes.subspan(RECORD_SIZE);
    Insert(EntryFingerprint(bytes.first(RECORD_SIZE), first,
                            spectrumSize <= 2 * ENTRY_FINGERPRINT_ENDS ? first : std::span(tail),
                            spectrumSize),
           i);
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
  if (table_.empty()) {
    return 0;
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask; table_[at].place >= 0;
       at = (at + 1) & mask) {
    if (table_[at].hash != hash) {
      continue;
    }
    const std::int64_t place = table_[at].place;
    const int equal = EntryEqualsAt(file, DailyEntryOffset(pixelCount, place), record, spectrum);
    if (equal < 0) {
      if (errno == 0) {
        errno = EIO;
      }
      return 1;
    }
    if (equal > 0) {
      match = std::binary_search(appendedByRun_.begin(), appendedByRun_.end(), place)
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
  Insert(hash, place);
  appendedByRun_.push_back(place);
  count_ = count;
  length_ = length;
}

}  // namespace brisel
