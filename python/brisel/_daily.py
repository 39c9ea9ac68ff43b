"""Reading Brisel daily files: the state a file is in, its records as NumPy structured arrays,
their times, and its spectra read on use, all by the rules of Brisel's C++ code (through the
extension), each file read under its shared lock."""
from __future__ import annotations

import dataclasses
import os
from typing import Any, Iterator, Optional, Tuple, Union

import numpy as np

from . import _native
from ._files import LOCK_TIMEOUT, FileKey, _timeout, pixel_range, read_spectra

PathLike = Union[str, "os.PathLike[str]"]

HEADER_SIZE: int = _native.daily.HEADER_SIZE
RECORD_SIZE: int = _native.daily.RECORD_SIZE

#: The measurement type codes and their names, as the inspector writes them.
MEASUREMENT_TYPES: dict = dict(_native.daily.MEASUREMENT_TYPES)
_CODES = {name: code for code, name in MEASUREMENT_TYPES.items()}
MEAS_SPECTRUM: int = _CODES["spectrum"]
MEAS_ZENITH: int = _CODES["zenith"]
MEAS_DARK: int = _CODES["dark"]
MEAS_LAMP: int = _CODES["lamp"]
MEAS_OFFSET: int = _CODES["offset"]

#: The error of a daily file whose shared lock was not had in time (a :class:`TimeoutError`).
LockTimeoutError = _native.daily.LockTimeout


def _sub_dtype(fields: list, wide: bool) -> np.dtype:
    names = [name for name, _, _ in fields]
    if wide:
        return np.dtype({"names": names, "formats": ["<i8"] * len(names),
                         "offsets": [8 * k for k in range(len(names))], "itemsize": 8 * len(names)})
    return np.dtype({"names": names, "formats": [kind for _, _, kind in fields],
                     "offsets": [offset for _, offset, _ in fields], "itemsize": 4})


_DATE = _sub_dtype(_native.daily.DATE_FIELDS, False)
_TIME = _sub_dtype(_native.daily.TIME_FIELDS, False)
_WIDE_DATE = _sub_dtype(_native.daily.DATE_FIELDS, True)
_WIDE_TIME = _sub_dtype(_native.daily.TIME_FIELDS, True)


def _flat_names(record_field: str, sub_fields: list) -> list:
    """The flat names of the fields of a date or clock time: "year", "startHour"."""
    if record_field == "date":
        return [name for name, _, _ in sub_fields]
    prefix = record_field[:-len("Time")]
    return [prefix + name[0].upper() + name[1:] for name, _, _ in sub_fields]


def _record_dtype(wide: bool) -> np.dtype:
    """The record's fields, and the date's and the clock times' fields by their flat names too.
    As the file holds them, at the C++ record's offsets; or `wide`: every integer as int64, so
    that arithmetic on them cannot overflow, each field after the other."""
    names: list = []
    formats: list = []
    offsets: list = []
    end = 0
    for name, offset, kind in _native.daily.RECORD_FIELDS:
        sub = {"date": _native.daily.DATE_FIELDS, "time": _native.daily.TIME_FIELDS}.get(kind, [])
        if sub:
            form = {("date", False): _DATE, ("time", False): _TIME, ("date", True): _WIDE_DATE,
                    ("time", True): _WIDE_TIME}[kind, wide]
        else:
            form = np.dtype("<i8" if wide and kind.startswith("<i") else kind)
        place = end if wide else offset
        names.append(name)
        formats.append(form)
        offsets.append(place)
        for k, flat in enumerate(_flat_names(name, sub)):
            names.append(flat)
            formats.append("<i8" if wide else sub[k][2])
            offsets.append(place + (8 * k if wide else sub[k][1]))
        end = place + form.itemsize
    return np.dtype({"names": names, "formats": formats, "offsets": offsets,
                     "itemsize": end if wide else RECORD_SIZE})


#: The 1264-byte record in front of every spectrum, field for field as the file holds it: the
#: sub-records as ``records["date"]["year"]``, ``records["startTime"]["hour"]``, and the same
#: bytes also under the flat names of the NumPy reader printed in docs/daily-file-format.md
#: (``records["year"]``, ``records["startHour"]``). Text fields are the raw bytes of their width
#: (NumPy drops the trailing NULs); :func:`record_text` reads one as the inspector does.
RECORD_DTYPE: np.dtype = _record_dtype(False)

