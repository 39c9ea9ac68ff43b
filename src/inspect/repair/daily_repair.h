// Changes to a daily file in place: the repair of a file that is not consistent (its record
// count set to the entries it holds in full and any partial tail cut) and the removal of
// duplicate entries, each after the file's original bytes were kept in a backup beside it.
#pragma once

#include <string>

namespace brisel {

// Repairs the daily file `path` under its exclusive lock, so that no conversion appends to it
// meanwhile. A file that is not a daily file (NotDailyReason, with `force`) is refused and left
// as it is, with no backup. A consistent file is left as it is ("<path>: consistent, nothing to
// repair\n"). Otherwise the whole file is first copied to "<path>.bak" (which must not exist
// yet), then the header's recordCount is set to the number of complete entries and the file cut
// after the last of them; standard output then says what was done. Failures print one message
// "Brisel_Inspect: <path>: ...\n" on standard error. Returns 0 when the file is consistent
// (repaired or already so); 1 when the repair was refused (not a daily file, a backup that
// exists) or failed, the file then as it was; 2 when the file cannot be opened for update or
// read.
[[nodiscard]] int RepairDailyFile(const std::string& path, bool force);

// Removes from the daily file `path`, under its exclusive lock, every entry that is
// byte-for-byte equal to an earlier one, keeping the first copy of each in order. Refused (status
// 1, file untouched, no backup) for a file that is not a daily file or not consistent. A file
// without duplicates is left as it is ("<path>: no duplicate entries, nothing to remove\n").
// Otherwise the file is copied to "<path>.bak" as RepairDailyFile does, the kept entries moved
// together, the count set and the rest cut; standard output says what was done. Returns 0 when
// done or nothing was to be done, 1 when refused or failed (after the backup, the original is
// in "<path>.bak"), 2 when the file cannot be opened for update or read.
[[nodiscard]] int RemoveDuplicateEntries(const std::string& path, bool force);

}  // namespace brisel
