/*
 * Runs the duplicate search and the in-place changes over the paths of the command line, going on
 * to the next file when one fails. The search expands each path into daily files and only reads
 * them; the changes hand each path as given to the repair functions. Both fold the results of
 * single files into one exit status.
 */
#include "inspect/repair/repair_modes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/repair/daily_duplicates.h"
#include "inspect/repair/daily_repair.h"

namespace brisel {

int RunDuplicates(const InspectOptions& options) {
  const EntryReading& reading = options.reading;
  bool unreadable = false;
  bool found = false;
  for (const std::string& path : options.paths) {
    std::vector<std::string> files;
    // A search that fails marks the run, yet the names it did put into `files` are still examined.
    unreadable |= FindDailyFiles(path, files) != 0;
    for (const std::string& name : files) {
      OpenedInput input;
      if (OpenInput(name, reading.force, input) != 0) {
        unreadable = true;
        continue;
      }
      if (!input.notDaily.empty()) {
        Tell(name, NotDailyText(input.notDaily));
        unreadable = true;
        continue;
      }
      const EntryFilter selected = [&](const SpectrumRecord& record) {
        return Selects(reading.selection, record, TimesOf(record, reading.utcOffset));
      };
      std::vector<DuplicateEntry> duplicates;
      // Without a narrowing selection the filter is empty, so the lambda and its time conversion
      // never run.
      if (FindDuplicates(input.reader.file, input.reader.state, duplicates,
                         reading.selection.Narrows() ? selected : EntryFilter()) != 0) {
        Tell(name, "cannot read this file: " + ReasonText(errno, "the file ended early"));
        unreadable = true;
        continue;
      }
      std::string lines;
      for (const DuplicateEntry& duplicate : duplicates) {
        lines += name + ": entry " + std::to_string(duplicate.index) + " equals entry " +
                 std::to_string(duplicate.firstIndex) + "\n";
      }
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      found |= !duplicates.empty();
    }
  }
  // Tested before `found`: duplicates in one file and a failure in another give 2, with the
  // duplicate lines already printed.
  if (unreadable) {
    return 2;
  }
  return found ? 1 : 0;
}

int RunRepairs(const InspectOptions& options) {
  const bool repair = options.mode == InspectMode::kRepair;
  int status = 0;
  for (const std::string& path : options.paths) {
    int result = 0;
    if (QueryPath(path) == PathKind::kDirectory) {
      Tell(path, std::string("is a directory; ") + (repair ? "--repair" : "--remove-duplicates") +
                     " takes daily files");
      result = 2;
    } else if (repair) {
      result = RepairDailyFile(path, options.reading.force);
    } else {
      result = RemoveDuplicateEntries(path, options.reading.force);
    }
    // Results 0, 2, 1 give 2: a later, milder result never lowers the status.
    status = std::max(status, result);
  }
  return status;
}

}  // namespace brisel
