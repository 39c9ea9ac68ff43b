// The quality rule of Brisel seen from Python: the flags of one day's entries, the dark and
// offset levels of a day, the name of the day before's daily file and the table of the flags,
// all from the C++ rule itself, so that the xarray backend's quality_flag is the export's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inspect/quality/quality_flags.h"
#include "native.h"

namespace py = pybind11;

namespace brisel::python {

namespace {

using Spectra = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The entries of a day: `records` the bytes of n records one after the other, `spectra` an
// (n, pixels) array of their values.
std::vector<brisel::QualityEntry> DayOf(const py::bytes& records, const Spectra& spectra) {
  const std::string bytes = records;
  // The bytes must hold whole records, and the array one row per record. The dimension test comes
  // first because shape(0) raises an IndexError on an array without dimensions. Empty bytes with a
  // (0, pixels) array pass and give an empty day.
  if (bytes.size() % sizeof(SpectrumRecord) != 0 || spectra.ndim() != 2 ||
      static_cast<std::size_t>(spectra.shape(0)) != bytes.size() / sizeof(SpectrumRecord)) {
    throw py::value_error("records and spectra of a day do not match");
  }
  std::vector<brisel::QualityEntry> day(bytes.size() / sizeof(SpectrumRecord));
  const auto pixels = static_cast<std::size_t>(spectra.shape(1));
  for (std::size_t i = 0; i < day.size(); ++i) {
    SpectrumRecord record;
    // Copied out rather than cast in place, since nothing aligns the bytes of a string for a
    // SpectrumRecord.
    std::memcpy(&record, bytes.data() + i * sizeof record, sizeof record);
    // The c_style flag of Spectra makes each row contiguous, so a span of `pixels` values from (i,
    // 0) is exactly row i.
    day[i] = brisel::QualityEntryOf(record, std::span<const float>(spectra.data(i, 0), pixels));
  }
  return day;
}

// Starts from a default QualityLimits and overrides only the keys given. Values pass through
// str(), so the number 0.5 and the text "0.5" are read alike; a pair that SetQualityLimit refuses
// raises ValueError.
brisel::QualityLimits LimitsOf(const py::dict& given) {
  brisel::QualityLimits limits;
  for (const auto& [key, value] : given) {
    const std::string name = py::str(key);
    const std::string text = py::str(value);
    if (!brisel::SetQualityLimit(name, text, limits)) {
      throw py::value_error("quality limit " + name + "=" + text + " cannot be used");
    }
  }
  return limits;
}

using Levels = std::pair<std::optional<double>, std::optional<double>>;

// A level the day lacks becomes None. The returned pair has the form that Flags takes as
// `previous`, so one day's result can be handed on to the next day's call.
Levels DayLevels(const py::bytes& records, const Spectra& spectra) {
  const brisel::DayLevels levels = brisel::LevelsOf(DayOf(records, spectra));
  return {levels.dark, levels.offset};
}

py::array_t<std::int32_t> Flags(const py::bytes& records, const Spectra& spectra,
                                const std::optional<Levels>& previous, const py::dict& limits,
                                const std::optional<std::string>& sza, const std::string& utcOffset,
                                const std::optional<double>& stationLatitude,
                                const std::optional<double>& stationLongitude, bool stationAlways) {
  brisel::QualityReading reading;
  reading.placement.latitude = stationLatitude;
  reading.placement.longitudeEast = stationLongitude;
  // The station can replace every record's position only if the placement is Known(); otherwise
  // station_always has no effect.
  reading.placement.always = stationAlways && reading.placement.Known();
  // An empty text skips the parsing and leaves the offset that a new QualityReading has.
  if (!utcOffset.empty() && brisel::ParseUtcOffset(utcOffset, reading.utcOffset) != 0) {
    throw py::value_error("utc_offset '" + utcOffset + "' is not +HH:MM or -HH:MM");
  }
  // None gives kNone, exactly "west" gives kWest, and any other text gives kEast.
  reading.sense = !sza             ? brisel::LongitudeSense::kNone
                  : *sza == "west" ? brisel::LongitudeSense::kWest
                                   : brisel::LongitudeSense::kEast;
  // No previous day leaves this empty, which differs from a previous day whose two levels are both
  // None: that one still passes a DayLevels.
  std::optional<brisel::DayLevels> before;
  if (previous) {
    before = brisel::DayLevels{previous->first, previous->second};
  }
  const std::vector<std::uint32_t> masks =
      brisel::QualityFlagsOf(DayOf(records, spectra), before, LimitsOf(limits), reading);
  py::array_t<std::int32_t> result(static_cast<py::ssize_t>(masks.size()));
  for (std::size_t i = 0; i < masks.size(); ++i) {
    // The cast keeps the bit pattern, so masks compare bit for bit in Python; a mask with bit 31
    // set would show as a negative number.
    result.mutable_data()[i] = static_cast<std::int32_t>(masks[i]);
  }
  return result;
}

// Built anew from kQualityFlags at each call, so a caller may change its list without touching the
// rule's table.
py::list FlagTable() {
  py::list table;
  for (std::size_t i = 0; i < brisel::kQualityFlagCount; ++i) {
    const brisel::QualityFlag& flag = brisel::kQualityFlags[i];
    table.append(py::make_tuple(flag.mask, flag.name, flag.meaning));
  }
  return table;
}

}  // namespace

void BindQuality(py::module_& module) {
  module.doc() = "Brisel's quality rule: the flags of a day's entries, from the C++ rule";
  // `previous`, `limits` and `sza` have no defaults, so a caller must pass them even when None or
  // an empty dict is meant; only the station arguments may be left out.
  module.def("flags", &Flags, py::arg("records"), py::arg("spectra"), py::arg("previous"),
             py::arg("limits"), py::arg("sza"), py::arg("utc_offset"),
             py::arg("station_latitude") = py::none(), py::arg("station_longitude") = py::none(),
             py::arg("station_always") = false,
             "the int32 quality flags of each entry of one day; a record that holds no position "
             "(every record with station_always) is seen from the station's, when given");
  module.def("day_levels", &DayLevels, py::arg("records"), py::arg("spectra"),
             "the day's dark and offset levels (None where it has none)");
  module.def("previous_day_path", &brisel::PreviousDayPath, py::arg("path"),
             "the daily file of the day before, by the converter's naming; '' without a date");
  module.def("flag_table", &FlagTable, "(mask, name, meaning) of every flag, from bit 0 up");
  // Goes through LimitsOf as flags does, so a bad limit raises the same ValueError, and an empty
  // dict gives the text of the default limits.
  module.def(
      "limits_text",
      [](const py::dict& limits) { return brisel::QualityLimitsText(LimitsOf(limits)); },
      py::arg("limits"), "every limit as 'key=value, ...'");
}

}  // namespace brisel::python
