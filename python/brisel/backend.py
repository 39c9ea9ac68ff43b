"""The xarray backend of Brisel daily files: ``xr.open_dataset(path, engine="brisel")``.

The Dataset is the one ``Brisel_Inspect --netcdf`` writes for the same files and options (the
layout of docs/netcdf-layout.md), as xarray reads that file back: a ``time`` dimension of the
entries sorted by start time (UTC), ``time_bnds``, the record's numbers and texts per entry,
``spectrum(time, pixel)`` with its ``pixel`` (and ``wavelength``) coordinate, the station's
coordinates and the global attributes. The spectra stay in the files until they are used: the
records are read one by one and the spectra are a lazily indexed array over the files mapped
into memory, so that opening a year of daily files reads only their records.

The variables are first built as the netCDF file stores them and then decoded by xarray's own
CF decoding, with the decoding options ``open_dataset`` was given, so that both ways of opening
the data give one Dataset.
"""
import ctypes
import datetime
import hashlib
import math
import os
import re
import stat
import threading
import warnings

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import __version__, _quality, zen
from ._daily import (HEADER_SIZE, MEASUREMENT_TYPES, MOST_PIXELS, RECORD_SIZE,
                     DamagedDailyFileError, NotDailyFileError, _SharedLock, _state_of_open,
                     map_spectra, read_records)


class DailyFileWarning(UserWarning):
    """A daily file was opened with less than all of its bytes: it is damaged or has bytes
    beyond its counted entries, or entries without a calendar date-time were left out."""


class MetadataWarning(UserWarning):
    """A line of a metadata file was ignored ("FILE:LINE: why")."""


# --- Inputs ---------------------------------------------------------------------------------

def _daily_paths(source):
    """The daily files of a file or directory, as the inspector's walk takes them: regular
    files whose names neither begin with "." nor end in ".bak", names in byte order,
    directories in their place. Entries that lead nowhere (a dangling link) and other kinds of
    file are passed over, and so is a directory reached again through a link: one higher up
    the same branch (a loop) or one walked already."""
    path = os.fspath(source)
    if not os.path.isdir(path):
        return [path]
    found = []
    _walk_directory(path, [], set(), found)
    return found


def _walk_directory(path, branch, walked, found):
    try:
        status = os.stat(path)
        identity = (status.st_dev, status.st_ino)
    except OSError:
        identity = None  # walked, as the inspector walks a directory it cannot identify
    if identity is not None:
        if identity in branch or identity in walked:
            return
        walked.add(identity)
        branch.append(identity)
    for name in sorted(os.listdir(path), key=os.fsencode):
        if name.startswith(".") or name.endswith(".bak"):
            continue
        below = path + "/" + name
        try:
            mode = os.stat(below).st_mode
        except OSError:
            continue
        if stat.S_ISDIR(mode):
            _walk_directory(below, branch, walked, found)
        elif stat.S_ISREG(mode):
            found.append(below)
    if identity is not None:
        branch.pop()


class _Source:
    """One daily file: its counted, complete entries' records and its spectra mapped."""

    def __init__(self, path, checksums):
        self.path = path
        with _SharedLock(path) as fd:
            state = _state_of_open(fd, False)
            if state.state == "not daily":
                raise NotDailyFileError(f"{path}: {state.description()}", path, state)
            self.state = state
            taken = min(state.record_count, state.complete_entries)
            if state.state != "consistent":
                warnings.warn(f"{path}: {state.description()}; the {_count(taken, 'entry')} "
                              "the header counts and the file holds whole are taken",
                              DailyFileWarning, stacklevel=4)
            self.records = read_records(fd, state, taken)
            self.size = state.length
            self.digest = _sha256(fd) if checksums else None
        self.spectra = map_spectra(path, state.pixel_count, taken)


def _count(n, word):
    """"1 entry", "3 entries"."""
    if n == 1:
        return f"1 {word}"
    return f"{n} {word[:-1]}ies" if word.endswith("y") else f"{n} {word}s"


def _sha256(fd):
    digest = hashlib.sha256()
    offset = 0
    while True:
        block = os.pread(fd, 1 << 20, offset)
        if not block:
            return digest.hexdigest()
        digest.update(block)
        offset += len(block)


# --- Numbers as the C library reads them ---------------------------------------------------

_LIBC = ctypes.CDLL(None)
_LIBC.strtod.restype = ctypes.c_double
_LIBC.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]


