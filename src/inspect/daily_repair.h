// Repair of a daily file that is not consistent: its record count set to the entries it holds
// in full and any partial tail cut, after its original bytes were kept in a backup beside it.
#pragma once

#include <string>

// Repairs the daily file `path` under its exclusive lock, so that no conversion appends to it
// meanwhile. A consistent file is left as it is ("<path>: consistent, nothing to repair\n").
// Otherwise the whole file is first copied to "<path>.bak" (which must not exist yet), then the
// header's recordCount is set to the number of complete entries and the file cut after the last
// of them; standard output then says what was done. Failures print one message
// "Brisel_Inspect: <path>: ...\n" on standard error. Returns 0 when the file is consistent
// (repaired or already so); 1 when the repair was refused (a header without a usable pixel
// count, a backup that exists) or failed, the file then as it was; 2 when the file cannot be
// opened for update or read.
int RepairDailyFile(const std::string& path);
