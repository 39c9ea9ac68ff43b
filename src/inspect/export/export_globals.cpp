/*
 * Turns the loaded station metadata, the gathered plan and the facts of an export's making into
 * ordered lists of names and values, without reading or writing a file. GlobalAttributesOf runs
 * AddDataset and then AddCoverage over one vector, so the order of the pushes is the order of the
 * attributes. The table kMetadataKeys steers AddDataset, and each text is looked up by its key.
 * The plan must be gathered beforehand, since the coverage, bounds and provenance are read from
 * it. The station and pixel variables are built apart from this and carry attributes only, not
 * values.
 */
#include "inspect/export/export_globals.h"

#include "inspect/common/entry_time.h"

namespace brisel {

namespace {

// The value the export writes for an attribute a metadata file may replace (kReplaces), or ""
// for none.
std::string ExportsOwn(const std::string& key, const StationMetadata& metadata,
                       const ExportMaking& making) {
  // The same condition as for featureType in AddDataset; with one coordinate alone this gives "",
  // and the attribute is left out unless the metadata file supplies it.
  if (key == "cdm_data_type") {
    return metadata.latitude && metadata.longitude ? "Station" : "";
  }
  if (key == "source") {
    return "MFC spectrometer measurements converted into daily files by Brisel_Converter";
  }
  if (key == "product_version") {
    return making.version;
  }
  if (key == "processing_level") {
    return "raw detector counts, uncalibrated";
  }
  // A kReplaces key without a case here yields "" and so is written only when the metadata file
  // gives it.
  return key == "standard_name_vocabulary" ? "CF Standard Name Table v79" : "";
}

// The conventions, the metadata file's texts, and how the export was made.
void AddDataset(const StationMetadata& metadata, const ExportMaking& making,
                std::vector<GlobalAttribute>& attributes) {
  const auto text = [&](const std::string& name, const std::string& value) {
    attributes.push_back({name, value, std::nullopt});
  };
  text("Conventions", "CF-1.8, ACDD-1.3");
  // The first pass takes the kText keys. A key the file does not give is skipped, except title and
  // summary, which have fallback texts and so are in every export.
  for (std::size_t k = 0; k < kMetadataKeyCount; ++k) {
    const MetadataKey& key = kMetadataKeys[k];
    const std::string* value = metadata.Text(key.name);
    if (key.use == MetadataUse::kText && value != nullptr) {
      text(key.name, *value);
    } else if (key.use == MetadataUse::kText && std::string(key.name) == "title") {
      text(key.name, "Spectra from Brisel daily files");
    } else if (key.use == MetadataUse::kText && std::string(key.name) == "summary") {
      text(key.name,
           "Raw spectra and measurement records of a spectrometer, exported from Brisel daily "
           "files");
    }
  }
  if (metadata.latitude && metadata.longitude) {
    text("featureType", "timeSeries");
  }
  // A second pass, so that the replaceable attributes follow the texts. The file's value wins:
  // "source = X" writes X, and without that line the text of ExportsOwn is written.
  for (std::size_t k = 0; k < kMetadataKeyCount; ++k) {
    const MetadataKey& key = kMetadataKeys[k];
    const std::string* value = metadata.Text(key.name);
    const std::string own = ExportsOwn(key.name, metadata, making);
    if (key.use == MetadataUse::kReplaces && (value != nullptr || !own.empty())) {
      text(key.name, value != nullptr ? *value : own);
    }
  }
  text("date_created", making.created);
  // Earlier history stays in front: with history "A", time "T" and command line "C" the text is
  // "A", a line break, then "T: C"; without a history it is "T: C" alone.
  const std::string* history = metadata.Text("history");
  text("history", (history != nullptr ? *history + "\n" : std::string()) + making.created + ": " +
                      making.commandLine);
  text("record_clock_utc_offset", making.utcOffset);
}

// What the export covers, and where its inputs came from.
void AddCoverage(const StationMetadata& metadata, const ExportPlan& plan,
                 std::vector<GlobalAttribute>& attributes) {
  const auto text = [&](const char* name, const std::string& value) {
    attributes.push_back({name, value, std::nullopt});
  };
  const auto number = [&](const char* name, double value) {
    attributes.push_back({name, "", value});
  };
  text("time_coverage_start", IsoText(plan.coverageStart) + "Z");
  text("time_coverage_end", IsoText(plan.coverageEnd) + "Z");
  text("time_coverage_duration", IsoDuration(plan.coverageEnd - plan.coverageStart));
  // The minimum stands for the pair: the maximum is read without a test of its own, so whoever
  // fills the plan must set both together. The same holds for the longitude.
  if (plan.latitudeMin) {
    number("geospatial_lat_min", *plan.latitudeMin);
    number("geospatial_lat_max", *plan.latitudeMax);
    text("geospatial_lat_units", "degrees_north");
  }
  if (plan.longitudeMin) {
    number("geospatial_lon_min", *plan.longitudeMin);
    number("geospatial_lon_max", *plan.longitudeMax);
    text("geospatial_lon_units", "degrees_east");
  }
  // There is one station altitude, so both bounds are equal. Presence is tested, not the value, so
  // an altitude of 0 m is still written.
  if (metadata.altitude) {
    number("geospatial_vertical_min", *metadata.altitude);
    number("geospatial_vertical_max", *metadata.altitude);
    text("geospatial_vertical_units", "m");
    text("geospatial_vertical_positive", "up");
  }
  // The line break goes before each source but the first, so the text does not end with one.
  std::string provenance;
  for (const ExportSource& source : plan.sources) {
    provenance += (provenance.empty() ? "" : "\n") + source.path + ": " +
                  std::to_string(source.length) + " bytes" +
                  (source.sha256.empty() ? "" : ", SHA-256 " + source.sha256);
  }
  text("provenance", provenance);
}

}  // namespace

std::vector<GlobalAttribute> GlobalAttributesOf(const StationMetadata& metadata,
                                                const ExportPlan& plan,
                                                const ExportMaking& making) {
  std::vector<GlobalAttribute> attributes;
  AddDataset(metadata, making, attributes);
  AddCoverage(metadata, plan, attributes);
  return attributes;
}

std::vector<SideVariable> StationVariablesOf(const StationMetadata& metadata) {
  std::vector<SideVariable> variables;
  const auto scalar = [&](const std::optional<double>& value, const char* name, const char* units,
                          const char* standardName, const char* longName) {
    // An absent value drops its variable alone; a latitude of 0 is a given value and is kept.
    if (value) {
      variables.push_back({name,
                           {{"units", units, {}},
                            {"standard_name", standardName, {}},
                            {"long_name", longName, {}}}});
    }
  };
  scalar(metadata.latitude, "latitude", "degrees_north", "latitude", "latitude of the station");
  scalar(metadata.longitude, "longitude", "degrees_east", "longitude", "longitude of the station");
  scalar(metadata.altitude, "altitude", "m", "altitude",
         "altitude of the station above mean sea level");
  // back() is the altitude variable only because the call just above pushed it under this same
  // condition; a push in between would give "positive" to the wrong variable.
  if (metadata.altitude) {
    variables.back().attributes.push_back({"positive", "up", {}});
  }
  // In CF, the cf_role timeseries_id marks the variable whose text identifies the time series.
  if (metadata.stationName) {
    variables.push_back({"station_name",
                         {{"long_name", "station name", {}},
                          {"cf_role", "timeseries_id", {}},
                          {"_Encoding", "utf-8", {}}}});
  }
  return variables;
}

std::vector<SideVariable> PixelVariablesOf(const WavelengthCalibration* wavelengths) {
  std::vector<SideVariable> variables{
      {"pixel", {{"units", "1", {}}, {"long_name", "pixel index", {}}}}};
  // A null pointer means no calibration, which leaves the pixel index as the only variable. The
  // comment tells where the wavelengths came from, as LoadWavelengths set it.
  if (wavelengths != nullptr) {
    variables.push_back({"wavelength",
                         {{"units", "nm", {}},
                          {"long_name", "wavelength of the pixel", {}},
                          {"standard_name", "radiation_wavelength", {}},
                          {"comment", wavelengths->comment, {}}}});
  }
  return variables;
}

}  // namespace brisel
