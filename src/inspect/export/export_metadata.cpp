/*
 * Reads what the operator gives beside the daily files: a metadata file of "key = value" lines,
 * and wavelengths as a file or as polynomial coefficients. LoadMetadata hands each line to a
 * MetadataReader, which matches its key against the tables below and stores the value in a
 * StationMetadata. A bad metadata line costs a warning and is skipped, whereas a bad wavelength
 * fails the whole of LoadWavelengths. ReadingWithStation comes after LoadMetadata, since it copies
 * the station's position from the result. Problems are told to the operator where they are found,
 * and the caller gets 0 or 2.
 */
#include "inspect/export/export_metadata.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"
#include "inspect/common/small_text_file.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/update_file.h"

namespace brisel {

// The order here is the order of the attributes in the export, and the spelling here is the one
// written, whatever the case in the file. The third text is used only for kComputed keys, where it
// completes the warning "is computed by the export from ...". The station's name and its three
// numbers are not in this table, because they become variables; MetadataReader matches them
// separately.
const MetadataKey kMetadataKeys[] = {
    {"title", MetadataUse::kText, ""},
    {"summary", MetadataUse::kText, ""},
    {"keywords", MetadataUse::kText, ""},
    {"institution", MetadataUse::kText, ""},
    {"creator_name", MetadataUse::kText, ""},
    {"creator_email", MetadataUse::kText, ""},
    {"creator_url", MetadataUse::kText, ""},
    {"project", MetadataUse::kText, ""},
    {"license", MetadataUse::kText, ""},
    {"references", MetadataUse::kText, ""},
    {"acknowledgement", MetadataUse::kText, ""},
    {"naming_authority", MetadataUse::kText, ""},
    {"id", MetadataUse::kText, ""},
    {"platform", MetadataUse::kText, ""},
    {"instrument", MetadataUse::kText, ""},
    {"instrument_number", MetadataUse::kText, ""},
    {"comment", MetadataUse::kText, ""},
    {"keywords_vocabulary", MetadataUse::kText, ""},
    {"creator_type", MetadataUse::kText, ""},
    {"creator_institution", MetadataUse::kText, ""},
    {"publisher_name", MetadataUse::kText, ""},
    {"publisher_email", MetadataUse::kText, ""},
    {"publisher_url", MetadataUse::kText, ""},
    {"publisher_type", MetadataUse::kText, ""},
    {"publisher_institution", MetadataUse::kText, ""},
    {"contributor_name", MetadataUse::kText, ""},
    {"contributor_role", MetadataUse::kText, ""},
    {"program", MetadataUse::kText, ""},
    {"platform_vocabulary", MetadataUse::kText, ""},
    {"instrument_vocabulary", MetadataUse::kText, ""},
    {"metadata_link", MetadataUse::kText, ""},
    {"date_modified", MetadataUse::kText, ""},
    {"date_issued", MetadataUse::kText, ""},
    {"date_metadata_modified", MetadataUse::kText, ""},
    {"geospatial_bounds", MetadataUse::kText, ""},
    {"geospatial_bounds_crs", MetadataUse::kText, ""},
    {"geospatial_bounds_vertical_crs", MetadataUse::kText, ""},
    {"geospatial_lat_resolution", MetadataUse::kText, ""},
    {"geospatial_lon_resolution", MetadataUse::kText, ""},
    {"geospatial_vertical_resolution", MetadataUse::kText, ""},
    {"time_coverage_resolution", MetadataUse::kText, ""},
    {"cdm_data_type", MetadataUse::kReplaces, ""},
    {"source", MetadataUse::kReplaces, ""},
    {"product_version", MetadataUse::kReplaces, ""},
    {"processing_level", MetadataUse::kReplaces, ""},
    {"standard_name_vocabulary", MetadataUse::kReplaces, ""},
    {"history", MetadataUse::kHistory, ""},
    {"Conventions", MetadataUse::kComputed, "the conventions the export follows"},
    {"date_created", MetadataUse::kComputed, "the time of the export"},
    {"time_coverage_start", MetadataUse::kComputed, "the entries' times"},
    {"time_coverage_end", MetadataUse::kComputed, "the entries' times"},
    {"time_coverage_duration", MetadataUse::kComputed, "the entries' times"},
    {"geospatial_lat_min", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_lat_max", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_lat_units", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_lon_min", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_lon_max", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_lon_units", MetadataUse::kComputed, "the entries' positions"},
    {"geospatial_vertical_min", MetadataUse::kComputed, "altitude"},
    {"geospatial_vertical_max", MetadataUse::kComputed, "altitude"},
    {"geospatial_vertical_units", MetadataUse::kComputed, "altitude"},
    {"geospatial_vertical_positive", MetadataUse::kComputed, "altitude"},
};
const std::size_t kMetadataKeyCount = std::size(kMetadataKeys);

namespace {

// A number the metadata file may give, with inclusive limits. The pointer to member says which
// field of StationMetadata receives it, so that SetNumber serves all the rows.
struct NumberKey {
  const char* name;
  double low;
  double high;
  const char* what;  // for the warning
  std::optional<double> StationMetadata::*field;
};

// The longitude range admits both common senses: -10 and 350 are each accepted and stored as
// given, not converted. The infinite limits of the altitude mean that the range test turns no
// number away.
const NumberKey kNumberKeys[] = {
    {"latitude", -90, 90, "a number of degrees north from -90 to 90", &StationMetadata::latitude},
    {"longitude", -180, 360, "a number of degrees east from -180 to 360",
     &StationMetadata::longitude},
    {"altitude", -HUGE_VAL, HUGE_VAL, "a number of metres above mean sea level",
     &StationMetadata::altitude},
};

// Stores the lines of one metadata file straight into the caller's StationMetadata. It keeps
// references to the path and the metadata, so both must outlive it. When a key is given twice, the
// later valid value wins, with a warning.
class MetadataReader {
 public:
  MetadataReader(const std::string& path, StationMetadata& metadata)
      : path_(path), metadata_(metadata) {}

  void Line(int number, std::string_view line) {
    // Set before anything else, because Warn puts this number in its message.
    number_ = number;
    if (IsCommentOrBlank(line)) {
      return;
    }
    // The split is at the first "=", so a value may hold more of them: "references = a=b" gives
    // the key "references" and the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Warn("line without \"=\" ignored");
    }
    const std::string key(TrimBlanks(line.substr(0, equals)));
    const std::string value = Utf8Text(TrimBlanks(line.substr(equals + 1)));
    if (key.empty()) {
      return Warn("line ignored: no key before \"=\"");
    }
    // An empty value does not clear the key: a value from an earlier line stays.
    if (value.empty()) {
      return Warn("\"" + key + "\" has an empty value; ignored");
    }
    // A text attribute's readers end it at a NUL: what follows would be lost unseen.
    if (value.find('\0') != std::string::npos) {
      return Warn("\"" + key + "\" value holds a NUL byte; ignored");
    }
    // Case is ignored here, but SetText gets the table's spelling: "Title" is stored as "title",
    // which the exact comparison in StationMetadata::Text needs in order to find it.
    for (const MetadataKey& known : kMetadataKeys) {
      if (EqualsIgnoringCase(key, known.name)) {
        return known.use == MetadataUse::kComputed
                   ? Warn("\"" + key + "\" is computed by the export from " + known.computedFrom +
                          "; the file's value is not used")
                   : SetText(known.name, value);
      }
    }
    if (EqualsIgnoringCase(key, "station_name")) {
      WarnIfGiven(metadata_.stationName.has_value(), "station_name");
      metadata_.stationName = value;
      return;
    }
    for (const NumberKey& number : kNumberKeys) {
      if (EqualsIgnoringCase(key, number.name)) {
        return SetNumber(number, value);
      }
    }
    Warn("unknown key \"" + key + "\" ignored");
  }

 private:
  void Warn(const std::string& text) const { Tell(path_ + ":" + std::to_string(number_), text); }

  // Must be called before the new value is stored, while the field still shows whether an earlier
  // line gave one.
  void WarnIfGiven(bool given, const char* key) const {
    if (given) {
      Warn(std::string("\"") + key + "\" given again: the earlier value is replaced");
    }
  }

  // Replaces the text in place, so that a key has at most one pair in the list.
  // StationMetadata::Text returns the first match, and a second pair would never be seen.
  void SetText(const char* key, const std::string& value) {
    for (auto& [name, text] : metadata_.texts) {
      if (name == key) {
        WarnIfGiven(true, key);
        text = value;
        return;
      }
    }
    metadata_.texts.emplace_back(key, value);
  }

  void SetNumber(const NumberKey& key, const std::string& value) {
    double number = 0;
    // A refused value leaves the field as it was: after "latitude = 45", a line "latitude = 91" is
    // warned about and 45 stays.
    if (!ParseWholeNumber(value, number) || number < key.low || number > key.high) {
      return Warn("\"" + std::string(key.name) + "\" value \"" + value + "\" is not " + key.what +
                  "; ignored");
    }
    std::optional<double>& field = metadata_.*key.field;
    WarnIfGiven(field.has_value(), key.name);
    field = number;
  }

  const std::string& path_;
  StationMetadata& metadata_;
  int number_ = 0;
};

// Polynomial coefficients "c0,c1,...", all of them numbers.
[[nodiscard]] bool ParseCoefficients(std::string_view text, std::vector<double>& coefficients) {
  // Each turn parses the text up to the next comma, or the whole rest when there is none:
  // "400,0.5" gives 400, then 0.5, and ends. On failure the coefficients parsed so far remain in
  // the vector, so the caller must not use them.
  while (true) {
    const std::size_t comma = text.find(',');
    double value = 0;
    if (!ParseWholeNumber(text.substr(0, comma), value)) {
      return false;
    }
    coefficients.push_back(value);
    if (comma == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(comma + 1);
  }
}

// Returns the failure code, so that a caller can report and fail in one statement.
[[nodiscard]] int BadWavelengths(const std::string& text) {
  Tell("--wavelengths", text);
  return 2;
}

// True only when the system says no entry of that name exists; a status that cannot be had for
// another reason (no search permission) may hide a file, which is then read and refused.
bool NamesNothing(const std::string& name) {
  // errno is read directly after the failed query; another call in between could change it.
  // ENOTDIR counts too: a part of the path that should be a directory is not one, so nothing can
  // exist under that name.
  EntryStatus status{};
  return QueryEntry(name, status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// `coefficientsToo`: the name could also have been meant as coefficients, which is said when no
// file of that name can be seen.
[[nodiscard]] int WavelengthsFromFile(const std::string& path, bool coefficientsToo,
                                      WavelengthCalibration& calibration) {
  std::string text;
  std::string reason;
  if (ReadSmallTextFile(path, text, reason) != 0) {
    // The hint about coefficients is added only when it can help: the argument has no slash and no
    // file of that name exists. A file that exists but cannot be read gets the plain reason.
    const bool unseen = coefficientsToo && NamesNothing(path);
    return BadWavelengths(path + ": cannot read this file: " + reason +
                          (unseen ? "; nor is it polynomial coefficients \"c0,c1,...\"" : ""));
  }
  // The number of the first bad line, with 0 for none. The callback has no way to end the walk, so
  // once this is set it passes over the remaining lines.
  int bad = 0;
  ForEachTextLine(text, [&](int number, std::string_view line) {
    double value = 0;
    if (bad != 0 || IsCommentOrBlank(line)) {
      return;
    }
    if (!ParseWholeNumber(line, value)) {
      bad = number;
      return;
    }
    calibration.values.push_back(value);
  });
  if (bad != 0) {
    return BadWavelengths(path + ":" + std::to_string(bad) +
                          ": not one wavelength in nm (a file holds one number a line)");
  }
  // Becomes the comment attribute of the wavelength variable. The number of values is not checked
  // here; LoadWavelengths does that for both forms of input.
  calibration.comment = "from the calibration file " + path;
  return 0;
}

}  // namespace

// Keys are compared exactly, in the spelling of kMetadataKeys. The pointer leads into `texts` and
// must not be used after that list changes; nullptr means the file did not give the key.
const std::string* StationMetadata::Text(std::string_view key) const {
  for (const auto& [name, value] : texts) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

int LoadMetadata(const std::string& path, StationMetadata& metadata) {
  std::string text;
  std::string reason;
  if (ReadSmallTextFile(path, text, reason) != 0) {
    Tell(path, "cannot read this metadata file: " + reason);
    return 2;
  }
  // Cleared only after the file has been read, so a failed read leaves the caller's metadata as it
  // was.
  metadata = StationMetadata{};
  MetadataReader reader(path, metadata);
  ForEachTextLine(text, [&](int number, std::string_view line) { reader.Line(number, line); });
  // The attributes go out in the order of the keys, whatever the order of the lines.
  std::vector<std::pair<std::string, std::string>> ordered;
  // No text is lost in this rebuild, because SetText is only called with names from this same
  // table.
  for (const MetadataKey& key : kMetadataKeys) {
    if (const std::string* value = metadata.Text(key.name)) {
      ordered.emplace_back(key.name, *value);
    }
  }
  metadata.texts = std::move(ordered);
  return 0;
}

int ReadingWithStation(const EntryReading& given, const StationMetadata& metadata,
                       EntryReading& reading) {
  reading = given;
  reading.placement.latitude = metadata.latitude;
  reading.placement.longitudeEast = metadata.longitude;
  // Only `always` makes a missing position an error. Otherwise the coordinates are passed on as
  // they are, possibly absent, and the result is 0.
  if (reading.placement.always && !reading.placement.Known()) {
    Tell(
        "--position station takes the station's position from --metadata FILE, whose latitude "
        "and longitude are not both given");
    return 2;
  }
  return 0;
}

int LoadWavelengths(const std::string& argument, std::int32_t pixelCount,
                    WavelengthCalibration& calibration) {
  // Both ways below append to the values, so what an earlier call left must go first.
  calibration = WavelengthCalibration{};
  std::vector<double> coefficients;
  const bool path = argument.find('/') != std::string::npos;
  // The argument is taken as coefficients only if it has no slash, parses as numbers and names no
  // existing entry. A file called "400,0.5" therefore wins over the polynomial, and a slash, as in
  // "./400,0.5", always means a file.
  if (path || !ParseCoefficients(argument, coefficients) || !NamesNothing(argument)) {
    if (WavelengthsFromFile(argument, !path, calibration) != 0) {
      return 2;
    }
  } else {
    for (std::int32_t pixel = 0; pixel < pixelCount; ++pixel) {
      double value = 0;
      // Horner's scheme, from the highest coefficient down. For "400,0.5,0.001" and pixel 10 the
      // value goes 0.001, then 0.01 + 0.5 = 0.51, then 5.1 + 400 = 405.1 nm.
      for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c) {
        value = value * static_cast<double>(pixel) + *c;
      }
      calibration.values.push_back(value);
    }
    calibration.comment =
        "c0 + c1 p + c2 p^2 + ... of the pixel index p, with c0, c1, ... = " + argument;
  }
  // A mismatch comes from a file, since the polynomial is evaluated once for each pixel.
  if (calibration.values.size() != static_cast<std::size_t>(pixelCount)) {
    return BadWavelengths(argument + " holds " + std::to_string(calibration.values.size()) +
                          (calibration.values.size() == 1 ? " wavelength" : " wavelengths") +
                          "; the daily files have " + std::to_string(pixelCount) +
                          (pixelCount == 1 ? " pixel" : " pixels"));
  }
  // Finite coefficients can still overflow: "0,1e308" is finite at pixel 1 but infinite at pixel
  // 2. The check comes after both ways have joined, so it covers values from a file too.
  for (std::size_t pixel = 0; pixel < calibration.values.size(); ++pixel) {
    if (!std::isfinite(calibration.values[pixel])) {
      return BadWavelengths(argument + ": the wavelength of pixel " + std::to_string(pixel) +
                            " is not finite");
    }
  }
  return 0;
}

}  // namespace brisel