#: The same fields with every integer widened to int64 (``startHour * 3600`` cannot overflow):
#: the dtype of :attr:`DailyFile.records`.
WIDE_RECORD_DTYPE: np.dtype = _record_dtype(True)


def widen_records(raw: np.ndarray) -> np.ndarray:
    """Records with every integer widened to int64.

    Parameters
    ----------
    raw : numpy.ndarray
        Records of :data:`RECORD_DTYPE`.

    Returns
    -------
    numpy.ndarray
        A copy of :data:`WIDE_RECORD_DTYPE`.
    """
    wide = np.zeros(raw.shape, dtype=WIDE_RECORD_DTYPE)
    for name, _, _ in _native.daily.RECORD_FIELDS:
        wide[name] = raw[name]
    return wide


class DailyFileError(ValueError):
    """A daily file that cannot be read as one; ``path`` and ``state`` tell which and why."""

    def __init__(self, message: str, path: str, state: Optional["DailyState"] = None) -> None:
        super().__init__(message)
        self.path = path
        self.state = state


class NotDailyFileError(DailyFileError):
    """The file does not look like a daily file at all (its header or its first record)."""


class DamagedDailyFileError(DailyFileError):
    """A daily file whose header counts more entries than it holds, or cannot be used."""


class DailyFileChangedError(DailyFileError):
    """A daily file changed since its records were read so that its spectra no longer belong
    to them: another file in its place, fewer entries, other records or another pixel count
    (the message says which). Opening it again reads it as it is now."""


@dataclasses.dataclass(frozen=True)
class DailyState:
    """What the header and the length of a daily file say about it, by the inspector's rule."""
    record_count: int      # the header's entry count (0 where the file ends inside it)
    pixel_count: int       # the header's pixel count (0 where the file ends inside it)
    length: int            # bytes in the file
    complete_entries: int  # whole entries after the header, as far as the length goes
    tail_bytes: int        # bytes after the last whole entry
    state: str             # "consistent", "tail" (bytes beyond the counted entries), "damaged"
    #                        or "not daily"
    reason: str            # why "not daily" ("pixel count 0"), else ""
    words: str = ""        # the state in the words of the inspector's listing

    @property
    def entry_size(self) -> int:
        return RECORD_SIZE + 4 * self.pixel_count

    @property
    def uncounted_entries(self) -> int:
        """Complete entries beyond the counted ones (a file in the "tail" state)."""
        return max(0, self.complete_entries - self.record_count) if self.state == "tail" else 0

    def description(self) -> str:
        """The state in the words of the inspector's listing."""
        return self.words


def _state(read: dict) -> DailyState:
    return DailyState(read["record_count"], read["pixel_count"], read["length"],
                      read["complete_entries"], read["tail_bytes"],
                      "not daily" if read["not_daily"] else read["condition"], read["not_daily"],
                      read["description"])


def daily_state(path: PathLike, force: bool = False, *,
                lock_timeout: Optional[float] = LOCK_TIMEOUT) -> DailyState:
    """The :class:`DailyState` of the file at ``path``, by the rule of the inspector's listing.

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    force : bool
        Pass over a whole first record that looks wrong, as the inspector's ``--force``.
    lock_timeout : float or None
        Seconds to wait for the file's shared lock (None: no limit).

    Returns
    -------
    DailyState
        "not daily" when the file is shorter than its header, its pixel count is below 1, its
        entry count is negative, the bytes of a first record it ends inside of do not begin a
        plausible record, or (unless ``force``) its whole first record has a year outside
        1900 to 2200, a month outside 1 to 12, a day outside 1 to 31 or an unknown measurement
        type; otherwise "consistent", "tail" or "damaged" by its header and length.

    Raises
    ------
    LockTimeoutError
        The shared lock was not had within ``lock_timeout`` seconds.
    OSError
        The file cannot be opened or read, or is no regular file.
    """
    return _state(_native.daily.state_of(os.fspath(path), force, _timeout(lock_timeout)))


