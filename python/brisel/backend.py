"""The xarray backend of Brisel daily files: ``xr.open_dataset(path, engine="brisel")``, and
:func:`open_archive` for many files at once.

The Dataset is the one ``Brisel_Inspect --netcdf`` writes for the same files and options (the
layout of docs/netcdf-layout.md), as xarray reads that file back: a ``time`` dimension of the
entries sorted by start time (UTC), ``time_bnds``, the record's numbers and texts per entry,
``spectrum(time, pixel)`` with its ``pixel`` (and ``wavelength``) coordinate, the station's
coordinates and the global attributes. The variables, their attributes and their values come
from the export's own table in C++ (through the extension), read from the records, which are
all that opening reads; the spectra stay in the files until they are used.

The variables are first built as the netCDF file stores them and then decoded by xarray's own
CF decoding, with the decoding options ``open_dataset`` was given, so that both ways of opening
the data give one Dataset.
"""
from __future__ import annotations

import datetime
import errno
import glob
import os
import stat
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _native
from ._daily import RECORD_DTYPE, NotDailyFileError, _state, key_of, read_daily, read_files
from ._files import LOCK_TIMEOUT, FileKey, pixel_range, read_day, read_spectra
from ._version import __version__
from ._warnings import warn

PathLike = Union[str, "os.PathLike[str]"]


class DailyFileWarning(UserWarning):
    """A daily file was opened with less than all of its bytes: it is damaged or has bytes
    beyond its counted entries, or entries without a calendar date-time were left out."""


class MetadataWarning(UserWarning):
    """A line of a metadata file was ignored ("FILE:LINE: why")."""


class MixedSitesError(ValueError):
    """The daily files' entries come from more than one site (their records name different
    sites, or place them farther apart than 0.01 degrees) and ``mixed_sites`` was not given:
    the inspector refuses to export them into one file in the same way."""


class WalkWarning(UserWarning):
    """An entry of a directory being walked for daily files could not be examined (its status
    cannot be had, the directory cannot be searched or listed, or its path is too long for the
    system): it was passed over, and the Dataset lacks whatever daily files it holds."""


# --- Inputs ---------------------------------------------------------------------------------

def daily_paths(source: PathLike) -> List[str]:
    """The daily files of a file or directory, as the inspector's walk takes them.

    Parameters
    ----------
    source : str or os.PathLike
        A file (taken whatever its name) or a directory.

    Returns
    -------
    list of str
        A directory's regular files whose names neither begin with "." nor end in ".bak",
        names in byte order, directories in their place. A dangling link and other kinds of
        file are passed over, and so is a directory reached again through a link (a loop, or
        one walked already). An entry that cannot be examined is passed over with a
        :class:`WalkWarning` that says why.
    """
    path = os.fspath(source)
    if not os.path.isdir(path):
        return [path]
    found: List[str] = []
    _walk_directory(path, [], set(), found)
    return found


def _walk_directory(path: str, branch: list, walked: set, found: list) -> None:
    try:
        status = os.stat(path)
        identity: Optional[Tuple[int, int]] = (status.st_dev, status.st_ino)
    except OSError:
        identity = None  # walked, as the inspector walks a directory it cannot identify
    if identity is not None:
        if identity in branch or identity in walked:
            return
        walked.add(identity)
        branch.append(identity)
    try:
        names = sorted(os.listdir(path), key=os.fsencode)
    except OSError as failure:
        warn(f"{path}: cannot be listed ({failure.strerror}); passed over", WalkWarning)
        names = []
    for name in names:
        if name.startswith(".") or name.endswith(".bak"):
            continue
        below = path + "/" + name
        mode = _mode(below)
        if mode is not None and stat.S_ISDIR(mode):
            _walk_directory(below, branch, walked, found)
        elif mode is not None and stat.S_ISREG(mode):
            found.append(below)
    if identity is not None:
        branch.pop()


def _mode(path: str) -> Optional[int]:
    """The mode of what `path` leads to; None for a dangling link (passed over as the listing
    does) and for an entry whose status cannot be had (said in a warning)."""
    try:
        return os.stat(path).st_mode
    except OSError as failure:
        try:
            dangling = (stat.S_ISLNK(os.lstat(path).st_mode)
                        and failure.errno in (errno.ENOENT, errno.ELOOP))
        except OSError:
            dangling = False
        if not dangling:
            warn(f"{path}: its status cannot be had ({failure.strerror}); passed over",
                 WalkWarning)
        return None


