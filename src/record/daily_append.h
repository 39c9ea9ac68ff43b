// One entry appended to a daily file that the caller holds open under its exclusive lock, and
// what may be appended where: the checks an append makes first and the order of its writes,
// so that a daily file never counts an entry it does not hold whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/update_file.h"
#include "record/daily_format.h"
#include "record/record.h"

namespace brisel {

// Prints "[Tarvik] Incompatible number of pixels between the input and the output files" (no
// line end). Returns 1.
[[nodiscard]] int ReportIncompatiblePixels();

// Prints "[Tarvik] Impossible to open output file %s\n" with `name`. Returns 1.
[[nodiscard]] int ReportNotOpened(const std::string& name);

// Prints "[Tarvik] Impossible to write output file %s\n" with `name`, then the system's reason
// for `error` on standard error. Returns 1.
[[nodiscard]] int ReportWriteFailure(const std::string& name, int error);

// Refuses, with its message, the daily file `name` whose header and length are `header` and
// `size` for an entry of `pixels` values: another pixel count (no line end), a header that
// counts entries the file does not hold or leaves more than one whole entry uncounted, or a
// count with no room for one more. Returns 0 when the append may go on, 1 after the message.
[[nodiscard]] int CheckDailyFile(const std::string& name, const DailyFileHeader& header,
                                 std::int64_t size, std::size_t pixels);

// Appends `record` and `spectrum` to the daily file `file` (named `name`, for messages) at the
// end of its counted entries, `header` and `size` being what the file holds now (checked by
// CheckDailyFile): the entry first, then the header that counts it, then the cut that drops
// any tail an interrupted append left. A reader that trusts the header never sees an entry
// that is not whole, and a run killed at any moment leaves at most this one entry uncounted.
// On a failure: the write message and the system's reason, the file put back to its old
// length and header (a part of that which fails is told on standard error too), and 1.
// Returns 0 on success.
[[nodiscard]] int AppendEntry(const std::string& name, const UpdateFile& file,
                              const DailyFileHeader& header, std::int64_t size,
                              const SpectrumRecord& record, std::span<const float> spectrum);

}  // namespace brisel
