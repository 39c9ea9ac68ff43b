#include "inspect/export/netcdf_export.h"

#include <string>
#include <vector>

#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"

#ifdef BRISEL_HAVE_NETCDF

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "inspect/export/export_globals.h"
#include "record/daily_reader.h"

namespace brisel {

namespace {

// Rows written at once for every variable along time.
constexpr std::size_t kBlockRows = 4096;
// Daily files kept open at once while the spectra are written.
constexpr std::size_t kOpenSources = 32;

// One netCDF file being written; the first failure is kept and every later call does nothing.
class NetcdfFile {
 public:
  ~NetcdfFile() {
    if (open_) {
      // Closing a file that failed: its own result adds nothing to the error already kept.
      [[maybe_unused]] const int closed = nc_close(id_);
    }
  }

  // Makes the library call `call` and keeps its status when it is the first failure, with the
  // errno it left: cleared before the call, so that a system reason kept is the call's own.
  template <typename Call>
  bool Ok(Call call) {
    errno = 0;
    const int status = call();
    if (status != NC_NOERR && failed_ == NC_NOERR) {
      failed_ = status;
      systemError_ = errno;
    }
    return failed_ == NC_NOERR;
  }
  bool Failed() const { return failed_ != NC_NOERR; }
  // The library's text for the first failure, with the system's reason when the failure was
  // one of the system's.
  std::string ErrorText() const {
    std::string text = nc_strerror(failed_);
    if (systemError_ != 0 && (failed_ == NC_EHDFERR || failed_ > 0)) {
      text += std::string(" (") + std::strerror(systemError_) + ")";
    }
    return text;
  }
  int Id() const { return id_; }

  void Create(const std::string& path) {
    // A netCDF-4 file whose close fails (a full disk, a size limit) stays half open inside
    // HDF5, whose clean-up at the program's exit then crashes on it. The clean-up is left to
    // the system, which reclaims everything anyway; it must be said before HDF5 starts.
    static const bool withoutExitCleanup = [] {
      [[maybe_unused]] const herr_t said = H5dont_atexit();
      return true;
    }();
    static_cast<void>(withoutExitCleanup);
    open_ = Ok([&] { return nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_); });
  }
  int Dimension(const std::string& name, std::size_t size) {
    int dimension = -1;
    if (!Failed()) {
      Ok([&] { return nc_def_dim(id_, name.c_str(), size, &dimension); });
    }
    return dimension;
  }
  // A variable: `missing` gives it _FillValue NaN, else it has no fill at all.
  int Variable(const std::string& name, nc_type type, const std::vector<int>& dimensions,
               bool missing) {
    int variable = -1;
    if (Failed() || !Ok([&] {
          return nc_def_var(id_, name.c_str(), type, static_cast<int>(dimensions.size()),
                            dimensions.data(), &variable);
        })) {
      return -1;
    }
    if (missing && type == NC_FLOAT) {
      const float fill = std::numeric_limits<float>::quiet_NaN();
      Ok([&] { return nc_def_var_fill(id_, variable, NC_FILL, &fill); });
    } else if (missing && type == NC_DOUBLE) {
      const double fill = std::numeric_limits<double>::quiet_NaN();
      Ok([&] { return nc_def_var_fill(id_, variable, NC_FILL, &fill); });
    } else if (!dimensions.empty()) {
      // Every value is written, and none is to be read as missing.
      Ok([&] { return nc_def_var_fill(id_, variable, NC_NOFILL, nullptr); });
    }
    return variable;
  }
  void Text(int variable, const std::string& name, const std::string& value) {
    if (!Failed()) {
      Ok([&] { return nc_put_att_text(id_, variable, name.c_str(), value.size(), value.data()); });
    }
  }
  void Double(int variable, const std::string& name, double value) {
    if (!Failed()) {
      Ok([&] { return nc_put_att_double(id_, variable, name.c_str(), NC_DOUBLE, 1, &value); });
    }
  }
  void Attributes(int variable, const std::vector<FieldAttribute>& attributes) {
    for (const FieldAttribute& attribute : attributes) {
      if (!attribute.ints.empty()) {
        if (!Failed()) {
          Ok([&] {
            return nc_put_att_int(id_, variable, attribute.name.c_str(), NC_INT,
                                  attribute.ints.size(), attribute.ints.data());
          });
        }
      } else {
        Text(variable, attribute.name, attribute.text);
      }
    }
  }
  void Close() {
    if (open_) {
      open_ = false;
      Ok([&] { return nc_close(id_); });
    }
  }