def archive_paths(paths_or_pattern: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """The daily files of glob patterns, directories and files.

    Parameters
    ----------
    paths_or_pattern : str, os.PathLike or a sequence of them
        Glob patterns (the files they match in byte order of their names), directories
        (walked as :func:`daily_paths` does) and files, in the order given.

    Returns
    -------
    list of str
        The files, in that order.

    Raises
    ------
    FileNotFoundError
        A pattern matches no file.
    """
    if isinstance(paths_or_pattern, (str, os.PathLike)):
        items: List[PathLike] = [paths_or_pattern]
    else:
        items = list(paths_or_pattern)
    found: List[str] = []
    for item in items:
        text = os.fspath(item)
        if glob.has_magic(text) and not os.path.exists(text):
            matches = sorted(glob.glob(text), key=os.fsencode)
            if not matches:
                raise FileNotFoundError(f"no file matches {text}")
            for match in matches:
                found += daily_paths(match)
        else:
            found += daily_paths(text)
    return found


# --- The spectra, lazily --------------------------------------------------------------------

def _runs(entries: np.ndarray) -> Tuple[Tuple[int, int], ...]:
    """Entry indices as runs of consecutive ones: ((first, count), ...)."""
    if entries.size == 0:
        return ()
    breaks = np.nonzero(np.diff(entries) != 1)[0] + 1
    starts = np.concatenate([[0], breaks])
    ends = np.concatenate([breaks, [entries.size]])
    return tuple((int(entries[s]), int(e - s)) for s, e in zip(starts, ends))


class FileRows(BackendArray):
    """A variable along time over the rows of one daily file: the entries of one file, in the
    Dataset's time order. It holds the file's key (path, identity, the entries read and their
    records' fingerprint) and the entries as runs, nothing open, so that it pickles to a few
    hundred bytes; a process that reads it opens the file through its own cache."""

    shape: Tuple[int, ...]
    dtype: np.dtype

    def __init__(self, key: FileKey, runs: Tuple[Tuple[int, int], ...],
                 lock_timeout: Optional[float]) -> None:
        self.key = key
        self.runs = runs
        self.lock_timeout = lock_timeout
        self.closed = False
        self.rows = sum(count for _, count in runs)

    def entries(self) -> np.ndarray:
        if not self.runs:
            return np.zeros(0, dtype=np.int64)
        return np.concatenate([np.arange(first, first + count, dtype=np.int64)
                               for first, count in self.runs])

    def __getitem__(self, key: Any) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER,
                                                  self._raw_indexing_method)

    def close(self) -> None:
        """Nothing can be read any more."""
        self.closed = True

    def _raw_indexing_method(self, key: tuple) -> np.ndarray:
        if self.closed:
            raise ValueError("the daily files of this Dataset were closed")
        return self.read(key)

    def read(self, key: tuple) -> np.ndarray:
        raise NotImplementedError


class DailySpectrumArray(FileRows):
    """spectrum(time, pixel) of one daily file's rows."""

    def __init__(self, key: FileKey, runs: Tuple[Tuple[int, int], ...],
                 lock_timeout: Optional[float]) -> None:
        super().__init__(key, runs, lock_timeout)
        self.shape = (self.rows, key.pixel_count)
        self.dtype = np.dtype("float32")

    def read(self, key: tuple) -> np.ndarray:
        rows_key, pixels_key = key
        rows = np.arange(self.shape[0])[rows_key]
        first, width, within = pixel_range(pixels_key, self.shape[1])
        values = read_spectra(self.key, self.entries()[np.ravel(rows)], first, width,
                              self.lock_timeout)
        return values.reshape(np.shape(rows) + (width,))[..., within]


class QualityFlagArray(FileRows):
    """quality_flag(time) of one daily file's rows, by the C++ quality rule under `limits`
    ({key: value} of a limits file; {} for the defaults): the file judged as one day against
    the day before's file, which is found by name, a record without a position (every record,
    with ``position="station"``) seen from the station's. The day's records and spectra are
    read when its flags are first asked for."""

    def __init__(self, key: FileKey, runs: Tuple[Tuple[int, int], ...],
                 lock_timeout: Optional[float], sza: Optional[str],
                 utc_offset: Optional[str], limits: Dict[str, str],
                 station: Dict[str, Any], position: Optional[str] = None) -> None:
        super().__init__(key, runs, lock_timeout)
        self.sza = sza
        self.utc_offset = utc_offset
        self.limits = limits
        self.station = (station.get("latitude"), station.get("longitude"),
                        position == "station")
        self.shape = (self.rows,)
        self.dtype = np.dtype("int32")
        self.flags: Optional[np.ndarray] = None  # of every entry taken, once judged

    def __getstate__(self) -> dict:
        return dict(self.__dict__, flags=None)  # judged again where it is read

    def read(self, key: tuple) -> np.ndarray:
        if self.flags is None:
            records, spectra = read_day(self.key, self.lock_timeout)
            self.flags = _native.quality.flags(
                records.tobytes(), spectra, _previous_levels(self.key.path, self.lock_timeout),
                self.limits, self.sza, self.utc_offset or "", *self.station)
        return self.flags[self.entries()[np.arange(self.shape[0])[key[0]]]]


