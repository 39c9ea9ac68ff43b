"""brisel.read_daily and brisel.daily_state against Brisel_Inspect --json: every field of every
record, the spectra bit for bit against the MFC input files and the daily file's own bytes, the
times, the state of files cut, padded and spoiled in every way the inspector distinguishes, and
the wait for a lock another program holds."""
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import brisel
from conftest import SOURCE, inspect_json, record_bytes, write_daily

NUMBERS = ["scans", "exposureTime", "totalTime", "longitude", "latitude", "elevation",
           "azimuth", "temperature"]
TEXT_FIELDS = ["site", "fileName", "infoText1", "infoText2"]


def clock(time):
    return f"{time['hour']:02d}:{time['minute']:02d}:{time['second']:02d}"


def test_records_equal_the_inspector_field_by_field(converted):
    listed = {f["file"]: f for f in inspect_json(*converted)}
    assert len(listed) == len(converted) == 4
    seen_types = set()
    for path in converted:
        day = brisel.read_daily(path)
        json_file = listed[path]
        assert (day.state.record_count, day.state.pixel_count, day.state.length) == \
            (json_file["recordCount"], json_file["pixelCount"], json_file["length"])
        assert day.state.state == json_file["state"] == "consistent"
        assert len(day) == len(json_file["entries"]) > 0
        for record, entry in zip(day.records, json_file["entries"]):
            date = record["date"]
            assert int(record["measurementType"]) == entry["typeCode"]
            assert brisel.measurement_type_name(record["measurementType"]) == entry["type"]
            assert f"{date['year']:04d}-{date['month']:02d}-{date['day']:02d}" == entry["date"]
            assert clock(record["startTime"]) == entry["startTime"]
            assert clock(record["endTime"]) == entry["endTime"]
            assert record["startTime"]["hundredths"] == record["endTime"]["hundredths"] == 0
            for name in NUMBERS:
                assert record[name] == np.asarray(entry[name]).astype(record[name].dtype), name
            for name in TEXT_FIELDS:
                assert brisel.record_text(record[name]) == entry[name], name
            seen_types.add(entry["type"])
        # The spectra are the ones the inspector's statistics were computed from.
        for spectrum, entry in zip(day.spectra, json_file["entries"]):
            assert np.float32(entry["minimum"]) == np.nanmin(spectrum)
            assert np.float32(entry["maximum"]) == np.nanmax(spectrum)
    assert {"dark", "offset", "spectrum", "zenith"} <= seen_types


def test_spectra_are_the_input_files_values_bit_for_bit(converted, tmp_path):
    """Each spectrum of a binary day is the 4-byte values of the MFC file its record names."""
    binary = [p for p in converted if "out-bin" in p]
    tree = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(binary[0]))), "bin")
    inputs = {}
    for root, _, files in os.walk(tree):
        for name in files:
            data = open(os.path.join(root, name), "rb").read()
            inputs[data[408:416].split(b"\0")[0]] = data
    matched = 0
    for path in binary:
        day = brisel.read_daily(path)
        pixels = day.pixel_count
        raw = open(path, "rb").read()
        entry = 1264 + 4 * pixels
        for k, (record, spectrum) in enumerate(zip(day.records, day.spectra)):
            source = inputs[bytes(record["fileName"])]
            assert spectrum.tobytes() == source[600:600 + 4 * pixels]
            start = 8 + k * entry
            assert day.raw_records[k].tobytes() == raw[start:start + 1264]
            assert spectrum.tobytes() == raw[start + 1264:start + entry]
            matched += 1
    assert matched == sum(len(brisel.read_daily(p)) for p in binary) > 0


def outer(whole, key):
    """`whole` indexed by `key` one axis at a time, as netCDF4 and xarray index."""
    if not isinstance(key, tuple):
        return whole[key]
    rows = whole[key[0]]
    return rows[key[1]] if isinstance(key[0], (int, np.integer)) else rows[:, key[1]]