class DailySpectra:
    """The spectra of a daily file's counted entries, float32 of shape (entries, pixels), read
    from the file only where they are indexed: ``spectra[k]``, ``spectra[mask]``,
    ``spectra[:, 100:200]``, ``np.asarray(spectra)``; each index selects along its own axis
    (``spectra[[0, 1], [5, 7]]`` is 2 x 2), as netCDF4 and xarray index. Each read takes the
    file's shared lock and
    reads only from the file the records came from: when the file changed since (another file
    in its place, fewer entries, rewritten records), it raises :class:`DailyFileChangedError`
    instead of giving spectra that belong to other records."""

    def __init__(self, key: FileKey, lock_timeout: Optional[float]) -> None:
        self.key = key
        self.lock_timeout = lock_timeout
        self.shape: Tuple[int, int] = (key.taken, key.pixel_count)
        self.dtype = np.dtype("<f4")
        self.ndim = 2

    @property
    def size(self) -> int:
        return self.shape[0] * self.shape[1]

    def __len__(self) -> int:
        return self.shape[0]

    def __iter__(self) -> Iterator[np.ndarray]:
        for k in range(self.shape[0]):
            yield self[k]

    def __array__(self, dtype: Any = None) -> np.ndarray:
        values = self[:]
        return values if dtype is None else values.astype(dtype)

    def __repr__(self) -> str:
        return f"<DailySpectra of {self.key.path}: {self.shape[0]} x {self.shape[1]} float32>"

    def __getitem__(self, key: Any) -> np.ndarray:
        rows_key, pixels_key = _split_key(key)
        rows = np.arange(self.shape[0])[rows_key]
        first, width, within = pixel_range(pixels_key, self.shape[1])
        values = read_spectra(self.key, np.ravel(rows), first, width, self.lock_timeout)
        return values.reshape(np.shape(rows) + (width,))[..., within]


def _split_key(key: Any) -> Tuple[Any, Any]:
    if not isinstance(key, tuple):
        return key, slice(None)
    if len(key) == 1:
        return key[0], slice(None)
    if len(key) == 2 and not any(k is Ellipsis or k is None for k in key):
        return key[0], key[1]
    raise IndexError("spectra are indexed by entries and pixels: [rows] or [rows, pixels]")


@dataclasses.dataclass(frozen=True)
class DailyFile:
    """A daily file read by :func:`read_daily`."""
    path: str
    state: DailyState
    records: np.ndarray      # WIDE_RECORD_DTYPE, one per counted entry, in file order
    raw_records: np.ndarray  # RECORD_DTYPE: the same records as the file holds them
    spectra: Any             # DailySpectra (or np.memmap on request), (entries, pixels) float32
    start: np.ndarray        # datetime64[s], UTC: the start of each entry (NaT: no valid time)
    end: np.ndarray          # datetime64[s], UTC: the end (the next day when before the start)
    key: FileKey             # the file as it was read

    @property
    def pixel_count(self) -> int:
        return self.state.pixel_count

    def __len__(self) -> int:
        return len(self.records)


def _entry_dtype(pixel_count: int) -> np.dtype:
    return np.dtype([("record", f"V{RECORD_SIZE}"), ("spectrum", "<f4", (pixel_count,))])


def map_spectra(path: str, pixel_count: int, entries: int) -> np.ndarray:
    """The spectra of a daily file mapped into memory (``read_daily(..., memmap=True)``).

    A mapping is not protected by the file's lock: when another program cuts the file short
    (``Brisel_Inspect --repair`` or ``--remove-duplicates``, a truncation), reading a mapped
    spectrum beyond the new end kills the interpreter with SIGBUS; when it rewrites the file in
    place, the mapped spectra silently belong to other records.

    Parameters
    ----------
    path : str
        The daily file.
    pixel_count : int
        Its pixel count.
    entries : int
        How many entries, from the first, to map.

    Returns
    -------
    numpy.ndarray
        A read-only np.memmap of shape (entries, pixel_count), float32, read as it is used (an
        empty array without entries: a file cannot map zero bytes).
    """
    if entries == 0:
        return np.empty((0, pixel_count), dtype="<f4")
    mapped = np.memmap(path, dtype=_entry_dtype(pixel_count), mode="r", offset=HEADER_SIZE,
                       shape=(entries,))
    return mapped["spectrum"]


def read_files(paths: list, force: bool, lock_timeout: Optional[float],
               checksums: bool = False) -> list:
    """What the extension reads of each daily file (state, identity, records), in one pass
    under each file's shared lock."""
    return _native.daily.read_files([os.fspath(p) for p in paths], force, _timeout(lock_timeout),
                                    checksums)


def key_of(read: dict) -> FileKey:
    return FileKey(read["path"], read["device"], read["inode"], read["pixel_count"],
                   read["taken"], read["digest"])