 private:
  int id_ = -1;
  bool open_ = false;
  int failed_ = NC_NOERR;
  int systemError_ = 0;
};

nc_type TypeOf(FieldType type) {
  switch (type) {
    case FieldType::kFloat:
    case FieldType::kSpectrum:
      return NC_FLOAT;
    case FieldType::kInt:
      return NC_INT;
    case FieldType::kText:
      return NC_CHAR;
    default:
      return NC_DOUBLE;
  }
}

[[nodiscard]] bool Written(const ExportField& field, const InspectOptions& options) {
  return !field.solar || options.reading.sza != LongitudeSense::kNone;
}

// The station's scalar coordinates present, as the `coordinates` attribute names them.
std::string StationCoordinates(const StationMetadata& metadata) {
  std::string text;
  const auto add = [&](bool present, const char* name) {
    text += present ? (text.empty() ? "" : " ") + std::string(name) : "";
  };
  add(metadata.latitude.has_value(), "latitude");
  add(metadata.longitude.has_value(), "longitude");
  add(metadata.altitude.has_value(), "altitude");
  add(metadata.stationName.has_value(), "station_name");
  return text;
}

// The ids of the variables of one file.
struct Variables {
  std::vector<int> fields;               // per field of kExportFields; -1 when not written
  std::vector<std::size_t> textLengths;  // per field: its length dimension's size
  int pixel = -1;
  int wavelength = -1;
  int latitude = -1, longitude = -1, altitude = -1, stationName = -1;
};

// The global attributes, as GlobalAttributesOf gives them.
void DefineGlobals(NetcdfFile& nc, const ExportInput& in) {
  const ExportMaking making{in.version, in.created, in.options.commandLine,
                            in.reading.utcOffset.text};
  for (const GlobalAttribute& attribute : GlobalAttributesOf(in.metadata, in.plan, making)) {
    if (attribute.number) {
      nc.Double(NC_GLOBAL, attribute.name, *attribute.number);
    } else {
      nc.Text(NC_GLOBAL, attribute.name, attribute.text);
    }
  }
}

[[nodiscard]] int TextVariable(NetcdfFile& nc, const std::string& name, int along,
                               std::size_t length, std::size_t& size) {
  size = std::max<std::size_t>(length, 1);
  const int strlen = nc.Dimension(name + "_strlen", size);
  std::vector<int> dimensions;
  if (along >= 0) {
    dimensions.push_back(along);
  }
  dimensions.push_back(strlen);
  const int variable = nc.Variable(name, NC_CHAR, dimensions, false);
  return variable;
}

void DefineStation(NetcdfFile& nc, const StationMetadata& metadata, Variables& v) {
  for (const SideVariable& station : StationVariablesOf(metadata)) {
    int variable = -1;
    if (station.name == "station_name") {
      std::size_t size = 0;
      variable = TextVariable(nc, station.name, -1, metadata.stationName->size(), size);
      v.stationName = variable;
    } else {
      variable = nc.Variable(station.name, NC_DOUBLE, {}, false);
      (station.name == "latitude"    ? v.latitude
       : station.name == "longitude" ? v.longitude
                                     : v.altitude) = variable;
    }
    nc.Attributes(variable, station.attributes);
  }
}

// The dimensions the variables lie along.
struct Dimensions {
  int time = -1;
  int pixel = -1;
  int nv = -1;  // the two bounds of time_bnds
};

// The variable of field `i` of kExportFields, with its attributes, into v.fields[i] (and its
// text length into v.textLengths[i]).
void DefineField(NetcdfFile& nc, std::size_t i, const Dimensions& d, const ExportPlan& plan,
                 const ExportContext& context, Variables& v) {
  const ExportField& field = kExportFields[i];
  int& variable = v.fields[i];
  switch (field.type) {
    case FieldType::kText:
      variable = TextVariable(nc, field.name, d.time, plan.textLengths[i], v.textLengths[i]);
      break;
    case FieldType::kBounds:
      variable = nc.Variable(field.name, NC_DOUBLE, {d.time, d.nv}, false);
      break;
    case FieldType::kSpectrum: {
      variable = nc.Variable(field.name, NC_FLOAT, {d.time, d.pixel}, false);
      const std::size_t chunk[2] = {1, static_cast<std::size_t>(plan.pixelCount)};
      if (variable >= 0 && !plan.rows.empty()) {
        nc.Ok([&] { return nc_def_var_chunking(nc.Id(), variable, NC_CHUNKED, chunk); });
        nc.Ok([&] { return nc_def_var_deflate(nc.Id(), variable, 1, 1, 4); });
      }
      break;
    }
    default:
      variable = nc.Variable(field.name, TypeOf(field.type), {d.time}, field.missing);
  }
  nc.Attributes(variable, AttributesOf(field, context));
  if (field.type == FieldType::kText) {
    nc.Text(variable, "_Encoding", "utf-8");
  }
}

// The pixel index, and the wavelength coordinate when there is a calibration.
void DefinePixelAxis(NetcdfFile& nc, const ExportInput& in, int pixel, Variables& v) {
  const WavelengthCalibration* wavelengths = in.wavelengths ? &*in.wavelengths : nullptr;
  for (const SideVariable& axis : PixelVariablesOf(wavelengths)) {
    const bool isPixel = axis.name == "pixel";
    const int variable = nc.Variable(axis.name, isPixel ? NC_INT : NC_DOUBLE, {pixel}, false);
    (isPixel ? v.pixel : v.wavelength) = variable;
    nc.Attributes(variable, axis.attributes);
  }
}

Variables Define(NetcdfFile& nc, const ExportInput& in) {
  const ExportPlan& plan = in.plan;
  DefineGlobals(nc, in);
  Dimensions d;
  d.time = nc.Dimension("time", plan.rows.size());
  d.pixel = nc.Dimension("pixel", static_cast<std::size_t>(plan.pixelCount));
  d.nv = nc.Dimension("nv", 2);
  ExportContext context;
  context.sense = in.options.reading.sza;
  context.utcOffset = in.options.reading.utcOffset;
  context.stationCoordinates = StationCoordinates(in.metadata);
  context.wavelength = in.wavelengths.has_value();
  context.qualityLimits = in.qualityLimits;
  Variables v;
  v.fields.assign(kExportFieldCount, -1);
  v.textLengths.assign(kExportFieldCount, 0);
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    if (Written(kExportFields[i], in.options)) {
      DefineField(nc, i, d, plan, context, v);
    }
  }
  DefinePixelAxis(nc, in, d.pixel, v);
  DefineStation(nc, in.metadata, v);
  nc.Ok([&] { return nc_enddef(nc.Id()); });
  return v;
}

