// Daily files read for Python. A file is read under its shared lock, so that no conversion
// appends and no repair rewrites while it is read; the wait for the lock is bounded. Opening
// reads the header and the records only, the file advised for scattered reads so that no
// spectrum is read ahead. Spectra are read later, by entry, under the lock again, and only
// from the file first read: the same identity and pixel count, at least the entries counted
// then, and the same records (checked again whenever the file was written to since).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/output_text.h"
#include "inspect/export/export_entries.h"
#include "inspect/export/file_digest.h"
#include "native.h"
#include "platform/files.h"
#include "platform/system_reason.h"
#include "platform/update_file.h"
#include "record/daily_format.h"
#include "record/daily_reader.h"
#include "record/record.h"
#include "side_by_side.h"

namespace py = pybind11;

namespace brisel::python {

namespace {

// Why a file could not be read, raised in Python with the file's path.
enum class FailureKind {
  kSystem,       // OSError with `error`
  kLockTimeout,  // LockTimeout: the shared lock was not had in time
  kChanged,      // FileChanged: not the file, or not the entries, first read
};

struct Failure {
  FailureKind kind = FailureKind::kSystem;
  int error = 0;     // errno of a kSystem failure
  std::string text;  // what happened, without the path
};

// Raised in Python (set in BindDaily).
PyObject* lockTimeoutError = nullptr;
PyObject* fileChangedError = nullptr;

[[noreturn]] void Raise(const std::string& path, const Failure& failure) {
  if (failure.kind == FailureKind::kSystem) {
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
        PyExc_OSError, "isO", failure.error, failure.text.c_str(), py::str(path).ptr()));
    if (!error) {
      throw py::error_already_set();
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  PyErr_SetString(failure.kind == FailureKind::kLockTimeout ? lockTimeoutError : fileChangedError,
                  (path + ": " + failure.text).c_str());
  throw py::error_already_set();
}

int SystemFailure(Failure& failure, const char* ownText) {
  const int error = errno;
  failure = {FailureKind::kSystem, error,
             error != 0 ? SystemReasonText(error) : std::string(ownText)};
  return 1;
}

// Opens `path` for reading when it is a regular file, without its lock, advised for scattered
// reads. A directory, a FIFO or a device is refused without being opened for reading.
int OpenForReads(const std::string& path, UpdateFile& file, Failure& failure) {
  errno = 0;
  switch (QueryPath(path)) {
    case PathKind::kMissing:
      return SystemFailure(failure, "cannot be reached");
    case PathKind::kDirectory:
      failure = {FailureKind::kSystem, EISDIR, "is a directory, not a daily file"};
      return 1;
    case PathKind::kOther:
      failure = {FailureKind::kSystem, EINVAL, "is not a regular file, so not a daily file"};
      return 1;
    case PathKind::kRegular:
      break;
  }
  errno = 0;
  if (OpenRegularDescriptor(path, file) != 0) {
    return SystemFailure(failure, "is no longer a regular file, so not a daily file");
  }
  AdviseScatteredReads(file);
  return 0;
}

// Takes the shared lock of `file`, waiting at most `timeout` seconds (without end when NaN).
int LockShared(const UpdateFile& file, double timeout, Failure& failure) {
  errno = 0;
  if (WaitForLock(file, false, timeout) == 0) {
    return 0;
  }
  if (errno == ETIMEDOUT) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    failure = {FailureKind::kLockTimeout, ETIMEDOUT,
               std::string("its shared lock was not had within ") + seconds +
                   " s: another program (a conversion appending, a repair) holds it; a "
                   "longer lock_timeout waits longer"};
    return 1;
  }
  return SystemFailure(failure, "its shared lock cannot be had");
}

// A fingerprint of the records of a file, in order, to tell that they are the ones read.
std::uint64_t RecordsDigest(const std::vector<SpectrumRecord>& records) {
  std::uint64_t digest = 0xcbf29ce484222325u ^ records.size();
  for (const SpectrumRecord& record : records) {
    digest = (digest ^ RecordHash(record)) * 0x100000001b3u;
    digest ^= digest >> 29;
  }
  return digest;
}

// Reads the first `count` records of the open daily file of `pixelCount` values per spectrum,
// each one alone, so that the spectra between them stay unread.
int ReadRecords(const UpdateFile& file, std::int32_t pixelCount, std::int64_t count,
                std::vector<SpectrumRecord>& records, Failure& failure) {
  records.resize(static_cast<std::size_t>(count));
  for (std::int64_t index = 0; index < count; ++index) {
    errno = 0;
    if (ReadAt(file, &records[static_cast<std::size_t>(index)], RECORD_SIZE,
               DailyEntryOffset(pixelCount, index)) != static_cast<std::int64_t>(RECORD_SIZE)) {
      return SystemFailure(
          failure, ("ended inside entry " + std::to_string(index) + " while it was read").c_str());
    }
  }
  return 0;
}

// What one file held when it was read: its state under the lock, whether it is a daily file,
// and the records of the counted entries it holds whole.
struct FileRead {
  std::string path;
  DailyFileState state{};
  std::string notDaily;  // NotDailyReason, "" for a daily file
  FileIdentity identity{};
  std::int64_t taken = 0;  // records read: the counted entries it holds whole
  std::vector<SpectrumRecord> records;
  std::uint64_t digest = 0;
  std::string sha256;       // "" unless asked for
  std::string partlyTaken;  // what the inspector says of a file it takes in part, "" if whole
};

// What ReportPartlyTaken says of `read` ("<path>: ..."), without the program's name and the
// line end.
std::string PartlyTakenText(const FileRead& read) {
  FileReport report;
  {
    ReportCapture capture(report);
    static_cast<void>(ReportPartlyTaken(read.path, read.state));  // (what it said is the text)
  }
  std::string text;
  for (const FileReport::Piece& piece : report.pieces) {
    text += piece.text;
  }
  const std::size_t name = text.find(": ");
  if (name != std::string::npos) {
    text.erase(0, name + 2);
  }
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

int ReadFile(const std::string& path, bool force, double timeout, bool checksum, FileRead& read,
             Failure& failure) {
  read.path = path;
  UpdateFile file;
  if (OpenForReads(path, file, failure) != 0 || LockShared(file, timeout, failure) != 0) {
    return 1;
  }
  errno = 0;
  if (ReadDailyState(file, read.state) != 0 || QueryIdentity(file, read.identity) != 0) {
    return SystemFailure(failure, "cannot be read");
  }
  errno = 0;
  if (JudgeDailyFile(file, read.state, force, read.notDaily) != 0) {
    return SystemFailure(failure, "ended inside its first record while it was read");
  }
  read.taken = read.notDaily.empty() ? CountedCompleteEntries(read.state) : 0;
  if (ReadRecords(file, read.state.header.pixelCount, read.taken, read.records, failure) != 0) {
    return 1;
  }
  read.digest = RecordsDigest(read.records);
  read.partlyTaken = read.notDaily.empty() ? PartlyTakenText(read) : "";
  errno = 0;
  if (checksum && read.notDaily.empty() &&
      Sha256OfFile(file, read.state.length, read.sha256) != 0) {
    return SystemFailure(failure, "ended before its length while its digest was computed");
  }
  return 0;
}

// ReadFile, with a failure to have the memory a file's records need said as the file's own.
int ReadFileOrSayWhy(const std::string& path, bool force, double timeout, bool checksum,
                     FileRead& read, Failure& failure) {
  try {
    return ReadFile(path, force, timeout, checksum, read, failure);
  } catch (const std::bad_alloc&) {
    failure = {FailureKind::kSystem, ENOMEM, "its records cannot be had in memory"};
    return 1;
  }
}

const char* ConditionName(DailyCondition condition) {
  switch (condition) {
    case DailyCondition::kConsistent:
      return "consistent";
    case DailyCondition::kTail:
      return "tail";
    default:
      return "damaged";
  }
}

// The records of `read` as a NumPy array of `taken` rows of RECORD_SIZE bytes, which owns them.
py::array RecordBytes(FileRead& read) {
  auto* records = new std::vector<SpectrumRecord>(std::move(read.records));
  py::capsule owner(records,
                    [](void* held) { delete static_cast<std::vector<SpectrumRecord>*>(held); });
  return py::array(
      py::dtype("u1"),
      {static_cast<py::ssize_t>(records->size()), static_cast<py::ssize_t>(RECORD_SIZE)},
      reinterpret_cast<const std::uint8_t*>(records->data()), owner);
}

py::dict AsDict(FileRead& read) {
  const DailyFileState& state = read.state;
  py::dict out;
  out["path"] = read.path;
  out["record_count"] = state.header.recordCount;
  out["pixel_count"] = state.header.pixelCount;
  out["length"] = state.length;
  out["complete_entries"] = state.completeEntries;
  out["tail_bytes"] = state.tailBytes;
  out["condition"] = ConditionName(state.condition);
  out["not_daily"] = read.notDaily;
  out["description"] = read.notDaily.empty() ? StateText(state) : NotDailyText(read.notDaily);
  out["device"] = read.identity.device;
  out["inode"] = read.identity.inode;
  out["taken"] = read.taken;
  out["digest"] = read.digest;
  out["sha256"] = read.sha256;
  out["partly_taken"] = read.partlyTaken;
  out["records"] = RecordBytes(read);
  return out;
}

// Files read side by side: as many as keep a disk's queue filled when their pages are not
// cached, and few enough that the threads cost nothing next to the reads.
constexpr unsigned kReadingThreads = 8;

// Reads the files of `paths` on up to kReadingThreads threads, the interpreter free meanwhile,
// each file whole by one thread; raises for the first file, in the order given, that cannot be
// read (the files after it may have been read or not).
py::list ReadFiles(const std::vector<std::string>& paths, bool force, double timeout,
                   bool checksums) {
  std::vector<FileRead> reads(paths.size());
  std::vector<Failure> failures(paths.size());
  std::vector<char> failed(paths.size(), 0);
  {
    py::gil_scoped_release free;
    // After a failure, no file later in the order is begun: it would not be reported.
    std::atomic<std::size_t> firstFailed{paths.size()};
    ForEachSideBySide(paths.size(), kReadingThreads, [&](std::size_t i) {
      if (i > firstFailed ||
          ReadFileOrSayWhy(paths[i], force, timeout, checksums, reads[i], failures[i]) == 0) {
        return;
      }
      failed[i] = 1;
      std::size_t known = firstFailed.load();
      while (i < known && !firstFailed.compare_exchange_weak(known, i)) {
      }
    });
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (failed[i] != 0) {
      Raise(paths[i], failures[i]);
    }
  }
  py::list out;
  for (FileRead& read : reads) {
    out.append(AsDict(read));
  }
  return out;
}

// What a reader knows of a file it read, to read its spectra later.
struct Expected {
  FileIdentity identity{};
  std::int32_t pixelCount = 0;
  std::int64_t taken = 0;
  std::uint64_t digest = 0;
};

// File times advance in steps of the system's clock tick, so a file written again within the
// same step keeps its stamp. A stamp tells a later write apart only once it lies further back
// than a step or two: until then the records are looked at on every read.
constexpr std::int64_t kStampSettlesNs = 100'000'000;

bool IsSettled(const FileStamp& stamp) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return std::max(stamp.modified, stamp.changed) < now - kStampSettlesNs;
}

// A daily file kept open between reads of its spectra, not locked in between. Each read takes
// the shared lock and checks that the file is still the one read first.
class OpenedFile {
 public:
  OpenedFile(std::string path, const Expected& expected)
      : path_(std::move(path)), expected_(expected) {
    Failure failure;
    int status = 0;
    {
      py::gil_scoped_release free;
      status = OpenForReads(path_, file_, failure);
      errno = 0;
      FileIdentity identity{};
      if (status == 0 && QueryIdentity(file_, identity) != 0) {
        status = SystemFailure(failure, "cannot be read");
      } else if (status == 0 && !identity.SameFile(expected_.identity)) {
        failure = {FailureKind::kChanged, 0,
                   "was replaced by another file since it was opened; open it again"};
        status = 1;
      }
    }
    if (status != 0) {
      Raise(path_, failure);
    }
  }

