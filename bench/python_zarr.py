#!/usr/bin/env python3
"""Times the export of a year of daily files to a Zarr store, and its update by one new day:
brisel.export_zarr (which adds only what is new) against xr.open_mfdataset(...).to_zarr(...)
of the same files (which writes the whole store again), each in a fresh interpreter that has
imported its libraries before the clock starts, the two taking turns round after round.

The year is python_open.py's (written there when missing): 365 daily files of ENTRIES entries
of PIXELS pixels, page cache warm; the new day is a 366th file beside links to the year's.

    PYTHONPATH=build/python-package /usr/bin/python3 bench/python_zarr.py [WORK_DIR]
    ENTRIES=200 PIXELS=2048 RUNS=3 ...
"""
import datetime
import os
import shutil
import statistics
import subprocess
import sys

import numpy as np

import python_open

SETUP = ("import sys, time\nimport numpy, xarray as xr, dask, dask.array, zarr, brisel, "
         "brisel.backend, brisel.zarr_store\nfiles, store = sys.argv[1], sys.argv[2]\n")
STEPS = {
    "brisel.export_zarr": "brisel.export_zarr(files, store)",
    "xr.open_mfdataset(...).to_zarr(...)":
        "xr.open_mfdataset(files, engine='brisel').to_zarr(store, mode='w')",
}


def new_day(tree, update):
    """`update`: links to the year's files and one more day, 2018-01-01."""
    if os.path.isdir(update):
        return
    os.makedirs(update)
    for name in sorted(os.listdir(tree)):
        os.symlink(os.path.join(tree, name), os.path.join(update, name))
    day = datetime.date(2018, 1, 1)
    spectra = np.random.default_rng(2).uniform(1e3, 4e4, (python_open.ENTRIES,
                                                          python_open.PIXELS)).astype("<f4")
    with open(os.path.join(update, f"obs_{day:%Y%m%d}.spe"), "wb") as f:
        f.write(np.array([python_open.ENTRIES, python_open.PIXELS], dtype="<i4").tobytes())
        for k in range(python_open.ENTRIES):
            f.write(python_open.record(day, 6 * 3600 + k * (14 * 3600 // python_open.ENTRIES)))
            f.write(spectra[k].tobytes())


def timed(step, files, store):
    code = SETUP + f"t = time.perf_counter()\n{STEPS[step]}\nprint(time.perf_counter() - t)"
    done = subprocess.run([sys.executable, "-c", code, files, store], capture_output=True,
                          text=True, check=True)
    return float(done.stdout.split()[-1])


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/brisel-python-bench"
    tree = os.path.join(work, f"year-{python_open.ENTRIES}x{python_open.PIXELS}")
    if not os.path.isdir(tree):
        python_open.write_year(tree)
    update = os.path.join(work, "year-and-a-day")
    new_day(tree, update)
    print(f"365 daily files of {python_open.ENTRIES} entries of {python_open.PIXELS} pixels, then "
          f"one more day; load average {python_open.load()}")
    stores = os.path.join(work, "stores")
    times = {(step, part): [] for step in STEPS for part in ("year", "update")}
    runs = int(os.environ.get("RUNS", 3))
    for run in range(runs):
        for step in (list(STEPS) if run % 2 == 0 else list(STEPS)[::-1]):
            store = os.path.join(stores, "store.zarr")
            shutil.rmtree(stores, ignore_errors=True)
            os.makedirs(stores)
            times[step, "year"].append(timed(step, tree + "/*.spe", store))
            times[step, "update"].append(timed(step, update + "/*.spe", store))
    for part, what in (("year", "first export of the year"),
                       ("update", "the update by one new day")):
        print(what)
        for step in STEPS:
            values = times[step, part]
            print(f"  {step}: median {statistics.median(values):.3f} s of {runs} (min "
                  f"{min(values):.3f} s)")
    size = sum(os.path.getsize(os.path.join(root, f)) for root, _, names in os.walk(stores)
               for f in names)
    print(f"store of {size / 1e6:.0f} MB; load average at the end {python_open.load()}")
    shutil.rmtree(stores, ignore_errors=True)


if __name__ == "__main__":
    main()