// The daily files of the export, opened again as the spectra are written, a bounded number at
// once. A file is taken only when it is still the one gathered (its identity and pixel count),
// and each entry only when its record is the one gathered.
class SourceCache {
 public:
  explicit SourceCache(const ExportPlan& plan) : plan_(plan) {}

  const DailyReader* Open(std::uint32_t index) {
    const auto found = open_.find(index);
    if (found != open_.end()) {
      return found->second.get();
    }
    if (open_.size() >= kOpenSources) {
      open_.erase(open_.begin());
    }
    const ExportSource& source = plan_.sources[index];
    auto reader = std::make_unique<DailyReader>();
    DirectoryId id{};
    errno = 0;
    if (OpenDailyReader(source.path, *reader) != 0) {
      Tell(source.path, "cannot open this file again for reading: " +
                            ReasonText(errno, "it is no longer a regular file"));
      return nullptr;
    }
    // Appends since the gathering change nothing of the entries taken; anything else shows in
    // the identity, the pixel count or the records themselves.
    if (QueryDirectoryId(source.path, id) != 0 || !(id == source.id) ||
        reader->state.header.pixelCount != source.header.pixelCount) {
      Tell(source.path, "changed while it was being exported; run the export again");
      return nullptr;
    }
    return open_.emplace(index, std::move(reader)).first->second.get();
  }