def test_spectra_are_read_where_indexed_as_numpy_indexes(converted):
    """Every way of indexing gives what the same index gives on the file's whole array, each
    index along its own axis."""
    day = brisel.read_daily(converted[0])
    whole = np.asarray(day.spectra)
    assert whole.dtype == np.dtype("<f4") and whole.shape == day.spectra.shape == \
        (day.state.record_count, day.state.pixel_count)
    mask = day.records["measurementType"] == brisel.MEAS_SPECTRUM
    keys = [0, -1, slice(None), slice(1, 5), slice(None, None, 3), mask, [4, 0, 4],
            (2, 3), (-1, -2), (slice(None), 7), (slice(2, 4), slice(5, 9)), (mask, [0, 15, 3]),
            ([1, 2], slice(None, None, -2)), (0, np.arange(16) % 2 == 1)]
    for key in keys:
        assert np.array_equal(day.spectra[key], outer(whole, key)), key
        assert np.shape(day.spectra[key]) == np.shape(outer(whole, key)), key
    assert [row.tobytes() for row in day.spectra] == [row.tobytes() for row in whole]
    with pytest.raises(IndexError):
        day.spectra[len(day)]
    with pytest.raises(IndexError):
        day.spectra[0, 16]


def test_spectra_mapped_on_request(converted):
    day = brisel.read_daily(converted[0], memmap=True)
    assert isinstance(day.spectra, np.memmap)
    assert os.path.samefile(day.spectra.filename, converted[0])
    assert np.array_equal(day.spectra, np.asarray(brisel.read_daily(converted[0]).spectra))
    with pytest.raises(ValueError):
        day.spectra[0, 0] = 1.0


TIMES = [  # fault, record fields, utc_offset, start, end
    ("19:00: the hours times 3600 pass 65535", {"startHour": 19, "endHour": 19, "endMinute": 5},
     None, "2017-05-05T19:00:00", "2017-05-05T19:05:00"),
    ("an end before the start is on the next day",
     {"startHour": 23, "startMinute": 58, "endHour": 0, "endMinute": 2}, None,
     "2017-05-05T23:58:00", "2017-05-06T00:02:00"),
    ("the station clock an hour ahead of UTC", {"startHour": 0, "endHour": 0, "endMinute": 1},
     "+01:00", "2017-05-04T23:00:00", "2017-05-04T23:01:00"),
    ("30 February is no date", {"month": 2, "day": 30}, None, "NaT", "NaT"),
    ("hour 24 is no time", {"startHour": 24}, None, "NaT", "NaT"),
    ("2100 is no leap year in UTC", {"year": 2100, "month": 2, "day": 29}, None, "NaT", "NaT"),
]


@pytest.mark.parametrize("fault, fields, offset, start, end", TIMES, ids=[t[0] for t in TIMES])
def test_times_are_utc_datetimes(tmp_path, fault, fields, offset, start, end):
    path = write_daily(str(tmp_path / "day.spe"), [record_bytes(), record_bytes(**fields)], 2)
    day = brisel.read_daily(path, utc_offset=offset)
    assert day.start.dtype == np.dtype("datetime64[s]")
    assert str(day.start[1]) == start and str(day.end[1]) == end
    assert str(day.start[0]) == ("2017-05-05T09:00:00" if offset else "2017-05-05T10:00:00")


def test_integer_fields_are_widened(tmp_path):
    path = write_daily(str(tmp_path / "day.spe"), [
        record_bytes(startHour=19, startMinute=59, startSecond=59, year=2199, scans=2 ** 31 - 1)],
        2)
    record = brisel.read_daily(path).records[0]
    assert record["startHour"] * 3600 + record["startMinute"] * 60 + record["startSecond"] == \
        71999
    assert record["startTime"]["hour"] * 3600 == 68400
    assert record["year"] * 1000 == 2199000 and record["scans"] + 1 == 2 ** 31
    assert brisel.WIDE_RECORD_DTYPE.names == brisel.RECORD_DTYPE.names
    for name in brisel.WIDE_RECORD_DTYPE.names:
        kind = brisel.WIDE_RECORD_DTYPE[name]
        assert kind.kind in "SfV" or kind == np.dtype("<i8"), name


