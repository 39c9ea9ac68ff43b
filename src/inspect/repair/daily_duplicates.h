// Entries of a daily file that are byte-for-byte equal to an earlier entry of the same file, as
// a conversion run twice over the same input leaves them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/update_file.h"
#include "record/daily_file.h"
#include "record/record.h"

namespace brisel {

// An entry equal to an earlier one.
struct DuplicateEntry {
  std::int64_t index;       // the entry, from 0
  std::int64_t firstIndex;  // the first entry it equals
};

// Whether an entry takes part, by its record; an empty function takes every entry.
using EntryFilter = std::function<bool(const SpectrumRecord&)>;

// Finds, among the state.completeEntries entries of the open daily file `file` (whose header
// must be usable) that `taken` takes, every entry equal to an earlier one of them, in file
// order. Entries are told apart by EntryHash and a match is confirmed by comparing the bytes.
// Prints nothing. Returns 0 and fills `duplicates`, or 1 when an entry cannot be read (errno
// then tells why, or is 0 when the file ended early).
[[nodiscard]] int FindDuplicates(const UpdateFile& file, const DailyFileState& state,
                                 std::vector<DuplicateEntry>& duplicates,
                                 const EntryFilter& taken = {});

}  // namespace brisel
