// The entries a reading mode takes: by measurement type (--type) and by a range of start times
// in UTC (--from, --to; a half-open range, so that one day's end is the next day's start).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "inspect/common/entry_time.h"
#include "record/record.h"

namespace brisel {

struct EntrySelection {
  unsigned types = 0;                // one bit per MEAS_ code (1 << code); 0: every type
  std::optional<std::int64_t> from;  // UTC seconds: start at or after
  std::optional<std::int64_t> to;    // UTC seconds: start before

  // True when anything is selected at all, so that entries can be left out.
  [[nodiscard]] bool Narrows() const { return types != 0 || from.has_value() || to.has_value(); }
};

// How a reading mode reads the entries of daily files.
struct EntryReading {
  bool force = false;                          // a first record that looks wrong is taken
  LongitudeSense sza = LongitudeSense::kNone;  // solar angles, and the sense of the longitudes
  UtcOffset utcOffset;                         // of the station clock
  EntrySelection selection;
  StationPlacement placement;  // the station's position, for the solar angles (--metadata,
                               // --position)
};

// Adds the measurement types named by `text` ("spectrum", "zenith", "dark", "lamp" or
// "offset", or several of them separated by commas) to `selection`. Returns 0, or 1 when a
// name is none of these (`selection` then unchanged).
[[nodiscard]] int AddMeasurementTypes(std::string_view text, EntrySelection& selection);

// True when the entry of `record`, with its UTC `times` (none when it has no valid date-time),
// is one that `selection` takes. An entry without times is taken only when no time range is
// given.
[[nodiscard]] bool Selects(const EntrySelection& selection, const SpectrumRecord& record,
                           const std::optional<EntryTimes>& times);

}  // namespace brisel
