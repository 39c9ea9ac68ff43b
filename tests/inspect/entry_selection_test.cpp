/*
 * Checks which spectrum records a selection takes, by measurement type and by start time. Each
 * test fills an EntrySelection, turns a record into UTC times with TimesOf and passes both to
 * Selects. The times are optional: a range refuses a record without them, an empty selection still
 * takes it.
 */
#include "inspect/common/entry_selection.h"

#include <gtest/gtest.h>

#include "daily_fixture.h"

namespace brisel {
namespace {

using fixture::RecordAt;

// A text that fails to parse marks the test as failed but does not stop it; the caller then gets
// 0.
std::int64_t At(const char* text) {
  std::int64_t seconds = 0;
  EXPECT_EQ(ParseIsoDateTime(text, seconds), 0) << text;
  return seconds;
}

TEST(EntrySelection, TypesByNameRepeatedOrAsAList) {
  EntrySelection selection;
  EXPECT_EQ(AddMeasurementTypes("dark", selection), 0);
  // The second call adds to the first, so dark, offset and lamp are all selected.
  EXPECT_EQ(AddMeasurementTypes("offset,lamp", selection), 0);
  const SpectrumRecord base = RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 6, 0, 0, 6, 1, 0);
  const struct {
    std::int32_t type;
    bool taken;
  } cases[] = {{MEAS_SPECTRUM, false}, {MEAS_ZENITH, false}, {MEAS_DARK, true}, {MEAS_LAMP, true},
               {MEAS_OFFSET, true},    {9, false},           {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    SpectrumRecord record = base;
    record.measurementType = c.type;
    EXPECT_EQ(Selects(selection, record, TimesOf(record, UtcOffset())), c.taken);
  }
  // One bad item refuses the whole list: "dark,,lamp" adds neither of its two valid names. Case
  // matters, and an empty item counts as an error.
  for (const char* wrong : {"Dark", "darks", "dark,", ",dark", "dark,,lamp", ""}) {
    SCOPED_TRACE(wrong);
    EntrySelection unchanged;
    EXPECT_EQ(AddMeasurementTypes(wrong, unchanged), 1);
    EXPECT_EQ(unchanged.types, 0u);
  }
  EXPECT_TRUE(Selects(EntrySelection(), base, std::nullopt)) << "no selection takes everything";
}

TEST(EntrySelection, AHalfOpenRangeOfStartTimesInUtc) {
  EntrySelection day;
  day.from = At("2017-05-05");
  day.to = At("2017-05-06");
  const struct {
    const char* fault;
    SpectrumRecord record;
    const char* offset;
    bool taken;
  } cases[] = {
      {"at the range's start", RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 0, 0, 0, 0, 1, 0), "+00:00",
       true},
      {"a second before it", RecordAt(MEAS_SPECTRUM, {2017, 4, 5}, 23, 59, 59, 0, 1, 0), "+00:00",
       false},
      {"a second before its end", RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 23, 59, 59, 0, 5, 0),
       "+00:00", true},
      {"at its end", RecordAt(MEAS_SPECTRUM, {2017, 6, 5}, 0, 0, 0, 0, 1, 0), "+00:00", false},
      {"the 6th on a clock two hours ahead is the 5th in UTC",
       RecordAt(MEAS_SPECTRUM, {2017, 6, 5}, 1, 0, 0, 1, 1, 0), "+02:00", true},
      {"the 5th on a clock behind UTC is the 6th in UTC",
       RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 22, 0, 0, 22, 1, 0), "-03:00", false},
      {"no valid date-time", RecordAt(MEAS_SPECTRUM, {2017, 5, 13}, 6, 0, 0, 6, 1, 0), "+00:00",
       false},
  };
  // The offset is subtracted before comparing: 01:00 on the 6th at +02:00 is 23:00 UTC on the 5th,
  // inside the range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    UtcOffset offset;
    ASSERT_EQ(ParseUtcOffset(c.offset, offset), 0);
    EXPECT_EQ(Selects(day, c.record, TimesOf(c.record, offset)), c.taken);
  }
  // With no end set the range is open above, so 23:59:59 passes and 00:00 fails.
  EntrySelection from;
  from.from = At("2017-05-05T12:00");
  EXPECT_TRUE(Selects(from, cases[2].record, TimesOf(cases[2].record, UtcOffset())));
  EXPECT_FALSE(Selects(from, cases[0].record, TimesOf(cases[0].record, UtcOffset())));
  EXPECT_TRUE(from.Narrows());
  EXPECT_FALSE(EntrySelection().Narrows());
}

}  // namespace
}  // namespace brisel
