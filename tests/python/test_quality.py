"""The quality flags from Python: the xarray backend's quality_flag is the C++ rule's, the same
numbers as the inspector's --csv and --netcdf for a table of small days, each of which shows one
flag set on the entries it concerns and every other flag clear."""
import csv
import io
import os
import subprocess

import numpy as np
import pytest

from conftest import INSPECT, program, record_bytes, write_daily

xr = pytest.importorskip("xarray")
import brisel  # noqa: E402
import brisel.backend  # noqa: E402,F401

PIXELS = 4
MASKS = {name: mask for mask, name, _ in brisel._native.quality.flag_table()}


def entry(kind, hour, minute, elevation=0.0, temperature=20.0, values=(1000, 2000, 3000, 4000),
          end_minute=None):
    """One entry of 10 scans of 0.25 s in 3 s at 50 N, 10 E."""
    record = record_bytes(measurementType=kind, startHour=hour, startMinute=minute,
                          endHour=hour, endMinute=minute if end_minute is None else end_minute,
                          endSecond=3 if end_minute is None else 0, scans=10, exposureTime=0.25,
                          latitude=50.0, longitude=10.0, elevation=elevation,
                          temperature=temperature)
    return record, list(values)


def good_day():
    """An offset, a dark, three spectra at 30 degrees an hour apart and a zenith near noon."""
    return [entry(8, 6, 0, values=(100, 101, 99, 100)),
            entry(4, 6, 10, values=(200, 210, 190, 200)),
            entry(1, 10, 0, 30), entry(1, 11, 0, 30, values=(1100, 2100, 3100, 4100)),
            entry(1, 12, 0, 30, values=(1200, 2200, 3200, 4200)),
            entry(3, 12, 30, 90, values=(5000, 6000, 7000, 8000))]


def set_values(index, values):
    def change(day):
        day[index] = (day[index][0], list(values))
        return day
    return change


CASES = [  # fault, change of the good day, flag, entries flagged
    ("a good day flags nothing", lambda d: d, None, []),
    ("a saturated spectrum", set_values(3, (1100, 620000, 3100, 4100)), "saturated", [3]),
    ("a day without its dark", lambda d: d[:1] + d[2:], "no_dark", [0, 1, 2, 3, 4]),
    ("a dark 30 % above the day before's", set_values(1, (260, 260, 260, 260)),
     "dark_level_changed", [1]),
    ("a detector 2.5 degrees off", lambda d: d[:4] + [entry(1, 12, 0, 30, temperature=22.5,
                                                            values=(1200, 2200, 3200, 4200))]
     + d[5:], "temperature_off", [4]),
    ("a drop to a third at 30 degrees", set_values(3, (366, 700, 1033, 1366)), "intensity_drop",
     [3]),
    ("3 s of exposures in 60 s", lambda d: d[:5] + [entry(3, 12, 30, 90, end_minute=31,
                                                          values=(5000, 6000, 7000, 8000))],
     "timing_inconsistent", [5]),
    ("a zenith spectrum at 22:00 UTC", lambda d: d[:5] + [entry(3, 22, 0, 90,
                                                                values=(5000, 6000, 7000, 8000))],
     "sun_below_limit", [5]),
    ("a NaN value", set_values(2, (float("nan"), 2000, 3000, 4000)), "bad_values", [2]),
]


def write_days(directory, day):
    """The good day as 2017-05-04, the day to judge as 2017-05-05, beside it as the converter
    names them."""
    os.makedirs(directory / "2017", exist_ok=True)
    before = [(r.replace(b"\x05\x05", b"\x04\x05", 1), v) for r, v in good_day()]
    write_daily(directory / "2017" / "obs_20170504.spe", [r for r, _ in before], PIXELS,
                spectra=[v for _, v in before])
    return write_daily(directory / "2017" / "obs_20170505.spe", [r for r, _ in day], PIXELS,
                       spectra=[v for _, v in day])


@pytest.mark.parametrize("fault, change, flag, flagged", CASES, ids=[c[0] for c in CASES])
def test_each_small_day_shows_its_one_flag_in_the_backend_and_the_export(
        tmp_path, fault, change, flag, flagged):
    path = write_days(tmp_path, change(good_day()))
    with xr.open_dataset(path, engine="brisel", sza="east") as ds:
        order = ds.entry_index.values
        got = dict(zip(order.tolist(), ds.quality_flag.values.tolist()))
        assert ds.quality_flag.dtype == np.int32
        assert ds.quality_flag.attrs["flag_meanings"].split() == list(MASKS)
    expected = {k: (MASKS[flag] if k in flagged else 0) for k in got}
    assert got == expected, fault
    done = subprocess.run([program(INSPECT), "--csv", "--sza", "east", str(path)],
                          capture_output=True, timeout=60)
    rows = list(csv.DictReader(io.StringIO(done.stdout.decode(), newline="")))
    assert {int(r["index"]): int(r["quality"]) for r in rows} == expected, done.stderr
    assert all(r["qualityFlags"] == (flag if int(r["index"]) in flagged else "") for r in rows)


def test_opening_reads_no_spectrum_until_the_flags_are_asked_for(tmp_path):
    path = write_days(tmp_path, good_day())
    with xr.open_dataset(path, engine="brisel") as ds:
        flags = ds.variables["quality_flag"]._data
        assert not isinstance(flags, np.ndarray), "lazy until its values are used"
        assert ds.quality_flag.values.tolist() == [0] * 6


def test_a_limits_file_sets_the_limits_as_the_inspector_reads_it(tmp_path):
    """quality_limits= is --quality-limits: the same file, read by the same strict rule, moves
    the thresholds of the backend's flags and of the export's alike."""
    path = write_days(tmp_path, good_day())
    limits = tmp_path / "limits.txt"
    # Every spectrum of the good day reaches 4000 to 8000 counts in 10 scans: 400 to 800 a
    # scan, saturated at 500; and its elevations 30 and 90 are off a scan of 2 and 15 only.
    limits.write_text("# the roof\nsaturation_level = 500\nscan_elevations = 2,15\n")
    with xr.open_dataset(path, engine="brisel", quality_limits=str(limits)) as ds:
        got = dict(zip(ds.entry_index.values.tolist(), ds.quality_flag.values.tolist()))
        comment = ds.quality_flag.attrs["comment"]
    saturated, off = MASKS["saturated"], MASKS["elevation_off_scan"]
    assert got == {0: 0, 1: 0, 2: off, 3: off, 4: off, 5: saturated | off}
    assert "saturation_level=500" in comment and "scan_elevations=2,15" in comment
    done = subprocess.run([program(INSPECT), "--csv", "--quality-limits", str(limits), str(path)],
                          capture_output=True, timeout=60)
    rows = list(csv.DictReader(io.StringIO(done.stdout.decode(), newline="")))
    assert {int(r["index"]): int(r["quality"]) for r in rows} == got, done.stderr
    with xr.open_dataset(path, engine="brisel") as ds:
        assert ds.quality_flag.values.tolist() == [0] * 6, "without it, the defaults"
    limits.write_text("saturation_level = 500\nsaturation_levle = 400\n")
    with pytest.raises(ValueError, match="limits.txt:2: "):
        xr.open_dataset(path, engine="brisel", quality_limits=str(limits))