  // The spectra of `entries` (entry indices below the entries taken), values `firstPixel` to
  // `firstPixel + pixels` of each, into a new float32 array of shape (entries, pixels).
  // The records of the entries taken, as rows of RECORD_SIZE bytes, under the shared lock, from
  // the file first read.
  py::array ReadTakenRecords(double timeout) {
    FileRead read;
    Failure failure;
    int status = 0;
    {
      py::gil_scoped_release free;
      const std::lock_guard<std::mutex> one(mutex_);
      status = LockShared(file_, timeout, failure);
      if (status == 0) {
        status = Check(failure) != 0 || ReadRecords(file_, expected_.pixelCount, expected_.taken,
                                                    read.records, failure) != 0;
        errno = 0;
        if (Unlock(file_) != 0 && status == 0) {
          status = SystemFailure(failure, "its shared lock cannot be let go");
        }
      }
    }
    if (status != 0) {
      Raise(path_, failure);
    }
    return RecordBytes(read);
  }

  py::array_t<float> Read(
      const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& entries,
      std::int64_t firstPixel, std::int64_t pixels, double timeout) {
    if (firstPixel < 0 || pixels < 0 || firstPixel + pixels > expected_.pixelCount) {
      throw py::index_error("pixels out of range");
    }
    const py::ssize_t count = entries.size();
    for (py::ssize_t i = 0; i < count; ++i) {
      if (entries.data()[i] < 0 || entries.data()[i] >= expected_.taken) {
        throw py::index_error("entry out of range");
      }
    }
    py::array_t<float> out({count, static_cast<py::ssize_t>(pixels)});
    float* values = out.mutable_data();
    const std::int64_t* wanted = entries.data();
    Failure failure;
    int status = 0;
    {
      py::gil_scoped_release free;
      // One read at a time: the lock of the file is one for all threads that share it.
      const std::lock_guard<std::mutex> one(mutex_);
      status = LockShared(file_, timeout, failure);
      if (status == 0) {
        status = ReadLocked(wanted, count, firstPixel, pixels, values, failure);
        errno = 0;
        if (Unlock(file_) != 0 && status == 0) {
          status = SystemFailure(failure, "its shared lock cannot be let go");
        }
      }
    }
    if (status != 0) {
      Raise(path_, failure);
    }
    return out;
  }

