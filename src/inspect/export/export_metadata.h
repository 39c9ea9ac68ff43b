// What an export says beyond the entries: the station and dataset metadata of --metadata FILE
// (key=value lines that become global attributes and the station's scalar coordinates), and
// the wavelength calibration of --wavelengths (a file of one wavelength a line, or polynomial
// coefficients in the pixel index).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspect/common/entry_selection.h"

namespace brisel {

// How an export uses a key of a metadata file.
enum class MetadataUse {
  kText,      // the global attribute of that name, the value as text
  kReplaces,  // the same, in place of the value the export writes without it
  kHistory,   // the history of the data before the export, the export's own line after it
  kComputed,  // the export's own, computed from what it exports: the file's value is not used
};

// One key of a metadata file that becomes a global attribute (the station's keys, station_name,
// latitude, longitude and altitude, are apart).
struct MetadataKey {
  const char* name;
  MetadataUse use;
  const char* computedFrom;  // of a kComputed key, for its warning; "" otherwise
};

// Every such key, the attributes of ACDD 1.3 among them, in the order the attributes are
// written (the kComputed ones where the export writes its own).
extern const MetadataKey kMetadataKeys[];
extern const std::size_t kMetadataKeyCount;

struct StationMetadata {
  std::vector<std::pair<std::string, std::string>> texts;  // key and value, in kMetadataKeys
                                                           // order (no kComputed key)
  std::optional<std::string> stationName;
  std::optional<double> latitude;   // degrees north, -90 to 90
  std::optional<double> longitude;  // degrees east, -180 to 360
  std::optional<double> altitude;   // metres above mean sea level

  // The value of the text key `key`, or nullptr.
  [[nodiscard]] const std::string* Text(std::string_view key) const;
};

// Reads the metadata file `path`: blank lines and lines whose first non-blank character is '#'
// or ';' skipped; every other line "key=value", key and value trimmed of blanks, keys ignoring
// the case of ASCII letters; values UTF-8 (other bytes read as Latin-1). A line without "=", an
// unknown key, an empty value, a value holding a NUL byte, a number that does not parse or is
// out of its range, a key the export computes itself (kComputed), and a key given again (the
// later value counts) each print a warning "Brisel_Inspect: <path>:<line>: ...\n" on standard
// error and are otherwise ignored. Returns 0, or 2 after one line on
// standard error when the file cannot be read.
[[nodiscard]] int LoadMetadata(const std::string& path, StationMetadata& metadata);

// `given` with the station's position of `metadata` for the solar angles (the reading of the
// modes that take --metadata). Returns 0, or 2 after a line on standard error when
// --position station has no station's position to take.
[[nodiscard]] int ReadingWithStation(const EntryReading& given, const StationMetadata& metadata,
                                     EntryReading& reading);

// Wavelengths of the pixels, in nm, and where they came from.
struct WavelengthCalibration {
  std::vector<double> values;  // one per pixel, from pixel 0
  std::string comment;         // the wavelength variable's comment
};

// Reads `argument` as --wavelengths takes it for a detector of `pixelCount` pixels: a
// comma-separated list of polynomial coefficients in the pixel index ("290.5,0.11") when it is
// one and names no path that exists; else the name of a file of one wavelength a line (blank
// lines and lines beginning with ';' or '#' skipped), so that a path (it has a "/", or does not
// parse as coefficients) or an existing name is never taken for coefficients, however its
// reading fails. Returns 0, or 2 after one line on standard error: a file that cannot be read
// (with the system's reason), a line that is not one number, a count that differs from
// `pixelCount`, or a wavelength that is not finite.
[[nodiscard]] int LoadWavelengths(const std::string& argument, std::int32_t pixelCount,
                                  WavelengthCalibration& calibration);

}  // namespace brisel
