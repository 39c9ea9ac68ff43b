#include "inspect/netcdf_export.h"

#include <cstdio>

#ifdef BRISEL_HAVE_NETCDF

#include <netcdf.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "inspect/daily_plausibility.h"
#include "inspect/output_text.h"
#include "platform/output_file.h"
#include "record/daily_reader.h"

using brisel::WriteWholeFile;

namespace {

// The daily files of an export, open under their shared locks.
struct ExportSource {
  std::string path;
  DailyReader reader;
};

// The variables of one entry, gathered before they are written.
struct EntryColumns {
  std::vector<double> time, endTime, solarZenith, solarAzimuth;
  std::vector<int> measurementType, scans;
  std::vector<float> exposure, total, elevation, azimuth, temperature, latitude, longitude;
  std::vector<std::string> site, info1, info2, fileName, sourceFile;
  std::vector<long long> entryIndex;
};

int OpenSources(const NetcdfRequest& request, std::vector<ExportSource>& sources) {
  for (const std::string& path : request.files) {
    ExportSource& source = sources.emplace_back();
    source.path = path;
    if (OpenDailyReader(path, source.reader) != 0) {
      const int error = errno;
      std::fprintf(stderr, "Brisel_Inspect: %s: cannot open this file for reading: %s\n",
                   path.c_str(), std::strerror(error));
      return 2;
    }
    std::string notDaily;
    if (JudgeDailyFile(source.reader.file, source.reader.state, request.force, notDaily) != 0 ||
        !notDaily.empty()) {
      std::fprintf(stderr, "Brisel_Inspect: %s: %s\n", path.c_str(),
                   notDaily.empty() ? "cannot read entry 0" : NotDailyText(notDaily).c_str());
      return 2;
    }
    const std::int32_t pixels = source.reader.state.header.pixelCount;
    const std::int32_t first = sources.front().reader.state.header.pixelCount;
    if (pixels != first) {
      std::fprintf(stderr,
                   "Brisel_Inspect: %s: pixel count %d, not the %d of %s; files of different "
                   "pixel counts cannot go into one export\n",
                   path.c_str(), pixels, first, sources.front().path.c_str());
      return 2;
    }
  }
  return 0;
}

// One netCDF file being written; every call reports its failure once.
class NetcdfWriter {
 public:
  explicit NetcdfWriter(const std::string& path) : path_(path) {}
  ~NetcdfWriter() {
    if (open_) {
      // Closing a file that failed: its own result adds nothing to the error already told.
      [[maybe_unused]] const int closed = nc_close(id_);
    }
  }
  NetcdfWriter(const NetcdfWriter&) = delete;
  NetcdfWriter& operator=(const NetcdfWriter&) = delete;

  bool Ok(int status) {
    if (status != NC_NOERR && failed_ == NC_NOERR) {
      failed_ = status;
    }
    return failed_ == NC_NOERR;
  }
  bool Failed() const { return failed_ != NC_NOERR; }
  int Error() const { return failed_; }

  void Create() { open_ = Ok(nc_create(path_.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_)); }
  int Dimension(const char* name, std::size_t size) {
    int dimension = -1;
    Ok(nc_def_dim(id_, name, size, &dimension));
    return dimension;
  }
  int Variable(const char* name, nc_type type, std::vector<int> dimensions, const char* longName,
               const char* units) {
    int variable = -1;
    if (!Ok(nc_def_var(id_, name, type, static_cast<int>(dimensions.size()), dimensions.data(),
                       &variable))) {
      return -1;
    }
    if (type != NC_STRING) {
      // No fill value: every value is written, and none is to be read as missing.
      Ok(nc_def_var_fill(id_, variable, NC_NOFILL, nullptr));
    }
    Text(variable, "long_name", longName);
    Text(variable, "units", units);
    return variable;
  }
  void Text(int variable, const char* name, const std::string& value) {
    Ok(nc_put_att_text(id_, variable, name, value.size(), value.data()));
  }
  int Id() const { return id_; }
  void Close() {
    if (open_) {
      open_ = false;
      Ok(nc_close(id_));
    }
  }

