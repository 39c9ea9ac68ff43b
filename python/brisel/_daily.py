"""Reading Brisel daily files: the header, the state the file is in, the records as a NumPy
structured array and the spectra mapped from the file."""
import dataclasses
import os

import numpy as np

try:
    import fcntl
except ImportError:  # no shared lock where the platform has no flock
    fcntl = None

HEADER_SIZE = 8
RECORD_SIZE = 1264
MOST_PIXELS = 2 ** 31 - 1  # every positive int32 is a detector size the converter takes

MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET = 1, 3, 4, 5, 8
MEASUREMENT_TYPES = {MEAS_SPECTRUM: "spectrum", MEAS_ZENITH: "zenith", MEAS_DARK: "dark",
                     MEAS_LAMP: "lamp", MEAS_OFFSET: "offset"}

_DATE = np.dtype([("year", "<i2"), ("day", "i1"), ("month", "i1")])
_TIME = np.dtype([("minute", "u1"), ("hour", "u1"), ("hundredths", "u1"), ("second", "u1")])

#: The 1264-byte record in front of every spectrum, field for field as the daily-file format
#: describes it: the sub-records as ``records["date"]["year"]``, ``records["startTime"]["hour"]``,
#: and the same bytes also under the flat names of the NumPy reader printed in
#: docs/daily-file-format.md (``records["year"]``, ``records["startHour"]``). Text fields are the
#: raw bytes of their width (NumPy drops the trailing NULs); :func:`record_text` reads one as
#: the inspector does.
RECORD_DTYPE = np.dtype({
    "names": ["measurementType", "date", "year", "day", "month",
              "startTime", "startMinute", "startHour", "startHundredths", "startSecond",
              "endTime", "endMinute", "endHour", "endHundredths", "endSecond",
              "infoText1", "infoText2", "scans", "exposureTime", "totalTime", "site",
              "longitude", "latitude", "azimuth", "elevation", "fileName", "temperature"],
    "formats": ["<i4", _DATE, "<i2", "i1", "i1",
                _TIME, "u1", "u1", "u1", "u1",
                _TIME, "u1", "u1", "u1", "u1",
                "S64", "S64", "<i4", "<f4", "<f4", "S64",
                "<f4", "<f4", "<f4", "<f4", "S1024", "<f4"],
    "offsets": [0, 4, 4, 6, 7,
                8, 8, 9, 10, 11,
                12, 12, 13, 14, 15,
                16, 80, 144, 148, 152, 156,
                220, 224, 228, 232, 236, 1260],
    "itemsize": RECORD_SIZE,
})


class DailyFileError(ValueError):
    """A daily file that cannot be read as one; ``path`` and ``state`` tell which and why."""

    def __init__(self, message, path, state):
        super().__init__(message)
        self.path = path
        self.state = state


class NotDailyFileError(DailyFileError):
    """The file does not look like a daily file at all (its header or its first record)."""


class DamagedDailyFileError(DailyFileError):
    """A daily file whose header counts more entries than it holds, or cannot be used."""


@dataclasses.dataclass(frozen=True)
class DailyState:
    """What the header and the length of a daily file say about it, by the inspector's rule."""
    record_count: int      # the header's entry count (0 where the file ends inside it)
    pixel_count: int       # the header's pixel count (0 where the file ends inside it)
    length: int            # bytes in the file
    complete_entries: int  # whole entries after the header, as far as the length goes
    tail_bytes: int        # bytes after the last whole entry
    state: str             # "consistent", "tail" (bytes beyond the counted entries), "damaged"
                           # or "not daily"
    reason: str            # why "not daily" ("pixel count 0"), else ""

    @property
    def entry_size(self):
        return RECORD_SIZE + 4 * self.pixel_count

    @property
    def uncounted_entries(self):
        """Complete entries beyond the counted ones (a file in the "tail" state)."""
        return max(0, self.complete_entries - self.record_count) if self.state == "tail" else 0

    def description(self):
        """The state in the words of the inspector's listing."""
        if self.state == "not daily":
            return f"not a daily file ({self.reason})"
        if self.state == "consistent":
            return "consistent"
        if self.state == "tail":
            beyond = self.length - HEADER_SIZE - self.record_count * self.entry_size
            text = f"tail of {_count(beyond, 'byte', 'bytes')} beyond the counted entries"
            if self.uncounted_entries > 0:
                text += ", holding " + _count(self.uncounted_entries, "complete entry",
                                              "complete entries")
            return text
        if self.length < HEADER_SIZE:
            return f"damaged: {_count(self.length, 'byte', 'bytes')}, shorter than the 8-byte header"
        if self.pixel_count < 0:
            return f"damaged: negative pixel count {self.pixel_count}"
        if self.record_count < 0:
            text = f"damaged: negative record count {self.record_count}"
        else:
            text = "damaged: the header counts " + _count(self.record_count, "entry", "entries")
        text += ", the file holds " + _count(self.complete_entries, "complete one",
                                             "complete ones")
        if self.tail_bytes > 0:
            text += f" and {_count(self.tail_bytes, 'byte', 'bytes')} more"
        return text


