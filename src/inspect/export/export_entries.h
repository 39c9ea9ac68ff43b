// The entries of an export and the one table of what is exported of each: the gathering of the
// entries of daily files (which files, which entries, in the order of their UTC start times),
// and kExportFields, from which the export both defines its variables and writes their values.
// Nothing here knows netCDF; netcdf_export.cpp writes what this gathers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/entry_selection.h"
#include "inspect/common/entry_time.h"
#include "inspect/quality/day_quality.h"
#include "platform/files.h"
#include "record/daily_file.h"
#include "record/record.h"

namespace brisel {

// One daily file of an export, as the gathering read it.
struct ExportSource {
  std::string path;          // as given or found
  DirectoryId id{};          // device and inode, to find it again
  DailyFileHeader header{};  // as read under the lock
  std::int64_t length = 0;   // bytes, as read under the lock
  std::string sha256;        // of the whole file, lower-case hex; "" when not computed
  std::int64_t taken = 0;    // the counted entries it holds whole
};

// One exported entry: its daily file and index, and its times.
struct ExportRow {
  std::uint32_t source;      // index into ExportPlan::sources
  std::int64_t index;        // the entry's index in its daily file
  EntryTimes times;          // UTC
  std::uint64_t recordHash;  // RecordHash of its record as gathered
  std::uint32_t quality;     // its quality flags, its file judged as one day
};

// The fingerprint of a record, to tell that an entry read again is the one gathered.
[[nodiscard]] std::uint64_t RecordHash(const SpectrumRecord& record);

// An entry as the fields of the table read it.
struct ExportedEntry {
  const SpectrumRecord& record;
  const ExportRow& row;
  const ExportSource& source;
  LongitudeSense sense;        // of the records' longitudes; kNone: not given
  StationPlacement placement;  // where the Sun is seen from, beside the records
};

enum class FieldType { kDouble, kFloat, kInt, kText, kBounds, kSpectrum };

// The value of a field for one entry: numbers[0] (and numbers[1] for kBounds), or text.
struct FieldValue {
  double numbers[2] = {0, 0};
  std::string text;
};

// An attribute of a variable: text, or ints when `ints` is not empty.
struct FieldAttribute {
  std::string name;
  std::string text;
  std::vector<int> ints;
};

// What the attributes that depend on the command line are made of.
struct ExportContext {
  LongitudeSense sense = LongitudeSense::kNone;
  UtcOffset utcOffset;
  std::string stationCoordinates;  // the `coordinates` text of the station's scalars, or ""
  bool wavelength = false;         // a wavelength coordinate is written
  std::string qualityLimits;       // the quality flags' limits, "key=value, ..."
};

// One exported field of an entry: its variable's name, type, units, names, whether it can be
// missing (NaN, its _FillValue), whether it is written only with the solar angles, and how its
// value is read from an entry.
struct ExportField {
  const char* name;
  FieldType type;
  const char* units;  // nullptr: no units attribute
  const char* longName;
  const char* standardName;  // nullptr: none
  const char* comment;       // nullptr: none, or one that `attributes` gives
  bool missing;              // _FillValue NaN; a value that is not finite is written as NaN
  bool solar;                // written only with --sza
  void (*read)(const ExportedEntry& entry, FieldValue& value);  // nullptr for kSpectrum
  // Attributes beyond the ones above that depend on the command line; nullptr: none.
  void (*attributes)(const ExportContext& context, std::vector<FieldAttribute>& attributes);
};

// The one table of the exported fields, in the order of the variables in the file.
extern const ExportField kExportFields[];
extern const std::size_t kExportFieldCount;

// The attributes of `field` in the order they are written: units, long_name, standard_name,
// comment, then those of field.attributes (which may replace one of the earlier ones by name),
// then coordinates for the fields along time (not time and time_bnds) when the context has
// any. _FillValue and _Encoding are the writer's.
[[nodiscard]] std::vector<FieldAttribute> AttributesOf(const ExportField& field,
                                                       const ExportContext& context);

// The value of `field` for `entry`, with a value that is not finite written as NaN when the
// field can be missing.
[[nodiscard]] FieldValue ValueOf(const ExportField& field, const ExportedEntry& entry);

// Everything an export writes, but the values themselves.
struct ExportPlan {
  std::vector<ExportSource> sources;
  std::vector<ExportRow> rows;  // sorted by start, ties in input order
  std::int32_t pixelCount = 0;
  std::vector<std::size_t> textLengths;  // per field of the table: the longest text in bytes
  std::int64_t coverageStart = 0;        // smallest start of the rows
  std::int64_t coverageEnd = 0;          // largest end of the rows
  std::optional<double> latitudeMin, latitudeMax;    // of the finite positions the entries were
  std::optional<double> longitudeMin, longitudeMax;  // measured at (PositionOf), degrees east
  // Which sites the records name and place their entries at, to tell an export of one station
  // from one of several.
  std::vector<std::string> siteNames;         // the records' site texts, none empty, as first met
  std::optional<SitePosition> firstPosition;  // of the first record that holds one
  std::string firstPlace;                     // "entry K of FILE", of that record
  std::optional<SitePosition> otherPosition;  // of the first one far from it (FarApart)
  std::string otherPlace;
  // How the records' positions compare with the station's (StationPlacement).
  std::int64_t unplaced = 0;  // rows whose records hold no position
  std::int64_t apart = 0;     // rows whose records place them far from the station (FarApart)
  std::optional<SitePosition> firstApart;  // the position of the first of those
  std::string firstApartPlace;             // "entry K of FILE", of that one
};

// Gathers the entries of the daily `files` that `reading` selects: opens each under its shared
// lock (a daily file of another pixel count than the first, or a file that is not a daily
// file, stops the gathering), takes its counted complete entries (saying so for a file that is
// damaged or has a tail), leaves out the entries without a valid date-time (saying how many),
// computes the SHA-256 of each file when `digests`, and sorts the rows. Messages go to standard
// error, one line each. Returns 0; 1 when all went but something was said (entries of a file
// not taken, entries left out); 2 when the export cannot go on.
// Each file's taken entries are judged by `judge` as one day for their quality flags.
[[nodiscard]] int GatherExport(const std::vector<std::string>& files, const EntryReading& reading,
                               bool digests, QualityJudge& judge, ExportPlan& plan);

// Adds what the row of `entry` tells of the sites to `plan`: its record's site name, whether
// its record's position lies far from the first one met (FarApart), and how it compares with
// the station's of `entry.placement` (no position, or far from it).
void CountSite(const ExportedEntry& entry, ExportPlan& plan);

// "45.25° N, 10.5° E".
[[nodiscard]] std::string PositionText(const SitePosition& at);

// What shows that the rows of `plan` come from more than one site ("the records name the sites
// "a" and "b", and place them at ... (entry K of FILE) and at ... (entry J of FILE)"), or ""
// when they come from one: site names that differ, or positions farther apart than a site's
// tolerance.
[[nodiscard]] std::string MixedSitesText(const ExportPlan& plan);

// An ISO 8601 duration of `seconds` (not negative): "P1DT2H5S", "PT1M30S", "PT0S".
[[nodiscard]] std::string IsoDuration(std::int64_t seconds);

}  // namespace brisel
