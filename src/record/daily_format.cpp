#include "record/daily_format.h"

namespace brisel {

namespace {

constexpr std::int64_t kHeaderBytes = static_cast<std::int64_t>(DAILY_HEADER_SIZE);

}  // namespace

DailyFileState DailyStateOf(const DailyFileHeader& header, std::int64_t length) {
  DailyFileState state{};
  state.header = header;
  state.length = length;
  if (length < kHeaderBytes || header.pixelCount < 0) {
    state.tailBytes = length < kHeaderBytes ? 0 : length - kHeaderBytes;
    state.condition = DailyCondition::kDamaged;
    return state;
  }
  const std::int64_t entrySize = DailyEntrySize(header.pixelCount);
  state.completeEntries = (length - kHeaderBytes) / entrySize;
  state.tailBytes = (length - kHeaderBytes) % entrySize;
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

std::int64_t BytesBeyondCount(const DailyFileState& state) {
  if (state.condition != DailyCondition::kTail) {
    return 0;
  }
  return state.length - DailyEntryOffset(state.header.pixelCount, state.header.recordCount);
}

bool HasUsableHeader(const DailyFileState& state) {
  return state.length >= kHeaderBytes && state.header.pixelCount >= 0;
}

}  // namespace brisel