 private:
  const ExportPlan& plan_;
  std::map<std::uint32_t, std::unique_ptr<DailyReader>> open_;
};

// The values of one block of rows for every variable along time but the spectrum.
struct Block {
  std::vector<std::vector<double>> numbers;  // per field
  std::vector<std::vector<char>> texts;      // per field: rows x length, NUL padded
};

void PutBlock(NetcdfFile& nc, const Variables& v, const Block& block, std::size_t first,
              std::size_t rows) {
  for (std::size_t i = 0; i < kExportFieldCount && !nc.Failed(); ++i) {
    const ExportField& field = kExportFields[i];
    const int variable = v.fields[i];
    if (variable < 0 || field.type == FieldType::kSpectrum) {
      continue;
    }
    if (field.type == FieldType::kText) {
      const std::size_t start[2] = {first, 0};
      const std::size_t count[2] = {rows, v.textLengths[i]};
      nc.Ok(
          [&] { return nc_put_vara_text(nc.Id(), variable, start, count, block.texts[i].data()); });
    } else {
      const std::size_t start[2] = {first, 0};
      const std::size_t count[2] = {rows, 2};
      nc.Ok([&] {
        return nc_put_vara_double(nc.Id(), variable, start, count, block.numbers[i].data());
      });
    }
  }
}

// Reads the entry of `row` again into `entry`, from its source if that is still the one
// gathered, and checks that its record is the one gathered. Returns 0, or 1 after a message.
[[nodiscard]] int ReadAgain(SourceCache& cache, const ExportPlan& plan, const ExportRow& row,
                            DailyEntry& entry) {
  const DailyReader* reader = cache.Open(row.source);
  errno = 0;
  if (reader == nullptr) {
    return 1;
  }
  if (ReadDailyEntry(*reader, row.index, entry) != 0) {
    Tell(plan.sources[row.source].path,
         "cannot read entry " + std::to_string(row.index) + ": " +
             ReasonText(errno, "the file ended before it, or its memory cannot be had"));
    return 1;
  }
  if (RecordHash(entry.record) != row.recordHash) {
    Tell(plan.sources[row.source].path,
         "entry " + std::to_string(row.index) +
             " changed while it was being exported; run the export again");
    return 1;
  }
  return 0;
}

// The values of `exported` for every variable along time but the spectrum, as row `r` of
// `block`.
void FillRow(Block& block, const Variables& v, const ExportedEntry& exported, std::size_t r) {
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    const ExportField& field = kExportFields[i];
    if (v.fields[i] < 0 || field.type == FieldType::kSpectrum) {
      continue;
    }
    const FieldValue value = ValueOf(field, exported);
    if (field.type == FieldType::kText) {
      std::memcpy(block.texts[i].data() + r * v.textLengths[i], value.text.data(),
                  std::min(value.text.size(), v.textLengths[i]));
    } else {
      block.numbers[i].push_back(value.numbers[0]);
      if (field.type == FieldType::kBounds) {
        block.numbers[i].push_back(value.numbers[1]);
      }
    }
  }
}

