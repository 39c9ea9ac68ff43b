#!/usr/bin/env python3
"""Times opening a year of daily files from Python: brisel.read_daily of every day,
xr.open_dataset of the year's directory and xr.open_mfdataset of its files (engine "brisel",
with the solar angles), medians of several runs in fresh interpreters, page cache warm. The
year is written here: 365 daily files of ENTRIES entries of PIXELS pixels (records written,
spectra left as holes, so that it takes no disk).

    PYTHONPATH=build/python-package /usr/bin/python3 bench/python_open.py [WORK_DIR]
    ENTRIES=300 PIXELS=2048 RUNS=5 ...
"""
import datetime
import os
import statistics
import subprocess
import sys

import numpy as np

ENTRIES = int(os.environ.get("ENTRIES", 300))
PIXELS = int(os.environ.get("PIXELS", 2048))
RUNS = int(os.environ.get("RUNS", 5))
ENTRY = 1264 + 4 * PIXELS

TIMED = {
    "read_daily of 365 days": "[brisel.read_daily(f) for f in files]",
    "open_dataset of the year's directory": "xr.open_dataset(tree, engine='brisel', sza='east')",
    "open_mfdataset of the year's files":
        "xr.open_mfdataset(tree + '/*.spe', engine='brisel', sza='east')",
}


def record(day, seconds):
    data = bytearray(1264)
    end = seconds + 60
    data[0:4] = np.int32(1).tobytes()
    data[4:6] = np.int16(day.year).tobytes()
    data[6], data[7] = day.day, day.month
    data[8:12] = bytes([seconds // 60 % 60, seconds // 3600, 0, seconds % 60])
    data[12:16] = bytes([end // 60 % 60, end // 3600, 0, end % 60])
    data[224:228] = np.float32(45.0).tobytes()
    data[220:224] = np.float32(10.0).tobytes()
    return bytes(data)


def write_year(tree):
    os.makedirs(tree, exist_ok=True)
    first = datetime.date(2017, 1, 1)
    for d in range(365):
        day = first + datetime.timedelta(days=d)
        with open(os.path.join(tree, f"obs_{day:%Y%m%d}.spe"), "wb") as f:
            f.write(np.array([ENTRIES, PIXELS], dtype="<i4").tobytes())
            for k in range(ENTRIES):
                f.seek(8 + k * ENTRY)
                f.write(record(day, 6 * 3600 + k * (14 * 3600 // ENTRIES)))
            f.truncate(8 + ENTRIES * ENTRY)


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/brisel-python-bench"
    tree = os.path.join(work, f"year-{ENTRIES}x{PIXELS}")
    if not os.path.isdir(tree):
        write_year(tree)
    size = sum(os.path.getsize(os.path.join(tree, f)) for f in os.listdir(tree))
    print(f"365 daily files, {365 * ENTRIES} entries of {PIXELS} pixels, {size / 1e9:.2f} GB")
    for name, statement in TIMED.items():
        code = ("import glob, time, xarray as xr, dask, brisel, brisel.backend\n"
                f"tree = {tree!r}\nfiles = sorted(glob.glob(tree + '/*.spe'))\n"
                f"t = time.perf_counter()\n{statement}\nprint(time.perf_counter() - t)")
        times = [float(subprocess.run([sys.executable, "-c", code], capture_output=True,
                                      text=True, check=True).stdout) for _ in range(RUNS)]
        print(f"{name}: median {statistics.median(times):.2f} s of {RUNS} runs "
              f"(min {min(times):.2f} s)")


if __name__ == "__main__":
    main()