def _strtod_whole(text):
    """The number of `text` read by strtod, or None unless it takes the whole text (blanks
    after it allowed)."""
    raw = text.encode("utf-8", "surrogateescape")
    if not raw.strip(b" \t"):
        return None
    buffer = ctypes.create_string_buffer(raw)
    end = ctypes.c_char_p()
    value = _LIBC.strtod(buffer, ctypes.byref(end))
    consumed = ctypes.cast(end, ctypes.c_void_p).value - ctypes.addressof(buffer)
    if consumed == 0 or raw[consumed:].strip(b" \t"):
        return None
    return value


# --- Options --------------------------------------------------------------------------------

def _utc_offset_seconds(offset):
    """Seconds the station clock runs ahead of UTC, from "+HH:MM" or "-HH:MM"."""
    match = re.fullmatch(r"([+-])([0-9]{2}):([0-9]{2})", offset)
    if not match or int(match.group(2)) > 23 or int(match.group(3)) > 59:
        raise ValueError(f"utc_offset {offset!r} is not ±HH:MM (hours 00 to 23, minutes 00 to "
                         "59), e.g. '+01:00'")
    seconds = int(match.group(2)) * 3600 + int(match.group(3)) * 60
    return -seconds if match.group(1) == "-" else seconds


TEXT_KEYS = ["title", "summary", "keywords", "institution", "creator_name", "creator_email",
             "creator_url", "project", "license", "references", "acknowledgement",
             "naming_authority", "id", "platform", "instrument", "instrument_number", "comment"]
NUMBER_KEYS = {"latitude": lambda v: -90 <= v <= 90, "longitude": lambda v: -180 <= v <= 360,
               "altitude": math.isfinite}
NUMBER_RANGES = {"latitude": "-90 to 90", "longitude": "-180 to 360", "altitude": "finite"}


