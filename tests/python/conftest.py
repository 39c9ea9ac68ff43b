"""What the Python tests share: the programs under test, and trees of daily files written by the
converter, or built byte by byte, in temporary directories.

Under CTest the programs are the build tree's (named by the environment CTest sets). Run as
plain pytest (after pip install ./python), a program is taken from the PATH (the installed
Brisel_Converter and Brisel_Inspect), and a test that needs one that is not there (the build's
test tools make_mfc and zen_values among them) is skipped with the reason."""
import json
import os
import re
import shutil
import struct
import subprocess

import numpy as np
import pytest

# The source tree these tests belong to, and the project's version.
SOURCE = os.environ.get("BRISEL_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
VERSION = os.environ.get("BRISEL_VERSION") or re.search(
    r'^version = "([^"]+)"', open(os.path.join(SOURCE, "python", "pyproject.toml")).read(),
    re.M).group(1)

CONVERTER = "BRISEL_CONVERTER"
INSPECT = "BRISEL_INSPECT"
MAKE_MFC = "BRISEL_MAKE_MFC"
ZEN_VALUES = "BRISEL_ZEN_VALUES"
# The name each program has on the PATH.
PROGRAM_NAMES = {CONVERTER: "Brisel_Converter", INSPECT: "Brisel_Inspect", MAKE_MFC: "make_mfc",
                 ZEN_VALUES: "zen_values"}


def program(name):
    """The program named by the environment variable `name` (CTest sets them), else the one of
    its name on the PATH; the test is skipped when there is none."""
    path = os.environ.get(name) or shutil.which(PROGRAM_NAMES[name])
    if not path:
        pytest.skip(f"{PROGRAM_NAMES[name]} is neither on the PATH nor named by {name} (CTest "
                    "runs these tests with the build's programs)")
    return path


CONFIG = """detector size={pixels}
MFC format (bin/std)={flavour}
date format={date_format}
spectrum=spectrum
offset=offset
dark=dark
lamp=lamp
output prefix={prefix}
output extension=spe
longitude={longitude}
"""


def run(*command, check=True):
    done = subprocess.run([str(c) for c in command], capture_output=True, timeout=600)
    if check and done.returncode != 0:
        pytest.fail(f"{command[0]} exited with {done.returncode}: {done.stderr.decode()}")
    return done


def make_tree(directory, days=2, per_day=8, pixels=16, start="2017-05-05", std=False,
              first_index=0):
    """MFC files written by make_mfc: one directory per day."""
    arguments = [program(MAKE_MFC), directory, "--days", days, "--per-day", per_day, "--pixels",
                 pixels, "--start", start, "--first-index", first_index]
    if std:
        arguments.append("--std")
    run(*arguments)
    return directory


def convert(tree, out, pixels=16, std=False, longitude=10.5, prefix="obs"):
    """Converts `tree` into the daily files under `out`; returns their paths, sorted."""
    config = os.path.join(os.path.dirname(os.path.abspath(out)), f"{os.path.basename(out)}.cfg")
    with open(config, "w") as f:
        f.write(CONFIG.format(pixels=pixels, flavour="std" if std else "bin",
                              date_format="YYYYMMDD", longitude=longitude, prefix=prefix))
    os.makedirs(out, exist_ok=True)
    run(program(CONVERTER), config, tree, out, check=False)
    return daily_files(out)


def daily_files(out):
    found = []
    for root, _, files in os.walk(out):
        found += [os.path.join(root, f) for f in files if f.endswith(".spe")]
    return sorted(found)


@pytest.fixture(scope="session")
def converted(tmp_path_factory):
    """Two days of binary measurements and two of STD ones, 16 pixels, converted."""
    base = tmp_path_factory.mktemp("converted")
    binary = convert(make_tree(str(base / "bin"), days=2, per_day=9), str(base / "out-bin"))
    text = convert(make_tree(str(base / "std"), days=2, per_day=5, start="2018-02-27", std=True,
                             first_index=100), str(base / "out-std"), std=True)
    return binary + text


def inspect_json(*paths, options=()):
    done = run(program(INSPECT), "--json", *options, *paths, check=False)
    return json.loads(done.stdout.decode())


RECORD_LAYOUT = [  # field, offset, struct format
    ("measurementType", 0, "<i"), ("year", 4, "<h"), ("day", 6, "<b"), ("month", 7, "<b"),
    ("startMinute", 8, "B"), ("startHour", 9, "B"), ("startSecond", 11, "B"),
    ("endMinute", 12, "B"), ("endHour", 13, "B"), ("endSecond", 15, "B"), ("scans", 144, "<i"),
    ("exposureTime", 148, "<f"), ("totalTime", 152, "<f"), ("longitude", 220, "<f"),
    ("latitude", 224, "<f"), ("azimuth", 228, "<f"), ("elevation", 232, "<f"),
    ("temperature", 1260, "<f")]
TEXTS = {"infoText1": (16, 64), "infoText2": (80, 64), "site": (156, 64),
         "fileName": (236, 1024)}


def record_bytes(**fields):
    """A 1264-byte record with the given fields set, every other byte zero."""
    record = bytearray(1264)
    defaults = {"measurementType": 1, "year": 2017, "day": 5, "month": 5, "startHour": 10,
                "endHour": 10, "endMinute": 1}
    defaults.update(fields)
    for name, offset, form in RECORD_LAYOUT:
        if name in defaults:
            struct.pack_into(form, record, offset, defaults[name])
    for name, (offset, size) in TEXTS.items():
        if name in defaults:
            text = defaults[name]
            record[offset:offset + len(text)] = text
    return bytes(record)


def write_daily(path, records, pixels, record_count=None, pixel_count=None, tail=b"",
                spectra=None):
    """A daily file built byte by byte: header, then each record with its spectrum."""
    record_count = len(records) if record_count is None else record_count
    pixel_count = pixels if pixel_count is None else pixel_count
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", record_count, pixel_count))
        for k, record in enumerate(records):
            f.write(record)
            values = (np.arange(pixels, dtype="<f4") + 1000 * k if spectra is None
                      else np.asarray(spectra[k], dtype="<f4"))
            f.write(values.tobytes())
        f.write(tail)
    return path