def test_record_layout_names_every_field_at_its_offset():
    layout = brisel.RECORD_DTYPE
    assert layout.itemsize == 1264
    offsets = {name: layout.fields[name][1] for name in layout.names}
    nested = {"measurementType": 0, "date": 4, "startTime": 8, "endTime": 12, "infoText1": 16,
              "infoText2": 80, "scans": 144, "exposureTime": 148, "totalTime": 152, "site": 156,
              "longitude": 220, "latitude": 224, "azimuth": 228, "elevation": 232,
              "fileName": 236, "temperature": 1260}
    assert {k: v for k, v in offsets.items() if k in nested} == nested
    # The flat names are those of the NumPy reader the format document prints, field for field.
    document = open(os.path.join(SOURCE, "docs",
                                 "daily-file-format.md"), encoding="utf-8").read()
    names = {}
    exec(document.split("```python\n", 1)[1].split("```", 1)[0], names)
    printed = names["RECORD"]
    for name in printed.names:
        assert layout.fields[name] == printed.fields[name], name
    assert set(layout.names) == set(printed.names) | {"date", "startTime", "endTime"}
    assert layout["date"].names == ("year", "day", "month")
    assert [layout["date"].fields[n][1] for n in ("year", "day", "month")] == [0, 2, 3]
    assert layout["startTime"].names == ("minute", "hour", "hundredths", "second")
    record = np.frombuffer(record_bytes(year=2017, month=12, day=31, startHour=23,
                                        startMinute=59, startSecond=58, scans=7,
                                        temperature=-3.5, site=b"Station"),
                           dtype=layout)[0]
    assert (record["date"]["year"], record["date"]["month"], record["date"]["day"]) == \
        (2017, 12, 31) == (record["year"], record["month"], record["day"])
    assert record["endHundredths"] == 0 and record["startSecond"] == 58
    assert (record["startTime"]["hour"], record["startTime"]["minute"],
            record["startTime"]["second"]) == (23, 59, 58)
    assert (record["scans"], record["temperature"], record["site"]) == (7, -3.5, b"Station")


def test_texts_read_as_the_inspector_reads_them(tmp_path):
    """Up to the first NUL (the rest of an earlier, longer text stays behind it), UTF-8 when
    valid, else Latin-1."""
    path = write_daily(str(tmp_path / "texts.spe"), [
        record_bytes(site="Zürich".encode("utf-8"), fileName=b"short\0rest of a longer name",
                     infoText1="Genève".encode("latin-1"), infoText2=b"")], 4)
    day = brisel.read_daily(path)
    entry = inspect_json(path)[0]["entries"][0]
    record = day.records[0]
    assert brisel.record_text(record["site"]) == entry["site"] == "Zürich"
    assert brisel.record_text(record["fileName"]) == entry["fileName"] == "short"
    assert brisel.record_text(record["infoText1"]) == entry["infoText1"] == "Genève"
    assert brisel.record_text(record["infoText2"]) == entry["infoText2"] == ""


PIXELS = 4
ENTRY = 1264 + 4 * PIXELS
GOOD = record_bytes()

STATES = [
    # fault, header (recordCount, pixelCount) or None for a raw file, bytes, state, error
    ("two entries, both counted", (2, PIXELS), 2, b"", "consistent", None),
    ("an empty daily file: header, no entry", (0, PIXELS), 0, b"", "consistent", None),
    ("counts one entry of two", (1, PIXELS), 2, b"", "tail", None),
    ("a partial entry after the counted one", (1, PIXELS), 1, b"\1" * 100, "tail", None),
    ("counts two entries, holds one", (2, PIXELS), 1, b"", "damaged",
     brisel.DamagedDailyFileError),
    ("counts one entry, holds half of it", (1, PIXELS), 0, GOOD[:600], "damaged",
     brisel.DamagedDailyFileError),
    ("counts one entry, lacks its last byte", (1, PIXELS), 0, (GOOD + b"\0" * 16)[:-1],
     "damaged", brisel.DamagedDailyFileError),
    ("pixel count 0", (0, 0), 0, b"", "not daily", brisel.NotDailyFileError),
    ("a pixel count beyond a million: a large detector", (0, 1048577), 0, b"", "consistent",
     None),
    ("text after a header", (1, PIXELS), 0, b"a line of text\n", "not daily",
     brisel.NotDailyFileError),
    ("negative pixel count", (1, -4), 0, b"\0" * 100, "not daily", brisel.NotDailyFileError),
    ("negative record count", (-1, PIXELS), 1, b"", "not daily", brisel.NotDailyFileError),
    ("text, not a daily file", None, 0, b"detector size=2048\nlongitude=10\n", "not daily",
     brisel.NotDailyFileError),
    ("shorter than the header", None, 0, b"\1\0\0\0\4\0", "not daily",
     brisel.NotDailyFileError),
    ("empty file", None, 0, b"", "not daily", brisel.NotDailyFileError),
]