 private:
  // Checks the file against what was read first and reads the spectra; the lock is held.
  int ReadLocked(const std::int64_t* wanted, py::ssize_t count, std::int64_t firstPixel,
                 std::int64_t pixels, float* values, Failure& failure) {
    if (Check(failure) != 0) {
      return 1;
    }
    const auto bytes = static_cast<std::size_t>(pixels) * sizeof(float);
    for (py::ssize_t i = 0; i < count; ++i) {
      const std::int64_t at = DailyEntryOffset(expected_.pixelCount, wanted[i]) +
                              static_cast<std::int64_t>(RECORD_SIZE) + 4 * firstPixel;
      errno = 0;
      if (ReadAt(file_, values + i * pixels, bytes, at) != static_cast<std::int64_t>(bytes)) {
        return SystemFailure(failure, "ended inside an entry while its spectrum was read");
      }
    }
    return 0;
  }

  // 0 when the open file is the one first read and holds the entries read then: the same
  // identity and pixel count, a count and a length that hold them, and (looked at again only
  // when the file was written to since the last look) the same records.
  int Check(Failure& failure) {
    FileStamp stamp{};
    DailyFileState state{};
    errno = 0;
    if (QueryStamp(file_, stamp) != 0 || ReadDailyState(file_, state) != 0) {
      return SystemFailure(failure, "cannot be read");
    }
    const DailyFileHeader& header = state.header;
    std::string what;
    if (header.pixelCount != expected_.pixelCount) {
      what = "its pixel count is now " + std::to_string(header.pixelCount) + ", not the " +
             std::to_string(expected_.pixelCount) + " it had when it was opened";
    } else if (header.recordCount < expected_.taken) {
      what = "its header now counts " + CountOf(header.recordCount, "entry", "entries") +
             ", fewer than the " + std::to_string(expected_.taken) +
             " read when it was opened (a repair or a removal of duplicates rewrote it)";
    } else if (state.length < DailyEntryOffset(expected_.pixelCount, expected_.taken)) {
      what = "it is now " + CountOf(state.length, "byte", "bytes") + " long, too short for the " +
             CountOf(expected_.taken, "entry", "entries") + " read when it was opened";
    } else if (!verified_ || !(*verified_ == stamp)) {
      std::vector<SpectrumRecord> records;
      if (ReadRecords(file_, expected_.pixelCount, expected_.taken, records, failure) != 0) {
        return 1;
      }
      if (RecordsDigest(records) != expected_.digest) {
        what =
            "the records of its entries are no longer the ones read when it was opened "
            "(the file was rewritten in place)";
      } else if (IsSettled(stamp)) {
        verified_ = stamp;
      }
    }
    if (what.empty()) {
      return 0;
    }
    failure = {FailureKind::kChanged, 0, what + "; open it again"};
    return 1;
  }