def _previous_levels(path: str, lock_timeout: Optional[float]) -> Optional[Tuple[Any, Any]]:
    """The dark and offset levels of the daily file of the day before `path`'s, or None when
    there is none that is a daily file."""
    previous = _native.quality.previous_day_path(path)
    if not previous or not os.path.isfile(previous):
        return None
    try:
        day = read_daily(previous, lock_timeout=lock_timeout)
        return _native.quality.day_levels(day.raw_records.tobytes(), np.asarray(day.spectra))
    except (OSError, ValueError):
        return None


class Segments(BackendArray):
    """A variable along time of several daily files: consecutive runs of rows, each one file's
    (a :class:`FileRows`)."""

    def __init__(self, segments: List[FileRows], shape: Tuple[int, ...], dtype: Any) -> None:
        self.segments = segments
        self.starts = np.cumsum([0] + [s.shape[0] for s in segments])
        self.shape = shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key: Any) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER,
                                                  self._raw_indexing_method)

    def close(self) -> None:
        for segment in self.segments:
            segment.close()

    def _raw_indexing_method(self, key: tuple) -> np.ndarray:
        rows = np.arange(self.shape[0])[key[0]]
        flat = np.ravel(rows)
        which = np.searchsorted(self.starts, flat, side="right") - 1
        out: Optional[np.ndarray] = None
        for s in np.unique(which):
            where = np.nonzero(which == s)[0]
            part = self.segments[s]._raw_indexing_method(
                (flat[where] - self.starts[s],) + tuple(key[1:]))
            if out is None:
                out = np.empty((flat.size,) + part.shape[1:], dtype=self.dtype)
            out[where] = part
        if out is None:  # no row: the shape of what the rest of the key selects
            out = self.segments[0]._raw_indexing_method((np.zeros(0, dtype=np.int64),) +
                                                        tuple(key[1:]))
        return out.reshape(np.shape(rows) + out.shape[1:])


def _row_runs(file_of_row: np.ndarray) -> List[Tuple[int, int]]:
    """The rows cut where the file changes: (first row, end) of each run of one file's rows."""
    if file_of_row.size == 0:
        return []
    breaks = np.nonzero(np.diff(file_of_row) != 0)[0] + 1
    starts = np.concatenate([[0], breaks])
    ends = np.concatenate([breaks, [file_of_row.size]])
    return [(int(a), int(b)) for a, b in zip(starts, ends)]


# --- The Dataset ----------------------------------------------------------------------------

def read_metadata(path: PathLike) -> Dict[str, Any]:
    """The station and dataset description of a metadata file, by the inspector's rule.

    Parameters
    ----------
    path : str or os.PathLike
        The metadata file (key=value lines).

    Returns
    -------
    dict
        {key: value}: texts as str; latitude, longitude and altitude as float. A line that
        cannot be used gives a :class:`MetadataWarning` ("FILE:LINE: why") and is ignored.

    Raises
    ------
    OSError
        The file cannot be read.
    """
    try:
        values, lines = _native.export.metadata(os.fspath(path))
    except RuntimeError as failure:
        raise OSError(str(failure)) from None
    for line in lines:
        warn(line, MetadataWarning)
    return values


def _char_array(texts: Sequence[str]) -> np.ndarray:
    """NUL-padded char array (entries, strlen) of texts in UTF-8, strlen at least 1."""
    encoded = [t.encode("utf-8") for t in texts]
    width = max([len(e) for e in encoded] + [1])
    if not encoded:
        return np.zeros((0, width), dtype="S1")
    return np.array(encoded, dtype=f"S{width}").reshape(-1, 1).view("S1").reshape(
        len(encoded), width)


def _variable(dims: tuple, data: Any, attrs: Any, fill: bool = False) -> xr.Variable:
    attributes = dict(attrs)
    if fill:
        attributes["_FillValue"] = np.array(np.nan, dtype=np.asarray(data).dtype)[()]
    return xr.Variable(dims, data, attributes)


