// The daily-file format: an 8-byte header (entry count, pixel count), then entries of record and
// spectrum back to back, in the order they were appended; nothing after them. The one rule for
// what a header and a length say about a file, which the writer, the reader and the inspector
// all apply.
#pragma once

#include <brisel/record/record.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct DailyFileHeader {     // the first 8 bytes of a daily file
  std::int32_t recordCount;  // entries in the file
  std::int32_t pixelCount;   // 4-byte spectrum values in every entry
};
inline constexpr std::size_t DAILY_HEADER_SIZE = 8;
static_assert(sizeof(DailyFileHeader) == DAILY_HEADER_SIZE);
static_assert(offsetof(DailyFileHeader, recordCount) == 0);
static_assert(offsetof(DailyFileHeader, pixelCount) == 4);
static_assert(std::is_trivially_copyable_v<DailyFileHeader>);

namespace brisel {

// True for every pixel count a daily file can have: the converter creates a file with its
// detector size, which may be any positive int32.
[[nodiscard]] constexpr bool IsDailyPixelCount(std::int32_t pixelCount) { return pixelCount >= 1; }

// Bytes of one entry (record and spectrum) in a file of `pixelCount` values per spectrum.
[[nodiscard]] constexpr std::int64_t DailyEntrySize(std::int32_t pixelCount) {
  return static_cast<std::int64_t>(RECORD_SIZE) + 4 * static_cast<std::int64_t>(pixelCount);
}

// Where entry `index` (counting from 0) begins in a file of `pixelCount` values per spectrum.
[[nodiscard]] constexpr std::int64_t DailyEntryOffset(std::int32_t pixelCount, std::int64_t index) {
  return static_cast<std::int64_t>(DAILY_HEADER_SIZE) + index * DailyEntrySize(pixelCount);
}

// The three conditions a daily file can be in.
enum class DailyCondition {
  kConsistent,  // exactly the counted entries: 8 + recordCount x (1264 + 4 x pixelCount) bytes
  kDamaged,     // fewer complete entries than counted, or a header that cannot be used
  kTail,        // every counted entry, then bytes that no count covers
};

// What the length of a daily file says about its entries.
struct DailyFileState {
  DailyFileHeader header;        // as read; a value the file ends inside of reads as 0
  std::int64_t length;           // bytes in the file
  std::int64_t completeEntries;  // whole entries after the header, as far as the length goes
  std::int64_t tailBytes;        // bytes after the last whole entry
  DailyCondition condition;      // what header and length say together
};

// The one rule for the state of a daily file: what a header and a length say about the
// entries, complete entries and tail bytes as far as the length goes, and the condition. A
// header value the file ends inside of must be passed as 0. Prints nothing.
[[nodiscard]] DailyFileState DailyStateOf(const DailyFileHeader& header, std::int64_t length);

// Bytes beyond the end of the counted entries, for a file in the kTail condition; 0 otherwise.
[[nodiscard]] std::int64_t BytesBeyondCount(const DailyFileState& state);

// True when the header is usable for locating entries: the file holds the whole header and
// its pixel count is not negative.
[[nodiscard]] bool HasUsableHeader(const DailyFileState& state);

}  // namespace brisel