 private:
  std::string path_;
  int id_ = -1;
  bool open_ = false;
  int failed_ = NC_NOERR;
};

void PutStrings(NetcdfWriter& nc, int variable, const std::vector<std::string>& values) {
  std::vector<const char*> pointers;
  for (const std::string& value : values) {
    pointers.push_back(value.c_str());
  }
  const std::size_t start = 0;
  const std::size_t count = values.size();
  if (count > 0) {
    nc.Ok(nc_put_vara_string(nc.Id(), variable, &start, &count, pointers.data()));
  }
}

std::string NowIso() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RecordText(std::string_view field) { return Utf8Text(field); }

void Gather(const ExportSource& source, std::int64_t index, const DailyEntry& entry,
            LongitudeSense sza, EntryColumns& columns) {
  const SpectrumRecord& r = entry.record;
  columns.time.push_back(StartSeconds(r));
  columns.endTime.push_back(EndSeconds(r));
  columns.measurementType.push_back(r.measurementType);
  columns.scans.push_back(r.scans);
  columns.exposure.push_back(r.exposureTime);
  columns.total.push_back(r.totalTime);
  columns.elevation.push_back(r.elevation);
  columns.azimuth.push_back(r.azimuth);
  columns.temperature.push_back(r.temperature);
  columns.latitude.push_back(r.latitude);
  columns.longitude.push_back(r.longitude);
  columns.site.push_back(RecordText(FieldText(r.site)));
  columns.info1.push_back(RecordText(FieldText(r.infoText1)));
  columns.info2.push_back(RecordText(FieldText(r.infoText2)));
  columns.fileName.push_back(RecordText(FieldText(r.fileName)));
  columns.sourceFile.push_back(Utf8Text(source.path));
  columns.entryIndex.push_back(index);
  if (sza != LongitudeSense::kNone) {
    const SolarAngles sun = SolarAnglesOf(r, sza);
    columns.solarZenith.push_back(sun.zenith);
    columns.solarAzimuth.push_back(sun.azimuth);
  }
}

struct Variables {
  int spectrum, time, endTime, type, scans, exposure, total, elevation, azimuth, temperature,
      latitude, longitude, site, info1, info2, fileName, sourceFile, entryIndex, zenith = -1,
                                                                                 solarAzimuth = -1;
};

Variables Define(NetcdfWriter& nc, const NetcdfRequest& request, std::size_t entries,
                 std::size_t pixels) {
  const int id = nc.Id();
  nc.Text(NC_GLOBAL, "Conventions", "CF-1.8");
  nc.Text(NC_GLOBAL, "title", "Spectra of daily files written by Brisel_Converter");
  nc.Text(NC_GLOBAL, "history", NowIso() + ": " + request.history);
  nc.Text(NC_GLOBAL, "source", request.source);
  const int entry = nc.Dimension("entry", entries);
  const int pixel = nc.Dimension("pixel", pixels);
  Variables v{};
  v.spectrum = nc.Variable("spectrum", NC_FLOAT, {entry, pixel}, "spectrum", "1");
  nc.Text(v.spectrum, "comment", "the 4-byte values of the daily file, read as float32");
  const std::size_t chunk[2] = {1, pixels};
  if (v.spectrum >= 0) {
    nc.Ok(nc_def_var_chunking(id, v.spectrum, NC_CHUNKED, chunk));
    nc.Ok(nc_def_var_deflate(id, v.spectrum, 1, 1, 4));
  }
  const char* timeUnits = "seconds since 1970-01-01 00:00:00";
  const char* clock = "the instrument's clock as recorded; no time zone is assumed";
  v.time = nc.Variable("time", NC_DOUBLE, {entry}, "start of the measurement", timeUnits);
  nc.Text(v.time, "standard_name", "time");
  nc.Text(v.time, "calendar", "standard");
  nc.Text(v.time, "comment", clock);
  v.endTime = nc.Variable("end_time", NC_DOUBLE, {entry}, "end of the measurement", timeUnits);
  nc.Text(v.endTime, "calendar", "standard");
  nc.Text(v.endTime, "comment", clock);
  v.type = nc.Variable("measurement_type", NC_INT, {entry}, "measurement type", "1");
  const int flags[] = {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET};
  if (v.type >= 0) {
    nc.Ok(nc_put_att_int(id, v.type, "flag_values", NC_INT, 5, flags));
  }
  nc.Text(v.type, "flag_meanings", "spectrum zenith dark lamp offset");
  v.scans = nc.Variable("scans", NC_INT, {entry}, "number of scans", "1");
  v.exposure = nc.Variable("exposure_time", NC_FLOAT, {entry}, "exposure time of one scan", "s");
  v.total = nc.Variable("total_time", NC_FLOAT, {entry}, "duration of the measurement", "s");
  v.elevation = nc.Variable("viewing_elevation_angle", NC_FLOAT, {entry},
                            "viewing elevation angle (90 the zenith)", "degree");
  v.azimuth =
      nc.Variable("viewing_azimuth_angle", NC_FLOAT, {entry}, "viewing azimuth angle", "degree");
  v.temperature = nc.Variable("temperature", NC_FLOAT, {entry}, "temperature", "1");
  nc.Text(v.temperature, "comment", "as the instrument gives it; its unit is not recorded");
  v.latitude = nc.Variable("latitude", NC_FLOAT, {entry}, "latitude of the site", "degrees_north");
  nc.Text(v.latitude, "standard_name", "latitude");
  const bool east = request.sza == LongitudeSense::kEast;
  v.longitude = nc.Variable("longitude", NC_FLOAT, {entry}, "longitude of the site",
                            east ? "degrees_east" : "degree");
  if (east) {
    nc.Text(v.longitude, "standard_name", "longitude");
  } else {
    nc.Text(v.longitude, "comment",
            request.sza == LongitudeSense::kWest
                ? "as recorded, positive toward the west"
                : "as recorded; whether positive toward the east or the west is not recorded");
  }
  v.site = nc.Variable("site", NC_STRING, {entry}, "site", "1");
  v.info1 = nc.Variable("info_text_1", NC_STRING, {entry}, "first information text", "1");
  v.info2 = nc.Variable("info_text_2", NC_STRING, {entry}, "second information text", "1");
  v.fileName = nc.Variable("file_name", NC_STRING, {entry}, "file name of the measurement", "1");
  v.sourceFile = nc.Variable("source_file", NC_STRING, {entry}, "daily file of the entry", "1");
  v.entryIndex =
      nc.Variable("entry_index", NC_INT64, {entry}, "index of the entry in its daily file", "1");
  if (request.sza != LongitudeSense::kNone) {
    const char* middle =
        "at the middle of the measurement, its times taken as universal time; computed with "
        "Brisel's solar position";
    v.zenith =
        nc.Variable("solar_zenith_angle", NC_DOUBLE, {entry}, "solar zenith angle", "degree");
    nc.Text(v.zenith, "standard_name", "solar_zenith_angle");
    nc.Text(v.zenith, "comment", middle);
    v.solarAzimuth = nc.Variable("solar_azimuth_angle", NC_DOUBLE, {entry},
                                 "solar azimuth angle, from north clockwise", "degree");
    nc.Text(v.solarAzimuth, "standard_name", "solar_azimuth_angle");
    nc.Text(v.solarAzimuth, "comment", middle);
  }
  nc.Ok(nc_enddef(id));
  return v;
}

void PutColumns(NetcdfWriter& nc, const Variables& v, const EntryColumns& c) {
  const int id = nc.Id();
  if (c.time.empty()) {
    return;
  }
  nc.Ok(nc_put_var_double(id, v.time, c.time.data()));
  nc.Ok(nc_put_var_double(id, v.endTime, c.endTime.data()));
  nc.Ok(nc_put_var_int(id, v.type, c.measurementType.data()));
  nc.Ok(nc_put_var_int(id, v.scans, c.scans.data()));
  nc.Ok(nc_put_var_float(id, v.exposure, c.exposure.data()));
  nc.Ok(nc_put_var_float(id, v.total, c.total.data()));
  nc.Ok(nc_put_var_float(id, v.elevation, c.elevation.data()));
  nc.Ok(nc_put_var_float(id, v.azimuth, c.azimuth.data()));
  nc.Ok(nc_put_var_float(id, v.temperature, c.temperature.data()));
  nc.Ok(nc_put_var_float(id, v.latitude, c.latitude.data()));
  nc.Ok(nc_put_var_float(id, v.longitude, c.longitude.data()));
  PutStrings(nc, v.site, c.site);
  PutStrings(nc, v.info1, c.info1);
  PutStrings(nc, v.info2, c.info2);
  PutStrings(nc, v.fileName, c.fileName);
  PutStrings(nc, v.sourceFile, c.sourceFile);
  nc.Ok(nc_put_var_longlong(id, v.entryIndex, c.entryIndex.data()));
  if (v.zenith >= 0) {
    nc.Ok(nc_put_var_double(id, v.zenith, c.solarZenith.data()));
    nc.Ok(nc_put_var_double(id, v.solarAzimuth, c.solarAzimuth.data()));
  }
}

// Writes the spectra entry by entry and gathers the other variables. Returns 0, or 2 after a
// message when an entry cannot be read.
int WriteEntries(NetcdfWriter& nc, const Variables& v, const std::vector<ExportSource>& sources,
                 LongitudeSense sza, EntryColumns& columns) {
  std::size_t row = 0;
  DailyEntry entry;
  for (const ExportSource& source : sources) {
    for (std::int64_t index = 0; index < source.reader.state.completeEntries; ++index) {
      if (ReadDailyEntry(source.reader, index, entry) != 0) {
        std::fprintf(stderr, "Brisel_Inspect: %s: cannot read entry %lld\n", source.path.c_str(),
                     static_cast<long long>(index));
        return 2;
      }
      const std::size_t start[2] = {row, 0};
      const std::size_t count[2] = {1, entry.spectrum.size()};
      if (!entry.spectrum.empty()) {
        nc.Ok(nc_put_vara_float(nc.Id(), v.spectrum, start, count, entry.spectrum.data()));
      }
      Gather(source, index, entry, sza, columns);
      ++row;
    }
  }
  return 0;
}

}  // namespace