@pytest.mark.parametrize("fault, header, entries, tail, state, error", STATES,
                         ids=[row[0] for row in STATES])
def test_state_is_the_inspectors(tmp_path, fault, header, entries, tail, state, error):
    path = str(tmp_path / "day.spe")
    if header is None:
        open(path, "wb").write(tail)
    else:
        write_daily(path, [GOOD] * entries, PIXELS, record_count=header[0],
                    pixel_count=header[1], tail=tail)
    listed = inspect_json(path)
    assert listed[0]["state"] == state, "the fixture is not what the inspector calls it"
    found = brisel.daily_state(path)
    assert found.state == state
    if header is not None and header[1] >= 0:
        assert (found.complete_entries, found.tail_bytes) == \
            (listed[0]["completeEntries"], listed[0]["tailBytes"])
    if error is not None:
        with pytest.raises(error) as raised:
            brisel.read_daily(path)
        assert path in str(raised.value)
        assert raised.value.state.state == state
        assert isinstance(raised.value, brisel.DailyFileError)
        assert isinstance(raised.value, ValueError)
        return
    day = brisel.read_daily(path)
    counted = header[0]
    assert len(day.records) == counted and day.spectra.shape == (counted, header[1])
    assert len(day.raw_records) == len(day.start) == len(day.end) == counted
    assert day.state.uncounted_entries == listed[0]["completeEntries"] - counted
    # The counted entries are the inspector's counted ones.
    assert [e["index"] for e in listed[0]["entries"] if e["counted"]] == list(range(counted))
    for k in range(counted):
        assert np.array_equal(day.spectra[k], np.arange(PIXELS, dtype="<f4") + 1000 * k)


FIRST_RECORDS = [  # fault, record fields, reason
    ("year before 1900", {"year": 1899}, "first entry dated in the year 1899"),
    ("year after 2200", {"year": 2201}, "first entry dated in the year 2201"),
    ("month 0", {"month": 0}, "first entry dated in month 0"),
    ("month 13", {"month": 13}, "first entry dated in month 13"),
    ("day 0", {"day": 0}, "first entry dated on day 0"),
    ("day 32", {"day": 32}, "first entry dated on day 32"),
    ("measurement type 2", {"measurementType": 2}, "first entry of measurement type 2"),
]


@pytest.mark.parametrize("fault, fields, reason", FIRST_RECORDS,
                         ids=[row[0] for row in FIRST_RECORDS])
def test_implausible_first_record_is_not_a_daily_file_unless_forced(tmp_path, fault, fields,
                                                                    reason):
    path = write_daily(str(tmp_path / "day.spe"), [record_bytes(**fields), GOOD], PIXELS)
    listed = inspect_json(path)[0]
    assert listed["state"] == "not daily" and reason in listed["description"]
    with pytest.raises(brisel.NotDailyFileError, match=reason):
        brisel.read_daily(path)
    assert brisel.daily_state(path).reason == reason
    forced = brisel.read_daily(path, force=True)
    assert forced.state.state == inspect_json(path, options=["--force"])[0]["state"]
    assert len(forced) == 2
    # Only the first record is judged: the same record second is read as it is.
    second = write_daily(str(tmp_path / "second.spe"), [GOOD, record_bytes(**fields)], PIXELS)
    assert len(brisel.read_daily(second)) == 2


def test_largest_pixel_count_is_a_daily_file(tmp_path):
    path = write_daily(str(tmp_path / "wide.spe"), [GOOD], 1048576)
    assert inspect_json(path)[0]["state"] == "consistent"
    day = brisel.read_daily(path)
    assert day.spectra.shape == (1, 1048576)
    assert day.spectra[0, -1] == 1048575