class _Opened:
    """The daily files of one Dataset as read: their keys, the rows in time order and the
    values of every field."""

    def __init__(self, paths: List[str], utc_offset: Optional[str], sza: Optional[str],
                 checksums: bool, lock_timeout: Optional[float],
                 station: Dict[str, Any], position: Optional[str] = None,
                 mixed_sites: bool = False) -> None:
        if sza not in (None, "east", "west"):
            raise ValueError(f"sza must be None, 'east' or 'west', not {sza!r}")
        if not paths:
            raise ValueError("no daily file to open")
        reads = read_files(paths, False, lock_timeout, checksums)
        for read in reads:
            state = _state(read)
            if state.state == "not daily":
                raise NotDailyFileError(f"{read['path']}: {state.description()}", read["path"],
                                        state)
        pixels = reads[0]["pixel_count"]
        for read in reads[1:]:
            if read["pixel_count"] != pixels:
                raise ValueError(f"{read['path']}: pixel count {read['pixel_count']}, not the "
                                 f"{pixels} of {reads[0]['path']}; files of different pixel "
                                 "counts cannot go into one Dataset")
        for read in reads:
            if read["partly_taken"]:
                warn(read["partly_taken"], DailyFileWarning)
        entries = _native.export.entries([r["records"] for r in reads],
                                         [r["path"] for r in reads], utc_offset or "", sza or "",
                                         station.get("latitude"), station.get("longitude"),
                                         position or "")
        if entries["sites"] and not mixed_sites:
            raise MixedSitesError(f"the entries come from more than one site: "
                                  f"{entries['sites']}; mixed_sites=True opens them together")
        for read, timeless in zip(reads, entries["timeless"]):
            if timeless:
                warn(f"{read['path']}: {timeless} "
                     f"{'entry has' if timeless == 1 else 'entries have'} no valid date and time "
                     f"and {'is' if timeless == 1 else 'are'} left out", DailyFileWarning)
        self.reads = reads
        self.pixels = pixels
        self.keys = [key_of(read) for read in reads]
        self.file_of_row: np.ndarray = entries["file"]
        self.entry_of_row: np.ndarray = entries["entry"]
        self.values: Dict[str, np.ndarray] = entries["values"]
        self.position: np.ndarray = entries["position"]  # where each was measured, N and E
        if self.file_of_row.size == 0:
            raise ValueError(f"{', '.join(paths)}: no entry to open")
        self.lock_timeout = lock_timeout


def _entry_variables(opened: _Opened, utc_offset: Optional[str], sza: Optional[str],
                     coordinates: str, wavelength: bool, lazy: Dict[str, Any],
                     limits_text: str = "") -> Dict[str, xr.Variable]:
    """The variables of the export's table, as the netCDF file stores them; `lazy` holds the
    data of the spectrum and of the fields judged over a whole day."""
    variables: Dict[str, xr.Variable] = {}
    for index, field in enumerate(_native.export.fields()):
        if field["solar"] and sza is None:
            continue
        attributes = dict(_native.export.attributes(index, sza or "", utc_offset or "",
                                                    coordinates, wavelength, limits_text))
        name = field["name"]
        if field["type"] == "spectrum":
            variables[name] = _variable(("time", "pixel"), lazy[name], attributes)
            continue
        if field["day"]:
            variables[name] = _variable(("time",), lazy[name], attributes)
            continue
        values = opened.values[name]
        if field["type"] == "text":
            attributes["_Encoding"] = "utf-8"
            variables[name] = _variable(("time", f"{name}_strlen"), values, attributes)
        elif field["type"] == "bounds":
            variables[name] = _variable(("time", "nv"), values, attributes)
        else:
            variables[name] = _variable(("time",), values, attributes, fill=field["missing"])
    return variables


def _side_variables(station: Dict[str, Any], pixels: int,
                    calibration: Optional[Tuple[np.ndarray, str]]) -> Dict[str, xr.Variable]:
    """The station's variables and the pixel axis (with the wavelengths), as the export writes
    them: their names and attributes from the export itself, their values from the station and
    the calibration."""
    values = {"latitude": np.float64(station.get("latitude", np.nan)),
              "longitude": np.float64(station.get("longitude", np.nan)),
              "altitude": np.float64(station.get("altitude", np.nan)),
              "pixel": np.arange(pixels, dtype=np.int32)}
    dims: Dict[str, tuple] = {"pixel": ("pixel",), "wavelength": ("pixel",),
                              "station_name": ("station_name_strlen",)}
    variables = {}
    for name, attributes in _native.export.side_variables(
            station, None if calibration is None else calibration[1]):
        if name == "station_name":
            data = _char_array([station["station_name"]])[0]
        elif name == "wavelength" and calibration is not None:
            data = calibration[0]
        else:
            data = values[name]
        variables[name] = _variable(dims.get(name, ()), data, dict(attributes))
    return variables


