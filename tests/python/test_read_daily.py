"""brisel.read_daily and brisel.daily_state against Brisel_Inspect --json: every field of every
record, the spectra bit for bit against the MFC input files and the daily file's own bytes, and
the state of files cut, padded and spoiled in every way the inspector distinguishes."""
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import brisel
from conftest import inspect_json, record_bytes, write_daily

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
            assert record.tobytes() == raw[start:start + 1264]
            assert spectrum.tobytes() == raw[start + 1264:start + entry]
            matched += 1
    assert matched == sum(len(brisel.read_daily(p)) for p in binary) > 0


def test_spectra_are_mapped_from_the_file_and_read_only(converted):
    day = brisel.read_daily(converted[0])
    assert isinstance(day.spectra, np.memmap)
    assert day.spectra.dtype == np.dtype("<f4")
    assert day.spectra.shape == (day.state.record_count, day.state.pixel_count)
    assert os.path.samefile(day.spectra.filename, converted[0])
    with pytest.raises(ValueError):
        day.spectra[0, 0] = 1.0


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
    document = open(os.path.join(os.environ["BRISEL_SOURCE_DIR"], "docs",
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
        assert f"{path}: {words}" in line, line
