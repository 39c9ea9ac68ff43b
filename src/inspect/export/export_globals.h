// What an export writes beside its entries: the global attributes (the conventions, the
// metadata file's texts, how the export was made, what it covers, where every input came from)
// and the variables of the pixel axis and of the station, each with its attributes, in the
// order they are written. One home for Brisel_Inspect --netcdf and the Python package's
// Dataset, which writes the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inspect/export/export_entries.h"
#include "inspect/export/export_metadata.h"

namespace brisel {

// A global attribute: text, or a double when `number` holds one.
struct GlobalAttribute {
  std::string name;
  std::string text;
  std::optional<double> number;
};

// How an export was made.
struct ExportMaking {
  std::string version;      // the product's version (product_version)
  std::string created;      // when, ISO 8601 in UTC (date_created)
  std::string commandLine;  // what made it: the history line after the time
  std::string utcOffset;    // the station clock's offset as given (record_clock_utc_offset)
};

// The global attributes of an export of `plan` (its coverage, bounds and sources), in the order
// they are written. The metadata's texts come in kMetadataKeys order (the export's own title
// and summary where it gives none); its values of kReplaces keys replace the export's own; its
// history comes before the export's line. Provenance has a line a source, "<path>: <length>
// bytes", with ", SHA-256 <digest>" where the source's digest was computed.
[[nodiscard]] std::vector<GlobalAttribute> GlobalAttributesOf(const StationMetadata& metadata,
                                                              const ExportPlan& plan,
                                                              const ExportMaking& making);

// A variable beside the entries: a scalar of the station or an axis along the pixels.
struct SideVariable {
  std::string name;
  std::vector<FieldAttribute> attributes;  // in the order they are written
};

// The station's scalar variables the metadata gives, in order: latitude, longitude, altitude
// (doubles) and station_name (a text).
[[nodiscard]] std::vector<SideVariable> StationVariablesOf(const StationMetadata& metadata);

// The variables along the pixels: pixel, and wavelength when there is a calibration.
[[nodiscard]] std::vector<SideVariable> PixelVariablesOf(const WavelengthCalibration* wavelengths);

}  // namespace brisel