def _count(n, one, many):
    return f"{n} {one if n == 1 else many}"


def _condition(record_count, pixel_count, length):
    """(complete entries, tail bytes, condition) of a header and a length."""
    if length < HEADER_SIZE or pixel_count < 0:
        return 0, (0 if length < HEADER_SIZE else length - HEADER_SIZE), "damaged"
    entry = RECORD_SIZE + 4 * pixel_count
    complete, tail = divmod(length - HEADER_SIZE, entry)
    if record_count >= 0 and tail == 0 and complete == record_count:
        return complete, tail, "consistent"
    if record_count < 0 or record_count > complete:
        return complete, tail, "damaged"
    return complete, tail, "tail"


def _first_record_reason(record):
    year, month, day = (int(record["date"][f]) for f in ("year", "month", "day"))
    if year < 1900 or year > 2200:
        return f"first entry dated in the year {year}"
    if month < 1 or month > 12:
        return f"first entry dated in month {month}"
    if day < 1 or day > 31:
        return f"first entry dated on day {day}"
    code = int(record["measurementType"])
    if code not in MEASUREMENT_TYPES:
        return f"first entry of measurement type {code}"
    return ""


def _is_record_start(data):
    """True when the bytes `data` (fewer than a record) begin a plausible record: the fields
    they hold whole plausible, the bytes of the measurement type beginning a code."""
    held = len(data)
    codes = [code.to_bytes(4, "little", signed=True) for code in MEASUREMENT_TYPES]
    if not any(code.startswith(data[:4]) for code in codes):
        return False
    if held >= 6 and not 1900 <= int.from_bytes(data[4:6], "little", signed=True) <= 2200:
        return False
    if held >= 7 and not 1 <= int.from_bytes(data[6:7], "little", signed=True) <= 31:
        return False
    return held < 8 or 1 <= int.from_bytes(data[7:8], "little", signed=True) <= 12


def _not_daily_reason(length, record_count, pixel_count):
    if length < HEADER_SIZE:
        return f"{_count(length, 'byte', 'bytes')}, shorter than the {HEADER_SIZE}-byte header"
    if pixel_count < 1 or pixel_count > MOST_PIXELS:
        return f"pixel count {pixel_count}"
    if record_count < 0:
        return f"record count {record_count}"
    return ""


def _pread_exactly(fd, size, offset):
    data = os.pread(fd, size, offset)
    while len(data) < size:
        more = os.pread(fd, size - len(data), offset + len(data))
        if not more:
            raise OSError(f"the file ended at byte {offset + len(data)} while it was read")
        data += more
    return data


def _state_of_open(fd, force):
    length = os.fstat(fd).st_size
    header = os.pread(fd, HEADER_SIZE, 0)
    # A header value that the file ends inside of reads as 0.
    record_count = int.from_bytes(header[0:4], "little", signed=True) if len(header) >= 4 else 0
    pixel_count = int.from_bytes(header[4:8], "little", signed=True) if len(header) >= 8 else 0
    complete, tail, condition = _condition(record_count, pixel_count, length)
    reason = _not_daily_reason(length, record_count, pixel_count)
    held = min(length - HEADER_SIZE, RECORD_SIZE)
    if not reason and 0 < held < RECORD_SIZE:
        # Too few bytes to take as a record even with force: they must begin one.
        if not _is_record_start(_pread_exactly(fd, held, HEADER_SIZE)):
            reason = f"{_count(held, 'byte', 'bytes')} after the header, not the start of a record"
    elif not reason and not force and held == RECORD_SIZE:
        first = np.frombuffer(_pread_exactly(fd, RECORD_SIZE, HEADER_SIZE), dtype=RECORD_DTYPE)
        reason = _first_record_reason(first[0])
    return DailyState(record_count, pixel_count, length, complete, tail,
                      "not daily" if reason else condition, reason)