// Writes the spectra row by row and the other variables block by block. Returns 0, or 1 after
// a message when an entry cannot be read (netCDF failures are kept in `nc`).
[[nodiscard]] int WriteRows(NetcdfFile& nc, const Variables& v, const ExportInput& in) {
  const ExportPlan& plan = in.plan;
  int spectrum = -1;
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    spectrum = kExportFields[i].type == FieldType::kSpectrum ? v.fields[i] : spectrum;
  }
  SourceCache cache(plan);
  Block block;
  block.numbers.resize(kExportFieldCount);
  block.texts.resize(kExportFieldCount);
  DailyEntry entry;
  for (std::size_t first = 0; first < plan.rows.size() && !nc.Failed(); first += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, plan.rows.size() - first);
    for (std::size_t i = 0; i < kExportFieldCount; ++i) {
      block.numbers[i].clear();
      block.texts[i].assign(rows * v.textLengths[i], '\0');
    }
    for (std::size_t r = 0; r < rows && !nc.Failed(); ++r) {
      const ExportRow& row = plan.rows[first + r];
      if (ReadAgain(cache, plan, row, entry) != 0) {
        return 1;
      }
      const std::size_t start[2] = {first + r, 0};
      const std::size_t count[2] = {1, entry.spectrum.size()};
      if (spectrum >= 0 && !entry.spectrum.empty()) {
        nc.Ok([&] {
          return nc_put_vara_float(nc.Id(), spectrum, start, count, entry.spectrum.data());
        });
      }
      FillRow(block, v,
              ExportedEntry{entry.record, row, plan.sources[row.source], in.reading.sza,
                            in.reading.placement},
              r);
    }
    PutBlock(nc, v, block, first, rows);
  }
  return 0;
}

void PutAxesAndStation(NetcdfFile& nc, const Variables& v, const ExportInput& in) {
  std::vector<int> pixels(static_cast<std::size_t>(in.plan.pixelCount));
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    pixels[p] = static_cast<int>(p);
  }
  if (!pixels.empty()) {
    nc.Ok([&] { return nc_put_var_int(nc.Id(), v.pixel, pixels.data()); });
  }
  if (in.wavelengths && !in.wavelengths->values.empty()) {
    nc.Ok([&] { return nc_put_var_double(nc.Id(), v.wavelength, in.wavelengths->values.data()); });
  }
  const StationMetadata& metadata = in.metadata;
  if (metadata.latitude) {
    nc.Ok([&] { return nc_put_var_double(nc.Id(), v.latitude, &*metadata.latitude); });
  }
  if (metadata.longitude) {
    nc.Ok([&] { return nc_put_var_double(nc.Id(), v.longitude, &*metadata.longitude); });
  }
  if (metadata.altitude) {
    nc.Ok([&] { return nc_put_var_double(nc.Id(), v.altitude, &*metadata.altitude); });
  }
  if (metadata.stationName && !metadata.stationName->empty()) {
    nc.Ok([&] { return nc_put_var_text(nc.Id(), v.stationName, metadata.stationName->data()); });
  }
}

}  // namespace

bool NetcdfAvailable() { return true; }

int WriteNetcdf(const std::string& path, const ExportInput& in) {
  NetcdfFile nc;
  nc.Create(path);
  int status = 0;
  if (!nc.Failed()) {
    const Variables variables = Define(nc, in);
    if (!nc.Failed()) {
      PutAxesAndStation(nc, variables, in);
      status = WriteRows(nc, variables, in);
    }
  }
  nc.Close();
  if (status == 0 && nc.Failed()) {
    Tell("cannot write " + in.options.output + ": " + nc.ErrorText());
    status = 1;
  }
  return status;
}

}  // namespace brisel

#else

namespace brisel {

bool NetcdfAvailable() { return false; }

int WriteNetcdf(const std::string&, const ExportInput& in) {
  Tell(in.options.output,
       "this Brisel_Inspect was built without netCDF, so it cannot write netCDF files");
  return 1;
}

}  // namespace brisel

#endif