bool NetcdfAvailable() { return true; }

int ExportNetcdf(const NetcdfRequest& request) {
  std::vector<ExportSource> sources;
  if (OpenSources(request, sources) != 0) {
    return 2;
  }
  std::size_t entries = 0;
  for (const ExportSource& source : sources) {
    entries += static_cast<std::size_t>(source.reader.state.completeEntries);
  }
  const std::size_t pixels =
      sources.empty() ? 0
                      : static_cast<std::size_t>(sources.front().reader.state.header.pixelCount);
  // The file is made through the platform layer first, so that a failure gives the system's
  // own reason rather than the library's reading of it.
  int error = 0;
  if (WriteWholeFile(request.output, "", error) != 0) {
    std::fprintf(stderr, "Brisel_Inspect: cannot write %s: %s\n", request.output.c_str(),
                 std::strerror(error));
    return 2;
  }
  NetcdfWriter nc(request.output);
  nc.Create();
  EntryColumns columns;
  int status = 0;
  if (!nc.Failed()) {
    const Variables variables = Define(nc, request, entries, pixels);
    if (!nc.Failed()) {
      status = WriteEntries(nc, variables, sources, request.sza, columns);
      PutColumns(nc, variables, columns);
    }
  }
  nc.Close();
  if (status == 0 && nc.Failed()) {
    std::fprintf(stderr, "Brisel_Inspect: cannot write %s: %s\n", request.output.c_str(),
                 nc_strerror(nc.Error()));
    status = 2;
  }
  if (status != 0) {
    // A partial export is of no use; what cannot be removed is simply left.
    [[maybe_unused]] const int removed = std::remove(request.output.c_str());
  }
  return status;
}

#else

bool NetcdfAvailable() { return false; }

int ExportNetcdf(const NetcdfRequest& request) {
  std::fprintf(stderr,
               "Brisel_Inspect: %s: this Brisel_Inspect was built without netCDF, so it cannot "
               "write netCDF files\n",
               request.output.c_str());
  return 2;
}

#endif