class _SharedLock:
    """The file open for reading under a shared lock, as the inspector reads it: a running
    conversion holds the lock exclusively while it appends, so the header and the records read
    here belong together."""

    def __init__(self, path):
        # Without O_NONBLOCK the open of a FIFO would wait for a writer; on a regular file it
        # changes nothing.
        self.fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) |
                          getattr(os, "O_NONBLOCK", 0))
        try:
            import stat
            mode = os.fstat(self.fd).st_mode
            if stat.S_ISDIR(mode):
                raise IsADirectoryError(f"{os.fspath(path)}: is a directory, not a daily file")
            if not stat.S_ISREG(mode):
                raise OSError(f"{os.fspath(path)}: is not a regular file, so not a daily file")
            if fcntl is not None:
                fcntl.flock(self.fd, fcntl.LOCK_SH)
            # Only records are read through this descriptor, each between two spectra: no
            # read-ahead into the spectra.
            if hasattr(os, "posix_fadvise"):
                os.posix_fadvise(self.fd, 0, 0, os.POSIX_FADV_RANDOM)
        except BaseException:
            os.close(self.fd)
            raise

    def __enter__(self):
        return self.fd

    def __exit__(self, *exc):
        os.close(self.fd)  # closing releases the lock


def daily_state(path, force=False):
    """The :class:`DailyState` of the file at ``path``, by the rule of the inspector's listing:
    "not daily" when it is shorter than its header, its pixel count is below 1, its entry count
    is negative, the bytes of a first record it ends inside of do not begin a plausible record,
    or (unless ``force``) its whole first record has a year outside 1900 to 2200, a month
    outside 1 to 12, a day outside 1 to 31 or an unknown measurement type;
    otherwise "consistent", "tail" or "damaged" by its header and length. Raises OSError when
    the file cannot be opened or read."""
    with _SharedLock(path) as fd:
        return _state_of_open(fd, force)


@dataclasses.dataclass(frozen=True)
class DailyFile:
    """A daily file read by :func:`read_daily`."""
    path: str
    state: DailyState
    records: np.ndarray  # RECORD_DTYPE, one per counted entry, in file order
    spectra: np.ndarray  # float32 (entries, pixels), an np.memmap of the file (read on use)

    @property
    def pixel_count(self):
        return self.state.pixel_count

    def __len__(self):
        return len(self.records)


def _entry_dtype(pixel_count):
    return np.dtype([("record", f"V{RECORD_SIZE}"), ("spectrum", "<f4", (pixel_count,))])


def map_spectra(path, pixel_count, entries):
    """The spectra of the first ``entries`` entries of a daily file as a read-only np.memmap of
    shape (entries, pixel_count), float32; nothing is read until the values are used. With no
    entries, an empty array (a file cannot map zero bytes)."""
    if entries == 0:
        return np.empty((0, pixel_count), dtype="<f4")
    mapped = np.memmap(path, dtype=_entry_dtype(pixel_count), mode="r", offset=HEADER_SIZE,
                       shape=(entries,))
    return mapped["spectrum"]


def read_records(fd, state, entries):
    """The records of the first ``entries`` entries of the open daily file ``fd``, read one by
    one, so that none of the spectra between them is read."""
    records = np.empty(entries, dtype=RECORD_DTYPE)
    raw = records.view(np.uint8).reshape(entries, RECORD_SIZE)
    for index in range(entries):
        offset = HEADER_SIZE + index * state.entry_size
        raw[index] = np.frombuffer(_pread_exactly(fd, RECORD_SIZE, offset), dtype=np.uint8)
    return records


def read_daily(path, force=False):
    """Reads the daily file at ``path``.

    Returns a :class:`DailyFile`: its ``state`` (see :func:`daily_state`), the ``records`` of its
    counted entries as a structured array of :data:`RECORD_DTYPE`, and their ``spectra`` as a
    float32 array of shape (entries, pixels) mapped from the file (``np.memmap``): no spectrum
    is read until it is used. A file in the "tail" state gives its counted entries; the
    complete entries beyond the count are left out (``state.uncounted_entries`` tells how many;
    ``Brisel_Inspect --repair`` counts them).

    Raises :class:`NotDailyFileError` for a file that is not a daily file (``force`` passes over
    a first record that looks wrong, as the inspector's ``--force``),
    :class:`DamagedDailyFileError` for a damaged one, and OSError when it cannot be read.
    """
    path = os.fspath(path)
    with _SharedLock(path) as fd:
        state = _state_of_open(fd, force)
        if state.state == "not daily":
            raise NotDailyFileError(f"{path}: {state.description()}", path, state)
        if state.state == "damaged":
            raise DamagedDailyFileError(f"{path}: {state.description()}", path, state)
        entries = state.record_count
        records = read_records(fd, state, entries)
        spectra = map_spectra(path, state.pixel_count, entries)
    return DailyFile(path, state, records, spectra)


def record_text(value):
    """A record text field as a str, read as the inspector reads it: up to its first NUL, as
    UTF-8 when the bytes are valid UTF-8, else as Latin-1."""
    raw = bytes(value).split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def measurement_type_name(code):
    """"spectrum", "zenith", "dark", "lamp" or "offset" of a measurement type code."""
    return MEASUREMENT_TYPES.get(int(code), str(int(code)))
