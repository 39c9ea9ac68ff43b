// The entries a daily file counts, found by their EntryFingerprint: an entry equal to one
// already counted is found without reading the file (a match is confirmed against the file's
// bytes). An index outlives the file's closing; it describes the file again only if the file,
// opened again, is the same one with the same count and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/update_file.h"
#include "record/daily_format.h"
#include "record/record.h"

namespace brisel {

class EntryIndex {
 public:
  // Who counted an equal entry.
  enum class Match {
    kNone,       // no equal entry is counted
    kBeforeRun,  // one the file counted before this run appended to it
    kThisRun,    // one this run appended (a byte-identical measurement read earlier)
  };

  // True when the index is complete for `file` as it is now: the same file (`identity`) with
  // `count` entries and `length` bytes, as the index last saw it.
  [[nodiscard]] bool Describes(const FileIdentity& identity, std::int32_t count,
                               std::int64_t length) const;

  // Indexes every counted entry of the open `file` (`header` and `length` as read under its
  // lock), reading them all. Entries this run appended to the same file stay known as such.
  // Returns 0 on success, 1 on a read error or an entry the file ends inside of (errno tells
  // why; the index is then empty and describes nothing).
  [[nodiscard]] int Build(const UpdateFile& file, const FileIdentity& identity,
                          const DailyFileHeader& header, std::int64_t length);

  // Looks for a counted entry of the open `file` (of `pixelCount` values an entry) equal to
  // `record` and `spectrum`, of fingerprint `hash`. Returns 0 with `match` filled, 1 on a read
  // error.
  [[nodiscard]] int Find(const UpdateFile& file, std::int32_t pixelCount, std::uint64_t hash,
                         const SpectrumRecord& record, std::span<const std::byte> spectrum,
                         Match& match) const;

  // Describes nothing any more, so that the next use builds it again.
  void Forget() { count_ = -1; }

  // Takes in the entry this run just appended at `place` (counting from 0), the file now
  // holding `count` entries in `length` bytes.
  void Add(std::uint64_t hash, std::int64_t place, std::int32_t count, std::int64_t length);

 private:
  void Insert(std::uint64_t hash, std::int64_t place);

  // Fingerprint and place of every indexed entry, by open addressing: a power-of-two table, at
  // most half full, an empty slot's place -1; equal fingerprints lie along one probe sequence.
  struct Slot {
    std::uint64_t hash;
    std::int64_t place;
  };
  std::vector<Slot> table_;
  std::size_t used_ = 0;
  std::vector<std::int64_t> appendedByRun_;  // places, rising
  FileIdentity identity_{};
  std::int32_t count_ = -1;  // -1: describes nothing
  std::int64_t length_ = -1;
};

}  // namespace brisel