def _bounds(values: np.ndarray) -> Optional[Tuple[float, float]]:
    finite = values[np.isfinite(values)]
    return (float(finite.min()), float(finite.max())) if finite.size else None


def _global_attributes(opened: _Opened, station: Dict[str, Any], utc_offset: Optional[str],
                       history: Optional[str]) -> Dict[str, Any]:
    """The export's global attributes, of what this Dataset covers and where it came from."""
    bounds = opened.values["time_bnds"]
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attributes = _native.export.global_attributes(
        station, [(r["path"], r["length"], r["sha256"]) for r in opened.reads],
        (int(bounds[:, 0].min()), int(bounds[:, 1].max())), _bounds(opened.position[:, 0]),
        _bounds(opened.position[:, 1]), __version__, created, history or "brisel xarray backend",
        "+00:00" if utc_offset is None else utc_offset)
    return {name: np.float64(value) if isinstance(value, float) else value
            for name, value in attributes}


def build_raw_dataset(paths: List[str], utc_offset: Optional[str] = None,
                      metadata: Optional[PathLike] = None, wavelengths: Optional[PathLike] = None,
                      sza: Optional[str] = None, checksums: bool = False,
                      history: Optional[str] = None,
                      lock_timeout: Optional[float] = LOCK_TIMEOUT,
                      dask_chunks: bool = False,
                      quality_limits: Optional[PathLike] = None,
                      position: Optional[str] = None, mixed_sites: bool = False
                      ) -> Tuple[Dict[str, xr.Variable], Dict[str, Any], List[Segments]]:
    """The export of `paths` as the netCDF file stores it, before CF decoding.

    Parameters
    ----------
    paths : list of str
        The daily files, in the order their entries are taken.
    utc_offset, metadata, wavelengths, sza, checksums, lock_timeout, quality_limits, position,
    mixed_sites :
        As :class:`BriselBackendEntrypoint` takes them.
    history : str, optional
        What made the Dataset: its history line after the time.
    dask_chunks : bool
        The spectrum as a dask array of one chunk per daily file (each from its own small
        array) instead of a lazily indexed array.

    Returns
    -------
    tuple
        The variables (a dict of xarray Variables), the global attributes, and the lazy arrays
        (the spectra and the quality flags) that the Dataset closes.

    Raises
    ------
    NotDailyFileError
        A file is not a daily file.
    MixedSitesError
        The entries come from more than one site, and `mixed_sites` is false.
    ValueError
        The options cannot be used, the files have different pixel counts, or hold no entry.
    OSError
        A file cannot be read.
    """
    station = {} if metadata is None else read_metadata(metadata)
    limits = ({} if quality_limits is None
              else _native.export.quality_limits(os.fspath(quality_limits)))
    opened = _Opened(paths, utc_offset, sza, checksums, lock_timeout, station, position,
                     mixed_sites)
    calibration = None if wavelengths is None else _native.export.wavelengths(
        os.fspath(wavelengths), opened.pixels)
    runs = _row_runs(opened.file_of_row)
    files = [(opened.keys[int(opened.file_of_row[a])], _runs(opened.entry_of_row[a:b]))
             for a, b in runs]
    spectra = Segments([DailySpectrumArray(key, entries, lock_timeout) for key, entries in files],
                       (opened.file_of_row.size, opened.pixels), np.float32)
    flags = Segments([QualityFlagArray(key, entries, lock_timeout, sza, utc_offset, limits,
                                       station, position)
                      for key, entries in files], (opened.file_of_row.size,), np.int32)
    lazy: Dict[str, Any] = {"spectrum": indexing.LazilyIndexedArray(spectra),
                            "quality_flag": indexing.LazilyIndexedArray(flags)}
    if dask_chunks:
        lazy["spectrum"] = _dask_array(spectra)
    # The station's variables are the coordinates of every variable along time.
    coordinates = " ".join(name for name, _ in _native.export.side_variables(station, None)
                           if name != "pixel")
    variables = _entry_variables(opened, utc_offset, sza, coordinates, calibration is not None,
                                 lazy, _native.quality.limits_text(limits))
    chunks = tuple(b - a for a, b in runs)
    variables["spectrum"].encoding["preferred_chunks"] = {"time": chunks, "pixel": opened.pixels}
    variables["quality_flag"].encoding["preferred_chunks"] = {"time": chunks}
    variables.update(_side_variables(station, opened.pixels, calibration))
    return variables, _global_attributes(opened, station, utc_offset, history), [spectra, flags]


