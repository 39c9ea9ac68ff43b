// Entries of a daily file that are byte-for-byte equal to an earlier entry of the same file, as
// a conversion run twice over the same input leaves them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/update_file.h"
#include "record/daily_file.h"

// An entry equal to an earlier one.
struct DuplicateEntry {
  std::int64_t index;       // the entry, from 0
  std::int64_t firstIndex;  // the first entry it equals
};

// Finds, among the state.completeEntries entries of the open daily file `file` (whose header
// must be usable), every entry equal to an earlier one, in file order. Entries are told apart
// by EntryHash and a match is confirmed by comparing the bytes. Prints nothing. Returns 0 and
// fills `duplicates`, or 1 when an entry cannot be read.
int FindDuplicates(const brisel::UpdateFile& file, const brisel::DailyFileState& state,
                   std::vector<DuplicateEntry>& duplicates);
