/*
 * Turns type names into a bit mask and tests entries against that mask and a time range; BitOf
 * serves both sides, so a parsed name and a record's code meet in the same bit.
 */
#include "inspect/common/entry_selection.h"

#include "inspect/common/output_text.h"

namespace brisel {

namespace {

constexpr std::int32_t kTypes[] = {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET};

unsigned BitOf(std::int32_t code) {
  // A record's code comes from data and can be any number; shifting by a negative one or by 32 is
  // undefined, so such codes get no bit.
  return code >= 0 && code < 32 ? 1u << static_cast<unsigned>(code) : 0u;
}

}  // namespace

int AddMeasurementTypes(std::string_view text, EntrySelection& selection) {
  // Gathered apart from the selection, so "dark,foo" fails without leaving dark selected.
  unsigned types = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    unsigned bit = 0;
    for (const std::int32_t code : kTypes) {
      if (name == MeasurementTypeText(code)) {
        bit = BitOf(code);
      }
    }
    if (bit == 0) {
      return 1;
    }
    types |= bit;
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  selection.types |= types;
  return 0;
}

bool Selects(const EntrySelection& selection, const SpectrumRecord& record,
             const std::optional<EntryTimes>& times) {
  if (selection.types != 0 && (selection.types & BitOf(record.measurementType)) == 0) {
    return false;
  }
  if (!selection.from && !selection.to) {
    return true;
  }
  return times && (!selection.from || times->start >= *selection.from) &&
         (!selection.to || times->start < *selection.to);
}

}  // namespace brisel