def _utf8_or_latin1(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def read_metadata(path):
    """The station and dataset description of a metadata file: {key: value}, texts as str,
    latitude, longitude and altitude as float. Lines that cannot be used give a
    :class:`MetadataWarning` each and are ignored; OSError when the file cannot be read."""
    name = os.fspath(path)
    with open(name, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    values = {}
    given_on = {}

    def warn(number, why):
        warnings.warn(f"{name}:{number}: {why}", MetadataWarning, stacklevel=3)

    for number, raw in enumerate(lines, start=1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        text = _utf8_or_latin1(raw)
        bare = text.strip(" \t")
        if not bare or bare[0] in "#;":
            continue
        if "=" not in text:
            warn(number, f"not key=value: {bare}")
            continue
        key, value = text.split("=", 1)
        key = key.strip(" \t").lower() if key.isascii() else key.strip(" \t")
        value = value.strip(" \t")
        if key not in TEXT_KEYS and key != "station_name" and key not in NUMBER_KEYS:
            warn(number, f"unknown key {key!r}")
            continue
        if not value:
            warn(number, f"{key} has an empty value")
            continue
        if key in NUMBER_KEYS:
            number_value = _strtod_whole(value)
            if number_value is None:
                warn(number, f"{key} {value!r} is not a number")
                continue
            if not NUMBER_KEYS[key](number_value):
                warn(number, f"{key} {value} is out of its range ({NUMBER_RANGES[key]})")
                continue
            value = number_value
        if key in values:
            warn(number, f"{key} given again (first on line {given_on[key]}); this value counts")
        values[key] = value
        given_on[key] = number
    return values


def _wavelengths(option, pixels):
    """(wavelengths in nm, comment) of the wavelengths option: a calibration file of one value
    a line, or "c0,c1,..." polynomial coefficients in the pixel index."""
    text = os.fspath(option)
    if os.path.exists(text):
        values = []
        with open(text, "rb") as f:
            lines = f.read().split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        for number, raw in enumerate(lines, start=1):
            line = raw[:-1] if raw.endswith(b"\r") else raw
            bare = line.strip(b" \t")
            if not bare or bare[:1] in (b";", b"#"):
                continue
            value = _strtod_whole(line.decode("latin-1"))
            if value is None:
                raise ValueError(f"{text}:{number}: not one number: "
                                 f"{line.decode('latin-1')}")
            values.append(value)
        result = np.array(values, dtype=np.float64)
        if result.size != pixels:
            raise ValueError(f"{text}: holds {result.size} wavelengths; the daily files have "
                             f"{pixels} pixels")
        comment = f"from the calibration file {text}"
    else:
        coefficients = []
        for part in text.split(","):
            value = _strtod_whole(part)
            if value is None:
                raise ValueError(f"wavelengths {text!r} is neither a file nor a comma-separated "
                                 "list of polynomial coefficients")
            coefficients.append(value)
        p = np.arange(pixels, dtype=np.float64)
        result = np.zeros(pixels, dtype=np.float64)
        for c in reversed(coefficients):
            result = result * p + c
        comment = ("c0 + c1 p + c2 p^2 + ... of the pixel index p, with c0, c1, ... = " + text)
    if not np.all(np.isfinite(result)):
        raise ValueError(f"wavelengths {text}: a wavelength is not finite")
    return result, comment


# --- Times ----------------------------------------------------------------------------------

def _days_from_civil(year, month, day):
    """Days from 1970-01-01 to dates of the proleptic Gregorian calendar (int64 arrays)."""
    y = year - (month <= 2)
    era = np.floor_divide(y, 400)
    yoe = y - era * 400
    mp = (month + 9) % 12
    doy = (153 * mp + 2) // 5 + day - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def _month_length(year, month):
    leap = ((year % 4 == 0) & (year % 100 != 0)) | (year % 400 == 0)
    lengths = np.array([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])
    return lengths[np.clip(month, 1, 12) - 1] + ((month == 2) & leap)


EARLIEST_YEAR, LATEST_YEAR = 1900, 2200  # of the record dates taken as times


def _times(records, offset):
    """(start, end, valid) in seconds since 1970 UTC of the records; valid where the date and
    both clock times form a calendar date-time of the years 1900 to 2200 (the years a daily
    file's first record must lie in)."""
    date = records["date"]
    year = date["year"].astype(np.int64)
    month = date["month"].astype(np.int64)
    day = date["day"].astype(np.int64)
    valid = (year >= EARLIEST_YEAR) & (year <= LATEST_YEAR) & (month >= 1) & (month <= 12) & \
        (day >= 1) & (day <= _month_length(year, month))
    seconds = []
    for part in ("startTime", "endTime"):
        t = records[part]
        hour, minute, second = (t[f].astype(np.int64) for f in ("hour", "minute", "second"))
        valid &= (hour <= 23) & (minute <= 59) & (second <= 59)
        seconds.append(hour * 3600 + minute * 60 + second)
    days = _days_from_civil(year, month, day)
    start = days * 86400 + seconds[0] - offset
    end = days * 86400 + seconds[1] - offset + np.where(seconds[1] < seconds[0], 86400, 0)
    return start, end, valid


def _iso(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def _duration(seconds):
    seconds = int(seconds)
    days, rest = divmod(seconds, 86400)
    hours, rest = divmod(rest, 3600)
    minutes, rest = divmod(rest, 60)
    text = "P" + (f"{days}D" if days else "")
    if hours or minutes or rest:
        text += "T" + (f"{hours}H" if hours else "") + (f"{minutes}M" if minutes else "") + \
            (f"{rest}S" if rest else "")
    return "PT0S" if text == "P" else text


# --- The spectra, lazily --------------------------------------------------------------------

class DailySpectrumArray(BackendArray):
    """spectrum(time, pixel) over the mapped spectra of several daily files, rows in the
    Dataset's time order; only the rows and pixels asked for are read."""

    def __init__(self, sources, file_of_row, entry_of_row, pixels):
        self.sources = sources
        self.file_of_row = file_of_row
        self.entry_of_row = entry_of_row
        self.shape = (len(file_of_row), pixels)
        self.dtype = np.dtype("float32")
        self.lock = threading.Lock()

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER,
                                                  self._raw_indexing_method)

    def close(self):
        """Lets go of the mapped files; the spectra cannot be read any more."""
        self.sources = None

    def _raw_indexing_method(self, key):
        if self.sources is None:
            raise ValueError("the daily files of this Dataset were closed")
        rows_key, pixels_key = key
        rows = np.arange(self.shape[0])[rows_key]
        scalar_row = np.ndim(rows) == 0
        rows = np.atleast_1d(rows)
        pixels_selected = np.arange(self.shape[1])[pixels_key]
        out = np.empty((rows.size,) + np.shape(pixels_selected), dtype=self.dtype)
        files = self.file_of_row[rows]
        for f in np.unique(files):
            where = np.nonzero(files == f)[0]
            entries = self.entry_of_row[rows[where]]
            out[where] = self.sources[f].spectra[entries][:, pixels_key]
        return out[0] if scalar_row else out


class QualityFlagArray(BackendArray):
    """quality_flag(time) by the C++ quality rule, each daily file judged as one day against the
    day before's file, which is found by name; a file's spectra are read only when one of its
    rows is asked for, so that opening stays lazy."""

    def __init__(self, sources, file_of_row, entry_of_row, sza, utc_offset_seconds):
        self.sources = sources
        self.file_of_row = file_of_row
        self.entry_of_row = entry_of_row
        self.sza = sza
        self.utc_offset_seconds = utc_offset_seconds
        self.shape = (len(file_of_row),)
        self.dtype = np.dtype("int32")
        self.lock = threading.Lock()
        self._flags = {}

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER,
                                                  self._raw_indexing_method)

    def _day(self, f):
        with self.lock:
            if f not in self._flags:
                source = self.sources[f]
                self._flags[f] = _quality.flags(
                    source.records.tobytes(), np.asarray(source.spectra, dtype=np.float32),
                    _previous_levels(source.path), {}, self.sza, self.utc_offset_seconds)
            return self._flags[f]

    def _raw_indexing_method(self, key):
        if self.sources is None:
            raise ValueError("the daily files of this Dataset were closed")
        rows = np.arange(self.shape[0])[key[0]]
        scalar_row = np.ndim(rows) == 0
        rows = np.atleast_1d(rows)
        out = np.empty(rows.size, dtype=self.dtype)
        files = self.file_of_row[rows]
        for f in np.unique(files):
            where = np.nonzero(files == f)[0]
            out[where] = self._day(int(f))[self.entry_of_row[rows[where]]]
        return out[0] if scalar_row else out


def _previous_levels(path):
    """The dark and offset levels of the daily file of the day before `path`'s, or None when
    there is none that is a daily file."""
    previous = _quality.previous_day_path(path)
    if not previous or not os.path.isfile(previous):
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DailyFileWarning)
            source = _Source(previous, False)
        return _quality.day_levels(source.records.tobytes(),
                                   np.asarray(source.spectra, dtype=np.float32))
    except (OSError, ValueError):
        return None


# --- The Dataset ----------------------------------------------------------------------------

STATION_ORDER = ["latitude", "longitude", "altitude", "station_name"]


def _char_array(texts):
    """NUL-padded char array (entries, strlen) of texts in UTF-8, strlen at least 1."""
    encoded = [t.encode("utf-8") for t in texts]
    width = max([len(e) for e in encoded] + [1])
    if not encoded:
        return np.zeros((0, width), dtype="S1")
    return np.array(encoded, dtype=f"S{width}").reshape(-1, 1).view("S1").reshape(
        len(encoded), width)


def _record_chars(values):
    """The char array of record text fields (an S array): each text up to its first NUL, kept
    as it is when it is ASCII (the common case, done on the whole array at once), else read as
    UTF-8 or Latin-1 and written in UTF-8."""
    count, width = values.size, values.dtype.itemsize
    raw = np.ascontiguousarray(values).view(np.uint8).reshape(count, width)
    zero = raw == 0
    lengths = np.where(zero.any(axis=1), zero.argmax(axis=1), width)
    longest = max(int(lengths.max(initial=0)), 1)
    kept = raw[:, :longest].copy()
    kept[np.arange(longest) >= lengths[:, None]] = 0
    other = np.nonzero((kept >= 0x80).any(axis=1))[0]
    if other.size == 0:
        return kept.view("S1")
    texts = [_utf8_or_latin1(bytes(row[:n])) for row, n in zip(kept, lengths)]
    return _char_array(texts)


def _missing(values):
    """float32 values with NaN for every value that is not finite."""
    values = np.asarray(values, dtype=np.float32)
    return np.where(np.isfinite(values), values, np.float32(np.nan)).astype(np.float32)


def _variable(dims, data, attrs, fill=False):
    attrs = dict(attrs)
    if fill:
        attrs["_FillValue"] = np.array(np.nan, dtype=np.asarray(data).dtype)[()]
    return xr.Variable(dims, data, attrs)


def build_raw_dataset(paths, utc_offset=None, metadata=None, wavelengths=None, sza=None,
                      checksums=False, history=None):
    """The variables and attributes of the export of `paths`, as the netCDF file stores them
    (before CF decoding): a dict of xarray Variables and a dict of global attributes."""
    if sza not in (None, "east", "west"):
        raise ValueError(f"sza must be None, 'east' or 'west', not {sza!r}")
    offset = 0 if utc_offset is None else _utc_offset_seconds(utc_offset)
    station = {} if metadata is None else read_metadata(metadata)
    sources = [_Source(p, checksums) for p in paths]
    if not sources:
        raise ValueError("no daily file to open")
    pixels = sources[0].state.pixel_count
    for source in sources[1:]:
        if source.state.pixel_count != pixels:
            raise ValueError(f"{source.path}: pixel count {source.state.pixel_count}, not the "
                             f"{pixels} of {sources[0].path}; files of different pixel counts "
                             "cannot go into one Dataset")
    calibration = None if wavelengths is None else _wavelengths(wavelengths, pixels)

    # Every entry with a calendar date-time, then sorted by start (stable: input order).
    columns = {"file": [], "entry": [], "start": [], "end": [], "records": []}
    for f, source in enumerate(sources):
        start, end, valid = _times(source.records, offset)
        left_out = int(np.count_nonzero(~valid))
        if left_out:
            warnings.warn(f"{source.path}: {_count(left_out, 'entry')} without a calendar "
                          "date-time left out", DailyFileWarning, stacklevel=3)
        index = np.nonzero(valid)[0]
        columns["file"].append(np.full(index.size, f, dtype=np.int64))
        columns["entry"].append(index)
        columns["start"].append(start[index])
        columns["end"].append(end[index])
        columns["records"].append(source.records[index])
    start = np.concatenate(columns["start"])
    if start.size == 0:
        raise ValueError(f"{', '.join(s.path for s in sources)}: no entry to open")
    order = np.argsort(start, kind="stable")
    start = start[order]
    end = np.concatenate(columns["end"])[order]
    file_of_row = np.concatenate(columns["file"])[order]
    entry_of_row = np.concatenate(columns["entry"])[order]
    records = np.concatenate(columns["records"])[order]
    middle = (start.astype(np.float64) + end.astype(np.float64)) / 2.0

    coordinates = " ".join(k for k in STATION_ORDER if k in station)
    along = {"coordinates": coordinates} if coordinates else {}
    units_time = "seconds since 1970-01-01 00:00:00 UTC"
    variables = {}

    offset_given = utc_offset is not None and utc_offset not in ("+00:00", "-00:00")
    variables["time"] = _variable(("time",), start.astype(np.float64), {
        "units": units_time, "long_name": "start of the measurement", "standard_name": "time",
        "calendar": "standard", "axis": "T", "bounds": "time_bnds",
        "comment": (f"the record's date and start time, the station clock taken as "
                    f"UTC{utc_offset} and converted to UTC" if offset_given else
                    "the record's date and start time, the station clock taken as UTC")})
    variables["time_bnds"] = _variable(("time", "nv"), np.stack(
        [start, end], axis=1).astype(np.float64), {
        "units": units_time, "long_name": "start and end of the measurement",
        "calendar": "standard", "comment": "an end time before the start time is on the next day"})
    variables["measurement_duration"] = _variable(("time",), (end - start).astype(np.float32), {
        "units": "s", "long_name": "duration of the measurement", "comment": "end minus start",
        **along})
    variables["measurement_type"] = _variable(("time",), records["measurementType"].astype(
        np.int32), {"long_name": "measurement type",
                    "flag_values": np.array(sorted(MEASUREMENT_TYPES), dtype=np.int32),
                    "flag_meanings": "spectrum zenith dark lamp offset", **along})
    variables["scans"] = _variable(("time",), records["scans"].astype(np.int32), {
        "units": "1", "long_name": "number of scans", **along})
    variables["exposure_time"] = _variable(("time",), _missing(records["exposureTime"]), {
        "units": "s", "long_name": "exposure time of one scan", **along}, fill=True)
    variables["total_time"] = _variable(("time",), _missing(records["totalTime"]), {
        "units": "s", "long_name": "total time as recorded",
        "comment": "from an MFC STD file: the number of scans times the exposure time of one "
                   "scan; from an MFC binary file: the end minus the start time of its header; "
                   "measurement_duration is the length of the measurement", **along}, fill=True)
    elevation = records["elevation"].astype(np.float32)
    variables["viewing_elevation_angle"] = _variable(("time",), _missing(elevation), {
        "units": "degree", "long_name": "viewing elevation angle",
        "comment": "as recorded; 90 is the zenith", **along}, fill=True)
    variables["viewing_zenith_angle"] = _variable(("time",), _missing(
        (90.0 - elevation.astype(np.float64)).astype(np.float32)), {
        "units": "degree", "long_name": "viewing zenith angle", "standard_name": "zenith_angle",
        "comment": "90 minus the viewing elevation angle", **along}, fill=True)
    variables["viewing_azimuth_angle"] = _variable(("time",), _missing(records["azimuth"]), {
        "units": "degree", "long_name": "viewing azimuth angle", "comment": "as recorded",
        **along}, fill=True)
    variables["temperature"] = _variable(("time",), _missing(records["temperature"]), {
        "long_name": "temperature",
        "comment": "as the instrument gives it; its unit is not recorded", **along}, fill=True)
    latitude = records["latitude"].astype(np.float32)
    variables["site_latitude"] = _variable(("time",), _missing(latitude), {
        "units": "degrees_north", "long_name": "latitude of the site as recorded", **along},
        fill=True)
    recorded_longitude = records["longitude"].astype(np.float32)
    site_longitude = -recorded_longitude if sza == "west" else recorded_longitude
    longitude_attrs = {
        "east": {"units": "degrees_east", "comment": "recorded as positive toward the east"},
        "west": {"units": "degrees_east",
                 "comment": "recorded as positive toward the west; negated here"},
        None: {"units": "degree",
               "comment": "as recorded; whether positive toward the east or the west was not "
                          "given"}}[sza]
    variables["site_longitude"] = _variable(("time",), _missing(site_longitude), {
        "units": longitude_attrs["units"], "long_name": "longitude of the site",
        "comment": longitude_attrs["comment"], **along}, fill=True)
    paths = [_utf8_or_latin1(os.fsencode(source.path)) for source in sources]
    texts = {
        "site": ("site", _record_chars(records["site"])),
        "info_text_1": ("first information text", _record_chars(records["infoText1"])),
        "info_text_2": ("second information text", _record_chars(records["infoText2"])),
        "file_name": ("file name of the measurement", _record_chars(records["fileName"])),
        "source_file": ("daily file of the entry", _char_array(paths)[file_of_row]),
    }
    for name, (long_name, chars) in texts.items():
        variables[name] = _variable(("time", f"{name}_strlen"), chars, {
            "long_name": long_name, "_Encoding": "utf-8", **along})
    variables["entry_index"] = _variable(("time",), entry_of_row.astype(np.int32), {
        "units": "1", "long_name": "index of the entry in its daily file", **along})
    if sza is not None:
        finite = np.isfinite(latitude) & np.isfinite(recorded_longitude)
        # The module counts longitudes positive toward the west, and the azimuth from the
        # south toward the west; turned to north, clockwise.
        longitude = recorded_longitude.astype(np.float64)
        west = -longitude if sza == "east" else longitude
        zenith, azimuth = zen.solar_position(25203.0 + middle / 86400.0, west,
                                             latitude.astype(np.float64))
        azimuth = np.fmod(azimuth + 180.0, 360.0)
        zenith = np.where(finite, zenith, np.nan)
        azimuth = np.where(finite, azimuth, np.nan)
        where = ("from Brisel's solar position; the site's longitude taken as positive toward "
                 f"the {sza}")
        variables["solar_zenith_angle"] = _variable(("time",), zenith, {
            "units": "degree", "long_name": "solar zenith angle",
            "standard_name": "solar_zenith_angle",
            "comment": f"at the middle of the measurement, {where}", **along}, fill=True)
        variables["solar_azimuth_angle"] = _variable(("time",), azimuth, {
            "units": "degree", "long_name": "solar azimuth angle",
            "standard_name": "solar_azimuth_angle",
            "comment": f"from north, clockwise, at the middle of the measurement, {where}",
            **along}, fill=True)

    flags = QualityFlagArray(sources, file_of_row, entry_of_row, sza,
                             offset)
    table = _quality.flag_table()
    variables["quality_flag"] = _variable(("time",), indexing.LazilyIndexedArray(flags), {
        "long_name": "quality flags of the measurement", "standard_name": "quality_flag",
        "valid_range": np.array([0, (1 << len(table)) - 1], dtype=np.int32),
        "flag_masks": np.array([mask for mask, _, _ in table], dtype=np.int32),
        "flag_meanings": " ".join(name for _, name, _ in table),
        "comment": "Brisel's quality rule, one bit a flag (docs/netcdf-layout.md); 0: none set; "
                   "limits: " + _quality.limits_text({}), **along})

    spectrum_coordinates = " ".join((["wavelength"] if calibration is not None else []) +
                                    [k for k in STATION_ORDER if k in station])
    spectra = DailySpectrumArray(sources, file_of_row, entry_of_row, pixels)
    variables["spectrum"] = _variable(("time", "pixel"), indexing.LazilyIndexedArray(spectra), {
        "units": "1", "long_name": "spectrum",
        "comment": "raw detector counts: the 4-byte values of the daily file read as float32, "
                   "unchanged", "ancillary_variables": "quality_flag",
        **({"coordinates": spectrum_coordinates} if spectrum_coordinates else {})})
    variables["pixel"] = _variable(("pixel",), np.arange(pixels, dtype=np.int32), {
        "units": "1", "long_name": "pixel index"})
    if calibration is not None:
        variables["wavelength"] = _variable(("pixel",), calibration[0], {
            "units": "nm", "long_name": "wavelength of the pixel",
            "standard_name": "radiation_wavelength", "comment": calibration[1]})
    if "latitude" in station:
        variables["latitude"] = _variable((), np.float64(station["latitude"]), {
            "units": "degrees_north", "standard_name": "latitude",
            "long_name": "latitude of the station"})
    if "longitude" in station:
        variables["longitude"] = _variable((), np.float64(station["longitude"]), {
            "units": "degrees_east", "standard_name": "longitude",
            "long_name": "longitude of the station"})
    if "altitude" in station:
        variables["altitude"] = _variable((), np.float64(station["altitude"]), {
            "units": "m", "standard_name": "altitude",
            "long_name": "altitude of the station above mean sea level", "positive": "up"})
    if "station_name" in station:
        chars = _char_array([station["station_name"]])
        variables["station_name"] = _variable(("station_name_strlen",), chars[0], {
            "long_name": "station name", "cf_role": "timeseries_id", "_Encoding": "utf-8"})

    attributes = {"Conventions": "CF-1.8, ACDD-1.3",
                  "title": station.get("title", "Spectra from Brisel daily files"),
                  "summary": station.get("summary", "Raw spectra and measurement records of a "
                                         "spectrometer, exported from Brisel daily files")}
    for key in TEXT_KEYS[2:]:
        if key in station:
            attributes[key] = station[key]
    if "latitude" in station and "longitude" in station:
        attributes["featureType"] = "timeSeries"
        attributes["cdm_data_type"] = "Station"
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attributes.update({
        "source": "MFC spectrometer measurements converted into daily files by Brisel_Converter",
        "product_version": __version__,
        "processing_level": "raw detector counts, uncalibrated",
        "standard_name_vocabulary": "CF Standard Name Table v79",
        "date_created": created,
        "history": f"{created}: {history or 'brisel xarray backend'}",
        "record_clock_utc_offset": "+00:00" if utc_offset is None else utc_offset,
        "time_coverage_start": _iso(start.min()),
        "time_coverage_end": _iso(end.max()),
        "time_coverage_duration": _duration(end.max() - start.min()),
    })
    finite_latitude = latitude[np.isfinite(latitude)]
    if finite_latitude.size:
        attributes["geospatial_lat_min"] = np.float64(finite_latitude.min())
        attributes["geospatial_lat_max"] = np.float64(finite_latitude.max())
        attributes["geospatial_lat_units"] = "degrees_north"
    finite_longitude = site_longitude[np.isfinite(site_longitude)]
    if finite_longitude.size:
        attributes["geospatial_lon_min"] = np.float64(finite_longitude.min())
        attributes["geospatial_lon_max"] = np.float64(finite_longitude.max())
        attributes["geospatial_lon_units"] = "degrees_east"
    if "altitude" in station:
        attributes["geospatial_vertical_min"] = np.float64(station["altitude"])
        attributes["geospatial_vertical_max"] = np.float64(station["altitude"])
        attributes["geospatial_vertical_units"] = "m"
        attributes["geospatial_vertical_positive"] = "up"
    attributes["provenance"] = "\n".join(
        f"{s.path}: {s.size} bytes" + (f", SHA-256 {s.digest}" if s.digest else "")
        for s in sources)
    return variables, attributes


def open_daily_dataset(paths, utc_offset=None, metadata=None, wavelengths=None, sza=None,
                       checksums=False, mask_and_scale=True, decode_times=True,
                       concat_characters=True, decode_coords=True, drop_variables=None,
                       use_cftime=None, decode_timedelta=None, history=None):
    """The decoded Dataset of the daily files `paths` (see :class:`BriselBackendEntrypoint`)."""
    variables, attributes = build_raw_dataset(paths, utc_offset, metadata, wavelengths, sza,
                                              checksums, history)
    decoded, attributes, coordinates = xr.conventions.decode_cf_variables(
        variables, attributes, concat_characters=concat_characters,
        mask_and_scale=mask_and_scale, decode_times=decode_times, decode_coords=decode_coords,
        drop_variables=drop_variables, use_cftime=use_cftime, decode_timedelta=decode_timedelta)
    dataset = xr.Dataset(decoded, attrs=attributes).set_coords(coordinates.intersection(decoded))
    spectra = variables["spectrum"]._data.array
    dataset.set_close(spectra.close)
    return dataset


def _fits_daily_size(path):
    try:
        with open(path, "rb") as f:
            header = f.read(HEADER_SIZE)
            length = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    if len(header) < HEADER_SIZE:
        return False
    count = int.from_bytes(header[:4], "little", signed=True)
    pixels = int.from_bytes(header[4:], "little", signed=True)
    if count < 0 or not 1 <= pixels <= MOST_PIXELS:
        return False
    return length == HEADER_SIZE + count * (RECORD_SIZE + 4 * pixels)


class BriselBackendEntrypoint(BackendEntrypoint):
    """Brisel daily files in xarray: ``xr.open_dataset("out/2017/obs_20170506.spe",
    engine="brisel")``, or a directory of them; ``xr.open_mfdataset("out/2017/obs_*.spe",
    engine="brisel")`` joins days along time.

    Options, as ``Brisel_Inspect --netcdf`` takes them:

    - ``utc_offset="+01:00"``: the station clock runs that far ahead of UTC; times are
      converted to UTC (without it the records' times are taken as UTC);
    - ``metadata=PATH``: the station and dataset description (key=value lines) that becomes
      global attributes and the station's coordinates;
    - ``wavelengths=PATH`` (one wavelength in nm a line) or ``wavelengths="c0,c1,..."``
      (polynomial coefficients in the pixel index): the ``wavelength`` coordinate;
    - ``sza="east"`` or ``"west"``: adds the solar zenith and azimuth angles, reading the
      records' longitudes as positive toward the east or the west;
    - ``checksums=True``: the ``provenance`` attribute gives each file's SHA-256 as the export
      does; it is off by default because it reads every byte of every file.

    The Dataset is the export's, with two attributes that tell when and how it was made:
    ``date_created`` (the time of opening) and ``history``. A damaged file or one with bytes
    beyond its counted entries gives a :class:`DailyFileWarning` and its counted, complete
    entries; a file that is not a daily file raises :class:`brisel.NotDailyFileError`.
    """

    description = "Brisel daily files of spectra (Brisel_Converter's output)"
    url = "https://brisel.example.org/docs/python"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "utc_offset", "metadata",
                               "wavelengths", "sza", "checksums", "mask_and_scale",
                               "decode_times", "concat_characters", "decode_coords",
                               "use_cftime", "decode_timedelta")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, utc_offset=None,
                     metadata=None, wavelengths=None, sza=None, checksums=False,
                     mask_and_scale=True, decode_times=True, concat_characters=True,
                     decode_coords=True, use_cftime=None, decode_timedelta=None):
        paths = _daily_paths(filename_or_obj)
        options = [f"{name}={value!r}" for name, value in (
            ("utc_offset", utc_offset), ("metadata", metadata), ("wavelengths", wavelengths),
            ("sza", sza)) if value is not None]
        history = (f"xarray.open_dataset({os.fspath(filename_or_obj)!r}, engine='brisel'"
                   + "".join(", " + o for o in options) + f") with brisel {__version__}")
        return open_daily_dataset(paths, utc_offset, metadata, wavelengths, sza, checksums,
                                  mask_and_scale, decode_times, concat_characters,
                                  decode_coords, drop_variables, use_cftime, decode_timedelta,
                                  history)

    def guess_can_open(self, filename_or_obj):
        """A regular file whose length is its header's: 8 + entries x (1264 + 4 x pixels)."""
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return os.path.isfile(path) and _fits_daily_size(path)