def _whole(segment: FileRows) -> np.ndarray:
    """Every value of one file's rows (a task of the graph of :func:`_dask_array`)."""
    return segment._raw_indexing_method((slice(None),) * len(segment.shape))


def _dask_array(segments: Segments) -> Any:
    """A dask array of one chunk per segment, each chunk's task holding its segment (a few
    hundred bytes when pickled), the graph made at once instead of array by array."""
    import dask.array
    from dask.base import tokenize
    name = "brisel-" + tokenize([(s.key, s.runs) for s in segments.segments])
    graph = {(name, k) + (0,) * (len(segments.shape) - 1): (_whole, segment)
             for k, segment in enumerate(segments.segments)}
    chunks = (tuple(s.shape[0] for s in segments.segments),) + tuple(
        (size,) for size in segments.shape[1:])
    return dask.array.Array(graph, name, chunks, meta=np.empty((0,) * len(segments.shape),
                                                               dtype=segments.dtype))


def _decoded(variables: Dict[str, xr.Variable], attributes: Dict[str, Any],
             lazy: List[Segments], **decoding: Any) -> xr.Dataset:
    decoded, decoded_attributes, coordinates = xr.conventions.decode_cf_variables(
        variables, attributes, **decoding)
    dataset = xr.Dataset(decoded, attrs=decoded_attributes).set_coords(
        coordinates.intersection(decoded))
    dataset.set_close(_Closer(lazy))
    return dataset


class _Closer:
    """Closes the lazy arrays of a Dataset (a plain object, so that it pickles)."""

    def __init__(self, lazy: List[Segments]) -> None:
        self.lazy = lazy

    def __call__(self) -> None:
        for array in self.lazy:
            array.close()


def open_daily_dataset(paths: List[str], utc_offset: Optional[str] = None,
                       metadata: Optional[PathLike] = None,
                       wavelengths: Optional[PathLike] = None, sza: Optional[str] = None,
                       checksums: bool = False, mask_and_scale: bool = True,
                       decode_times: bool = True, concat_characters: bool = True,
                       decode_coords: bool = True, drop_variables: Any = None,
                       use_cftime: Any = None, decode_timedelta: Any = None,
                       history: Optional[str] = None,
                       lock_timeout: Optional[float] = LOCK_TIMEOUT,
                       quality_limits: Optional[PathLike] = None,
                       position: Optional[str] = None,
                       mixed_sites: bool = False) -> xr.Dataset:
    """The decoded Dataset of the daily files `paths`.

    Parameters
    ----------
    paths : list of str
        The daily files.
    utc_offset, metadata, wavelengths, sza, checksums, lock_timeout, quality_limits, position,
    mixed_sites :
        As :class:`BriselBackendEntrypoint` takes them.
    mask_and_scale, decode_times, concat_characters, decode_coords, drop_variables, use_cftime,
    decode_timedelta :
        xarray's CF decoding options.
    history : str, optional
        What made the Dataset: its history line after the time.

    Returns
    -------
    xarray.Dataset
        The export's Dataset (see :class:`BriselBackendEntrypoint`).

    Raises
    ------
    NotDailyFileError, ValueError, OSError
        As :func:`build_raw_dataset`.
    """
    variables, attributes, segments = build_raw_dataset(
        paths, utc_offset, metadata, wavelengths, sza, checksums, history, lock_timeout,
        quality_limits=quality_limits, position=position, mixed_sites=mixed_sites)
    return _decoded(variables, attributes, segments, concat_characters=concat_characters,
                    mask_and_scale=mask_and_scale, decode_times=decode_times,
                    decode_coords=decode_coords, drop_variables=drop_variables,
                    use_cftime=use_cftime, decode_timedelta=decode_timedelta)