  std::string path_;
  Expected expected_;
  UpdateFile file_;
  std::optional<FileStamp> verified_;  // the file's stamp when its records were last found equal
  std::mutex mutex_;
};

py::dict StateOf(const std::string& path, bool force, double timeout) {
  FileRead read;
  Failure failure;
  int status = 0;
  {
    py::gil_scoped_release free;
    UpdateFile file;
    status = OpenForReads(path, file, failure) != 0 || LockShared(file, timeout, failure) != 0;
    errno = 0;
    if (status == 0 && ReadDailyState(file, read.state) != 0) {
      status = SystemFailure(failure, "cannot be read");
    }
    errno = 0;
    if (status == 0 && JudgeDailyFile(file, read.state, force, read.notDaily) != 0) {
      status = SystemFailure(failure, "ended inside its first record while it was read");
    }
  }
  if (status != 0) {
    Raise(path, failure);
  }
  read.path = path;
  return AsDict(read);
}

// Where each field of the record, its date and its clock times lies, with its NumPy type: the
// layout of record.h, which brisel.RECORD_DTYPE is made from.
struct FieldPlace {
  const char* name;
  std::size_t offset;
  const char* type;
};
const FieldPlace kRecordFields[] = {
    {"measurementType", offsetof(SpectrumRecord, measurementType), "<i4"},
    {"date", offsetof(SpectrumRecord, date), "date"},
    {"startTime", offsetof(SpectrumRecord, startTime), "time"},
    {"endTime", offsetof(SpectrumRecord, endTime), "time"},
    {"infoText1", offsetof(SpectrumRecord, infoText1), "S64"},
    {"infoText2", offsetof(SpectrumRecord, infoText2), "S64"},
    {"scans", offsetof(SpectrumRecord, scans), "<i4"},
    {"exposureTime", offsetof(SpectrumRecord, exposureTime), "<f4"},
    {"totalTime", offsetof(SpectrumRecord, totalTime), "<f4"},
    {"site", offsetof(SpectrumRecord, site), "S64"},
    {"longitude", offsetof(SpectrumRecord, longitude), "<f4"},
    {"latitude", offsetof(SpectrumRecord, latitude), "<f4"},
    {"azimuth", offsetof(SpectrumRecord, azimuth), "<f4"},
    {"elevation", offsetof(SpectrumRecord, elevation), "<f4"},
    {"fileName", offsetof(SpectrumRecord, fileName), "S1024"},
    {"temperature", offsetof(SpectrumRecord, temperature), "<f4"},
};
const FieldPlace kDateFields[] = {
    {"year", offsetof(SpectrumDate, year), "<i2"},
    {"day", offsetof(SpectrumDate, day), "i1"},
    {"month", offsetof(SpectrumDate, month), "i1"},
};
const FieldPlace kTimeFields[] = {
    {"minute", offsetof(SpectrumTime, minute), "u1"},
    {"hour", offsetof(SpectrumTime, hour), "u1"},
    {"hundredths", offsetof(SpectrumTime, hundredths), "u1"},
    {"second", offsetof(SpectrumTime, second), "u1"},
};
static_assert(sizeof(SpectrumRecord::infoText1) == 64 && sizeof(SpectrumRecord::fileName) == 1024);

template <std::size_t N>
py::list Layout(const FieldPlace (&fields)[N]) {
  py::list layout;
  for (const FieldPlace& field : fields) {
    layout.append(py::make_tuple(field.name, field.offset, field.type));
  }
  return layout;
}

}  // namespace

