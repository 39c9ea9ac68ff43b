// The daily files a mode of Brisel_Inspect reads: found under the paths given, opened under
// their shared locks with a stderr line that says why one cannot be used, their state in words,
// and which of their entries an export takes. Messages go to standard error as
// "Brisel_Inspect: <path>: <why>\n"; a reason is the system's where the failure happened, or
// one of this program's own, never a reason that does not belong to the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"

namespace brisel {

// The system's text for the errno value `error`, or `ownReason` when the failure left none.
[[nodiscard]] std::string ReasonText(int error, const char* ownReason);

// Adds to `files` the daily files named by `path`: the path itself when it is not a directory,
// else every regular file below it whose name neither begins with "." nor ends in ".bak" (the
// copies --repair keeps), directories walked in byte order of their entry names and files and
// subdirectories taken in that one order. Other kinds of entry (links that lead nowhere, FIFOs,
// devices) are passed over, and so is a link back into a directory being walked, and the file
// or directory below `path` whose identity is `leftOut` (the output a mode writes: a file, or
// the directory of a quicklook site). Prints
// "Brisel_Inspect: <path>: ...\n" on standard error for a path that does not exist, a
// directory that cannot be listed, and a path whose status cannot be had ("cannot examine this
// path: <reason>": a directory whose entries cannot be reached, a path longer than the system
// takes), and goes on with the rest. Returns 0 when every path could be examined, 1 otherwise.
[[nodiscard]] int FindDailyFiles(const std::string& path, std::vector<std::string>& files,
                                 const std::optional<DirectoryId>& leftOut = std::nullopt);

// A daily file open for reading under its shared lock.
struct OpenedInput {
  std::string path;      // as given or found
  DailyReader reader;    // open; its state read under the lock
  std::string notDaily;  // NotDailyReason of the file (with the `force` of the open); "" if daily
};

// Opens `path` as OpenDailyReader does and judges it (JudgeDailyFile). Prints one line on
// standard error and returns 1 when it cannot be opened or read: missing, its status not to be
// had, a directory, not a regular file, not readable, or its first record not readable. Returns 0
// otherwise, whatever the file's condition; a file that is not a daily file is open with its reason
// in `notDaily`.
[[nodiscard]] int OpenInput(const std::string& path, bool force, OpenedInput& input);

// Opens the one daily file `path` of a mode that reads named entries of one file (--spectrum,
// --plot, --overview), as OpenInput does, and refuses a file that is not a daily file (one
// line on standard error). Sets `partly` when only some of its entries are taken
// (ReportPartlyTaken said so). Returns 0, or 2 after a message.
[[nodiscard]] int OpenNamedFile(const std::string& path, bool force, OpenedInput& input,
                                bool& partly);

// Reads entry `index` of the file OpenNamedFile opened into `entry`. Prints one line on
// standard error and returns 2 when it is not one of the counted complete entries or cannot be
// read; returns 0 otherwise.
[[nodiscard]] int ReadNamedEntry(const OpenedInput& input, std::int64_t index, DailyEntry& entry);

// What the header and length say, in words: "consistent"; "damaged: ..." with the counts; or
// "tail of K bytes beyond the counted entries".
[[nodiscard]] std::string StateText(const DailyFileState& state);

// The entries an export takes from a file: those the header counts and the file holds whole.
[[nodiscard]] std::int64_t CountedCompleteEntries(const DailyFileState& state);

// The complete entries a file holds beyond those its header counts.
[[nodiscard]] std::int64_t UncountedCompleteEntries(const DailyFileState& state);

// For a daily file that is damaged or has a tail, prints on standard error "Brisel_Inspect:
// <path>: <StateText>; N entries taken: the counted entries it holds whole\n" and returns true;
// returns false, printing nothing, for a consistent file. With `beyondCount`, for the modes
// that also take the complete entries beyond the count (--csv and --json, which mark them),
// N counts those as well and the line ends "...whole and M beyond the count, marked as not
// counted" when there are M of them.
[[nodiscard]] bool ReportPartlyTaken(const std::string& path, const DailyFileState& state,
                                     bool beyondCount = false);

}  // namespace brisel