def open_archive(paths_or_pattern: Union[PathLike, Iterable[PathLike]], *,
                 chunks: Optional[dict] = {}, utc_offset: Optional[str] = None,
                 metadata: Optional[PathLike] = None, wavelengths: Optional[PathLike] = None,
                 sza: Optional[str] = None, checksums: bool = False,
                 lock_timeout: Optional[float] = LOCK_TIMEOUT,
                 quality_limits: Optional[PathLike] = None, position: Optional[str] = None,
                 mixed_sites: bool = False) -> xr.Dataset:
    """Many daily files as one Dataset, read in one pass: the records of every file (and
    nothing of their spectra), one Dataset built from all of them, instead of one per file
    joined by ``xr.open_mfdataset``.

    Parameters
    ----------
    paths_or_pattern : str, os.PathLike or a sequence of them
        A glob pattern ("out/2017/obs_*.spe"), a directory (walked for daily files), a file,
        or a sequence of these.
    chunks : dict or None
        ``{}`` (the default): the spectra as a dask array of one chunk per daily file; None:
        as a lazily indexed array without dask.
    utc_offset, metadata, wavelengths, sza, checksums, quality_limits, position, mixed_sites :
        As for ``xr.open_dataset(..., engine="brisel")``.
    lock_timeout : float or None
        Seconds to wait for each file's shared lock (None: no limit).

    Returns
    -------
    xarray.Dataset
        The Dataset ``Brisel_Inspect --netcdf`` writes for the same files: the entries of all
        of them in the order of their UTC start times, the attributes those of all files
        (time coverage, bounds and provenance of every file).

    Raises
    ------
    NotDailyFileError
        A file is not a daily file.
    MixedSitesError
        The entries come from more than one site, and `mixed_sites` is false.
    ValueError
        The files have different pixel counts, or hold no entry.
    OSError
        A file cannot be read (:class:`brisel.LockTimeoutError` when its lock was not had).
    """
    paths = archive_paths(paths_or_pattern)
    if chunks not in (None, {}):
        raise ValueError("chunks must be {} (one chunk per daily file) or None; rechunk the "
                         "Dataset for other chunks")
    variables, attributes, segments = build_raw_dataset(
        paths, utc_offset, metadata, wavelengths, sza, checksums,
        f"brisel.open_archive of {len(paths)} daily files with brisel {__version__}",
        lock_timeout, dask_chunks=chunks is not None, quality_limits=quality_limits,
        position=position, mixed_sites=mixed_sites)
    return _decoded(variables, attributes, segments)


def combine_attrs(variable_attrs: List[Dict[str, Any]], context: Any = None) -> Dict[str, Any]:
    """The attributes of Datasets of daily files joined into one.

    For ``xr.open_mfdataset(..., combine_attrs=brisel.combine_attrs)``.

    Parameters
    ----------
    variable_attrs : list of dict
        The attributes of each Dataset (or of each of a variable's parts), in order.
    context : object, optional
        What xarray passes along; not used.

    Returns
    -------
    dict
        The time coverage from the earliest start to the latest end, the geospatial bounds over
        all, the provenance of every file (each line once, in order), every history line; other
        attributes, and those of the variables, as the first part has them.
    """
    if not variable_attrs:
        return {}
    first = dict(variable_attrs[0])
    if "provenance" not in first or "time_coverage_start" not in first:
        return first
    combined = first
    starts = [a["time_coverage_start"] for a in variable_attrs if "time_coverage_start" in a]
    ends = [a["time_coverage_end"] for a in variable_attrs if "time_coverage_end" in a]
    combined["time_coverage_start"], combined["time_coverage_end"] = min(starts), max(ends)
    seconds = (np.datetime64(max(ends).rstrip("Z")) -
               np.datetime64(min(starts).rstrip("Z"))).astype("timedelta64[s]").astype(np.int64)
    combined["time_coverage_duration"] = _native.export.iso_duration(int(seconds))
    for name, pick in (("geospatial_lat_min", min), ("geospatial_lat_max", max),
                       ("geospatial_lon_min", min), ("geospatial_lon_max", max),
                       ("geospatial_vertical_min", min), ("geospatial_vertical_max", max)):
        given = [a[name] for a in variable_attrs if name in a]
        if given:
            combined[name] = np.float64(pick(given))
    for name in ("provenance", "history"):
        lines: List[str] = []
        for attributes in variable_attrs:
            for line in str(attributes.get(name, "")).split("\n"):
                if line and line not in lines:
                    lines.append(line)
        combined[name] = "\n".join(lines)
    return combined


