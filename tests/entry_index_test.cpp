#include "record/entry_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/update_file.h"
#include "record/entry_hash.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::EntryFingerprint;
using brisel::EntryIndex;
using brisel::FileIdentity;
using brisel::UpdateFile;
using testsupport::HeaderBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Entry `n` of a test file: a record and `pixels` values telling it apart, or, with
// `middle`, another entry that differs from entry n only in one value between the spectrum's
// ends (which the fingerprint does not take).
struct Entry {
  SpectrumRecord record{};
  std::vector<float> spectrum;
};

Entry Numbered(int n, int pixels, bool middle = false) {
  Entry entry;
  entry.record.scans = n;
  std::snprintf(entry.record.fileName, sizeof entry.record.fileName, "M%07d", n);
  entry.spectrum.resize(static_cast<std::size_t>(pixels));
  for (int i = 0; i < pixels; ++i) {
    entry.spectrum[static_cast<std::size_t>(i)] = static_cast<float>(n * 1000 + i);
  }
  if (middle) {
    entry.spectrum[static_cast<std::size_t>(pixels) / 2] += 0.5f;
  }
  return entry;
}

std::string BytesOf(const Entry& entry) {
  std::string bytes(reinterpret_cast<const char*>(&entry.record), sizeof entry.record);
  bytes.append(reinterpret_cast<const char*>(entry.spectrum.data()),
               entry.spectrum.size() * sizeof(float));
  return bytes;
}

std::uint64_t FingerprintOf(const Entry& entry) {
  return EntryFingerprint(std::as_bytes(std::span<const SpectrumRecord, 1>(&entry.record, 1)),
                          std::as_bytes(std::span<const float>(entry.spectrum)));
}

EntryIndex::Match Find(const EntryIndex& index, const UpdateFile& file, int pixels,
                       const Entry& entry) {
  EntryIndex::Match match = EntryIndex::Match::kNone;
  EXPECT_EQ(index.Find(file, pixels, FingerprintOf(entry), entry.record,
                       std::as_bytes(std::span<const float>(entry.spectrum)), match),
            0);
  return match;
}

TEST(EntryIndex, FindsEveryCountedEntryByItsBytesWhateverTheSpectrumsSize) {
  // The index reads only the ends of each spectrum from the file and the walk fingerprints the
  // whole spectrum in memory: both must agree for every size, about the ends' limit (two ends
  // of 64 bytes are 32 values) included. An entry equal to a counted one but for a value
  // between the ends has the same fingerprint and must not be found.
  for (const int pixels : {1, 4, 31, 32, 33, 100, 2048}) {
    SCOPED_TRACE(pixels);
    TempDir dir;
    const std::string path = dir / "daily.spe";
    constexpr int kEntries = 300;  // more than the table's first size
    std::string bytes = HeaderBytes(kEntries, pixels);
    for (int n = 0; n < kEntries; ++n) {
      bytes += BytesOf(Numbered(n, pixels));
    }
    WriteFile(path, bytes);
    UpdateFile file;
    ASSERT_EQ(brisel::OpenWithoutLock(path, file), brisel::UpdateOpen::kOpened);
    FileIdentity identity{};
    ASSERT_EQ(brisel::QueryIdentity(file, identity), 0);
    EntryIndex index;
    const DailyFileHeader header{kEntries, pixels};
    const auto length = static_cast<std::int64_t>(bytes.size());
    ASSERT_EQ(index.Build(file, identity, header, length), 0);
    EXPECT_TRUE(index.Describes(identity, kEntries, length));
    for (const int n : {0, 1, 150, kEntries - 1}) {
      EXPECT_EQ(Find(index, file, pixels, Numbered(n, pixels)), EntryIndex::Match::kBeforeRun) << n;
    }
    EXPECT_EQ(Find(index, file, pixels, Numbered(kEntries, pixels)), EntryIndex::Match::kNone);
    if (pixels > 32) {
      const Entry changed = Numbered(7, pixels, true);
      EXPECT_EQ(FingerprintOf(changed), FingerprintOf(Numbered(7, pixels)));
      EXPECT_EQ(Find(index, file, pixels, changed), EntryIndex::Match::kNone);
    }
  }
}

TEST(EntryIndex, AnEntryAddedByTheRunIsFoundAsTheRunsAndTheIndexOnlyDescribesTheFileItSaw) {
  TempDir dir;
  const std::string path = dir / "daily.spe";
  constexpr int kPixels = 8;
  const Entry before = Numbered(1, kPixels);
  const Entry added = Numbered(2, kPixels);
  WriteFile(path, HeaderBytes(1, kPixels) + BytesOf(before));
  UpdateFile file;
  ASSERT_EQ(brisel::OpenWithoutLock(path, file), brisel::UpdateOpen::kOpened);
  FileIdentity identity{};
  ASSERT_EQ(brisel::QueryIdentity(file, identity), 0);
  EntryIndex index;
  const std::int64_t oneEntry = 8 + testsupport::EntryBytes(kPixels);
  ASSERT_EQ(index.Build(file, identity, DailyFileHeader{1, kPixels}, oneEntry), 0);
  // The run appends an entry (as the writer does: the bytes first, then the index).
  WriteFile(path, HeaderBytes(2, kPixels) + BytesOf(before) + BytesOf(added));
  index.Add(FingerprintOf(added), 1, 2, oneEntry + testsupport::EntryBytes(kPixels));
  EXPECT_EQ(Find(index, file, kPixels, before), EntryIndex::Match::kBeforeRun);
  EXPECT_EQ(Find(index, file, kPixels, added), EntryIndex::Match::kThisRun);
  EXPECT_TRUE(index.Describes(identity, 2, oneEntry + testsupport::EntryBytes(kPixels)));
  // Another run appended meanwhile, or another file took the name: the index is built again.
  EXPECT_FALSE(index.Describes(identity, 3, oneEntry + 2 * testsupport::EntryBytes(kPixels)));
  EXPECT_FALSE(index.Describes(identity, 2, oneEntry + testsupport::EntryBytes(kPixels) + 1));
  FileIdentity other = identity;
  ++other.inode;
  EXPECT_FALSE(index.Describes(other, 2, oneEntry + testsupport::EntryBytes(kPixels)));
}

}  // namespace