void BindDaily(py::module_& module) {
  module.doc() = "Daily files read under their shared locks (brisel.read_daily is the interface)";
  static py::exception<std::exception> lockTimeout(module, "LockTimeout", PyExc_TimeoutError);
  static py::exception<std::exception> fileChanged(module, "FileChanged", PyExc_ValueError);
  lockTimeoutError = lockTimeout.ptr();
  fileChangedError = fileChanged.ptr();
  module.attr("HEADER_SIZE") = DAILY_HEADER_SIZE;
  module.attr("RECORD_SIZE") = RECORD_SIZE;
  module.attr("RECORD_FIELDS") = Layout(kRecordFields);
  module.attr("DATE_FIELDS") = Layout(kDateFields);
  module.attr("TIME_FIELDS") = Layout(kTimeFields);
  py::list types;
  for (const std::int32_t code : {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET}) {
    types.append(py::make_tuple(code, MeasurementTypeText(code)));
  }
  module.attr("MEASUREMENT_TYPES") = types;
  module.def("is_daily_pixel_count", &IsDailyPixelCount,
             "True for every pixel count a daily file can have");
  module.def("read_files", &ReadFiles, py::arg("paths"), py::arg("force"), py::arg("timeout"),
             py::arg("checksums"),
             "The state and the records of each daily file, read under its shared lock");
  module.def("state_of", &StateOf, py::arg("path"), py::arg("force"), py::arg("timeout"),
             "The state of a daily file, read under its shared lock (no records)");
  py::class_<Expected>(module, "Expected")
      .def(py::init([](std::uint64_t device, std::uint64_t inode, std::int32_t pixelCount,
                       std::int64_t taken, std::uint64_t digest) {
             return Expected{{device, inode, 0}, pixelCount, taken, digest};
           }),
           py::arg("device"), py::arg("inode"), py::arg("pixel_count"), py::arg("taken"),
           py::arg("digest"));
  py::class_<OpenedFile>(module, "OpenedFile")
      .def(py::init<std::string, const Expected&>(), py::arg("path"), py::arg("expected"))
      .def("read", &OpenedFile::Read, py::arg("entries"), py::arg("first_pixel"), py::arg("pixels"),
           py::arg("timeout"),
           "The spectra of the entries, under the shared lock, from the file first read")
      .def("read_records", &OpenedFile::ReadTakenRecords, py::arg("timeout"),
           "The records of the entries taken, under the shared lock, from the file first read");
}

}  // namespace brisel::python