def _fits_daily_size(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            header = f.read(_native.daily.HEADER_SIZE)
            length = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    if len(header) < _native.daily.HEADER_SIZE:
        return False
    count = int.from_bytes(header[:4], "little", signed=True)
    pixels = int.from_bytes(header[4:], "little", signed=True)
    if count < 0 or not _native.daily.is_daily_pixel_count(pixels):
        return False
    return length == _native.daily.HEADER_SIZE + count * (RECORD_DTYPE.itemsize + 4 * pixels)


# The package's guide, where the Debian package python3-brisel installs it; its section "In
# xarray" documents this backend. Brisel has no web site.
_GUIDE = "/usr/share/doc/python3-brisel/docs/python-and-matlab.md"
_DOCUMENTATION = f"file://{_GUIDE}#in-xarray" if os.path.exists(_GUIDE) else ""


class BriselBackendEntrypoint(BackendEntrypoint):
    """Brisel daily files in xarray: ``xr.open_dataset("out/2017/roof_20170505.spe",
    engine="brisel")``, or a directory of them; ``xr.open_mfdataset("out/2017/roof_*.spe",
    engine="brisel")`` joins days along time (:func:`brisel.open_archive` reads many days
    faster, in one pass).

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
      does; it is off by default because it reads every byte of every file;
    - ``lock_timeout=5.0``: seconds to wait for a file's shared lock, when opening and when
      reading spectra (None: no limit);
    - ``quality_limits=PATH``: the limits of the quality flags (``--quality-limits``), read by
      the inspector's rule, which is strict: a line it cannot use raises ValueError;
    - ``position="station"`` (``--position station``): the solar angles, the quality flags and
      the geospatial bounds take the station's position of ``metadata`` for every entry, not
      only for those whose records hold none (the default, ``"records"``); it needs a metadata
      file that gives latitude and longitude;
    - ``mixed_sites=True`` (``--mixed-sites``): opens entries of more than one site (records
      that name different sites, or place them farther apart than 0.01 degrees) as one
      Dataset; without it they raise :class:`MixedSitesError`, as the inspector refuses to
      export them into one file.

    The Dataset is the export's, with two attributes that tell when and how it was made:
    ``date_created`` (the time of opening) and ``history``. A damaged file or one with bytes
    beyond its counted entries gives a :class:`DailyFileWarning` and its counted, complete
    entries; a file that is not a daily file raises :class:`brisel.NotDailyFileError`. The
    spectra are read when used, each time under the file's shared lock and only from the file
    the records came from (:class:`brisel.DailyFileChangedError` when it changed since); with
    ``chunks={}`` they are one dask chunk per daily file, and the Dataset pickles small (for
    Dask distributed).
    """

    description = "Brisel daily files of spectra (Brisel_Converter's output)"
    url = _DOCUMENTATION
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "utc_offset", "metadata",
                               "wavelengths", "sza", "checksums", "lock_timeout",
                               "quality_limits", "position", "mixed_sites",
                               "mask_and_scale", "decode_times", "concat_characters",
                               "decode_coords", "use_cftime", "decode_timedelta")

    # xarray's own backends widen the signature the same way: the options are keywords.
    def open_dataset(self, filename_or_obj: Any, *,  # type: ignore[override]
                     drop_variables: Any = None,
                     utc_offset: Optional[str] = None, metadata: Optional[PathLike] = None,
                     wavelengths: Optional[PathLike] = None, sza: Optional[str] = None,
                     checksums: bool = False, lock_timeout: Optional[float] = LOCK_TIMEOUT,
                     quality_limits: Optional[PathLike] = None,
                     position: Optional[str] = None, mixed_sites: bool = False,
                     mask_and_scale: bool = True, decode_times: bool = True,
                     concat_characters: bool = True, decode_coords: bool = True,
                     use_cftime: Any = None, decode_timedelta: Any = None) -> xr.Dataset:
        paths = daily_paths(filename_or_obj)
        options = [f"{name}={value!r}" for name, value in (
            ("utc_offset", utc_offset), ("metadata", metadata), ("wavelengths", wavelengths),
            ("sza", sza), ("quality_limits", quality_limits), ("position", position),
            ("mixed_sites", mixed_sites or None)) if value is not None]
        history = (f"xarray.open_dataset({os.fspath(filename_or_obj)!r}, engine='brisel'"
                   + "".join(", " + o for o in options) + f") with brisel {__version__}")
        return open_daily_dataset(paths, utc_offset, metadata, wavelengths, sza, checksums,
                                  mask_and_scale, decode_times, concat_characters,
                                  decode_coords, drop_variables, use_cftime, decode_timedelta,
                                  history, lock_timeout, quality_limits, position,
                                  mixed_sites)

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        """A regular file whose length is its header's: 8 + entries x (1264 + 4 x pixels)."""
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return os.path.isfile(path) and _fits_daily_size(path)