def test_files_that_cannot_be_read_raise_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        brisel.read_daily(str(tmp_path / "missing.spe"))
    with pytest.raises(OSError):
        brisel.read_daily(str(tmp_path))


NOT_REGULAR = [  # fault, how the path is made, the words of the error
    ("a FIFO, whose open would wait for a writer", os.mkfifo, "is not a regular file"),
    ("a directory", os.mkdir, "is a directory"),
    ("a character device", None, "is not a regular file"),
]


@pytest.mark.parametrize("fault, make, words", NOT_REGULAR, ids=[c[0] for c in NOT_REGULAR])
def test_what_is_no_regular_file_is_refused_without_waiting(tmp_path, fault, make, words):
    """read_daily and daily_state refuse at once; run in a child, so that a reader that waits
    on the FIFO fails the test instead of holding it."""
    path = "/dev/null" if make is None else str(tmp_path / "thing.spe")
    if make is not None:
        make(path)
    script = ("import sys, brisel\n"
              "for read in (brisel.read_daily, brisel.daily_state):\n"
              "    try:\n"
              "        read(sys.argv[1])\n"
              "    except OSError as failure:\n"
              "        print(type(failure).__name__, failure)\n")
    done = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    for line in lines:
        assert words in line and repr(path) in line, line


HOLD = """import fcntl, sys, time
f = open(sys.argv[1], "rb")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))
"""


def hold_lock(path, seconds):
    """A child that holds the exclusive lock of `path` (as a conversion appending, or a repair,
    does) for `seconds`, once it has said so."""
    holder = subprocess.Popen([sys.executable, "-c", HOLD, path, str(seconds)],
                              stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_lock_wait_ends_with_an_error_naming_the_file(tmp_path):
    """Opening, the state and a later read of spectra each wait for the shared lock as long as
    they were told to, then raise an error that names the file; once the lock is let go, the
    same reads succeed."""
    path = write_daily(str(tmp_path / "day.spe"), [record_bytes()] * 2, 4)
    day = brisel.read_daily(path, lock_timeout=0.2)
    reads = {"read_daily": lambda: brisel.read_daily(path, lock_timeout=0.2),
             "daily_state": lambda: brisel.daily_state(path, lock_timeout=0.2),
             "spectra": lambda: day.spectra[1]}
    holder = hold_lock(path, 30)
    try:
        for name, read in reads.items():
            began = time.monotonic()
            with pytest.raises(brisel.LockTimeoutError) as raised:
                read()
            waited = time.monotonic() - began
            assert isinstance(raised.value, TimeoutError), name
            assert path in str(raised.value) and "within 0.2 s" in str(raised.value), name
            assert 0.15 < waited < 5, (name, waited)
    finally:
        holder.kill()
        holder.wait()
    for name, read in reads.items():
        assert read() is not None, name
    assert np.array_equal(day.spectra[1], np.arange(4, dtype="<f4") + 1000)


def test_reader_waits_for_a_lock_let_go_within_its_timeout(tmp_path):
    path = write_daily(str(tmp_path / "day.spe"), [record_bytes()], 4)
    holder = hold_lock(path, 0.5)
    try:
        began = time.monotonic()
        day = brisel.read_daily(path, lock_timeout=20)
        assert 0.3 < time.monotonic() - began < 15
        assert len(day) == 1
    finally:
        holder.kill()
        holder.wait()


def test_import_and_read_without_fcntl(converted):
    """The package takes its locks through its own extension: a platform without Python's
    fcntl module (Windows) still imports it and reads."""
    script = ("import sys\nsys.modules['fcntl'] = None\nimport brisel\n"
              "day = brisel.read_daily(sys.argv[1])\n"
              "print(len(day), float(day.spectra[0][0]), 'fcntl' in sys.modules and "
              "sys.modules['fcntl'] is not None)\n")
    done = subprocess.run([sys.executable, "-c", script, converted[0]], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    day = brisel.read_daily(converted[0])
    assert done.stdout.split() == [str(len(day)), str(float(day.spectra[0][0])), "False"]