def record_times(raw: np.ndarray, utc_offset: Optional[str] = None
                 ) -> Tuple[np.ndarray, np.ndarray]:
    """The UTC start and end of records, by the export's rule of times.

    Parameters
    ----------
    raw : numpy.ndarray
        Records of :data:`RECORD_DTYPE`.
    utc_offset : str, optional
        "+HH:MM" or "-HH:MM": the station clock runs that far ahead of UTC; without it the
        records' times are taken as UTC.

    Returns
    -------
    tuple of numpy.ndarray
        (start, end) as datetime64[s]; an end before the start is on the next day; NaT for a
        record whose date and times are no calendar date-time of the years 1900 to 2200.

    Raises
    ------
    ValueError
        ``utc_offset`` is no offset.
    """
    start, end, valid = _native.export.times(_bytes(raw), utc_offset or "")
    nat = np.datetime64("NaT", "s")
    return (np.where(valid, start.astype("datetime64[s]"), nat),
            np.where(valid, end.astype("datetime64[s]"), nat))


def _bytes(raw: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(raw).view(np.uint8).reshape(len(raw), RECORD_SIZE)


def read_daily(path: PathLike, force: bool = False, *, utc_offset: Optional[str] = None,
               lock_timeout: Optional[float] = LOCK_TIMEOUT, memmap: bool = False) -> DailyFile:
    """Reads the daily file at ``path``: its state and the records of its counted entries,
    under the file's shared lock; the spectra are read where they are used.

    Parameters
    ----------
    path : str or os.PathLike
        The daily file.
    force : bool
        Pass over a first record that looks wrong, as the inspector's ``--force``.
    utc_offset : str, optional
        "+HH:MM" or "-HH:MM": the station clock runs that far ahead of UTC (the times are
        converted to UTC); without it the records' times are taken as UTC.
    lock_timeout : float or None
        Seconds to wait for the file's shared lock, here and at every read of spectra; a
        conversion holds it only while it appends one entry (None: no limit).
    memmap : bool
        Give the spectra as an ``np.memmap`` of the file instead (see :func:`map_spectra` for
        what that risks when another program rewrites or cuts the file).

    Returns
    -------
    DailyFile
        ``state`` (see :func:`daily_state`); ``records``, the counted entries' records as a
        structured array of :data:`WIDE_RECORD_DTYPE` (``raw_records`` as the file holds them,
        :data:`RECORD_DTYPE`); ``start`` and ``end``, their times as datetime64 in UTC; and
        ``spectra``, (entries, pixels) float32, read from the file when indexed, from the file
        the records were read from only. A file in the "tail" state gives its counted
        entries; the complete entries beyond the count are left out
        (``state.uncounted_entries`` tells how many; ``Brisel_Inspect --repair`` counts them).

    Raises
    ------
    NotDailyFileError
        The file is not a daily file.
    DamagedDailyFileError
        The header counts more entries than the file holds.
    LockTimeoutError
        The shared lock was not had within ``lock_timeout`` seconds.
    OSError
        The file cannot be opened or read, or is no regular file.
    """
    name = os.fspath(path)
    read = read_files([name], force, lock_timeout)[0]
    state = _state(read)
    if state.state == "not daily":
        raise NotDailyFileError(f"{name}: {state.description()}", name, state)
    if state.state == "damaged":
        raise DamagedDailyFileError(f"{name}: {state.description()}", name, state)
    raw = read["records"].view(RECORD_DTYPE).reshape(-1)
    key = key_of(read)
    start, end = record_times(raw, utc_offset)
    spectra = (map_spectra(name, state.pixel_count, key.taken) if memmap
               else DailySpectra(key, lock_timeout))
    return DailyFile(name, state, widen_records(raw), raw, spectra, start, end, key)


def record_text(value: Any) -> str:
    """A record text field as the inspector reads it.

    Parameters
    ----------
    value : bytes-like
        The field (``records["site"][k]``).

    Returns
    -------
    str
        The bytes up to the first NUL, as UTF-8 when they are valid UTF-8, else as Latin-1.
    """
    raw = bytes(value).split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def measurement_type_name(code: int) -> str:
    """The name of a measurement type code.

    Parameters
    ----------
    code : int
        A record's ``measurementType``.

    Returns
    -------
    str
        "spectrum", "zenith", "dark", "lamp" or "offset", or the code in decimal.
    """
    return MEASUREMENT_TYPES.get(int(code), str(int(code)))
