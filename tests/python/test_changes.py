"""A daily file that changes after it was opened: an append by the converter, --repair,
--remove-duplicates, a truncation, a rewrite in place that keeps the length, another file put
in its place. Under an open brisel.read_daily and an open Dataset, every later read of spectra
gives the spectra of exactly the records read first, or raises DailyFileChangedError naming the
file and what changed; it never crashes the interpreter (the reads of a mapping did: SIGBUS)."""
import os
import pathlib
import pickle
import subprocess
import sys

import numpy as np
import pytest

import brisel
from conftest import INSPECT, convert, make_tree, program, record_bytes, run, write_daily

xr = pytest.importorskip("xarray")


def converted_day(base, name, per_day=6, first_index=0):
    """One day of binary measurements converted into base/out; the daily file's path."""
    tree = make_tree(str(base / f"in-{name}"), days=1, per_day=per_day, first_index=first_index)
    return convert(tree, str(base / "out"))[0]


def append_by_converter(base, path):
    convert(make_tree(str(base / "more"), days=1, per_day=3, first_index=500), str(base / "out"))


def repair(base, path):
    run(program(INSPECT), "--repair", path)


def remove_duplicates(base, path):
    run(program(INSPECT), "--remove-duplicates", path)


def truncate(base, path):
    os.truncate(path, os.path.getsize(path) - 1000)


def rewrite_keeping_length(base, path):
    """--remove-duplicates, then as many new entries appended as it took away."""
    remove_duplicates(base, path)
    append_by_converter(base, path)


def replace(base, path):
    (base / "other").mkdir()
    other = converted_day(base / "other", "other", per_day=8, first_index=900)
    os.replace(other, path)


def duplicated(base):
    """A day converted twice: each entry twice, in the order of the two runs."""
    tree = make_tree(str(base / "in"), days=1, per_day=3)
    convert(tree, str(base / "out"))
    return convert(tree, str(base / "out"))[0]


def with_tail(base):
    """Two counted entries, a third whole one and a part of a fourth beyond the count."""
    base.mkdir(parents=True, exist_ok=True)
    return write_daily(str(base / "tail.spe"), [record_bytes(startHour=h, endHour=h)
                                                for h in (8, 9, 10)], 16, record_count=2,
                       tail=b"\x01" * 700)


def plain(base):
    return converted_day(base, "day")


CHANGES = [  # change, the day it is made to, what a read of the first spectra then gives
    ("an append by the converter", plain, append_by_converter, None),
    ("--repair of a file with a tail", with_tail, repair, None),
    ("--remove-duplicates", duplicated, remove_duplicates, "fewer than the 6 read"),
    ("a truncation", plain, truncate, "too short for the 6 entries"),
    ("a rewrite in place to the same length", duplicated, rewrite_keeping_length,
     "records of its entries are no longer the ones read"),
    ("another file in its place", plain, replace, "replaced by another file"),
]


def opened(kind, path):
    """A reader of `path`'s spectra, and a function that reads them all (in the file's order).
    read_daily and the Dataset with dask chunks have read them once already; the Dataset
    without chunks, which keeps what it loaded, reads them first after the change."""
    if kind == "read_daily":
        day = brisel.read_daily(path)
        np.asarray(day.spectra)
        return lambda: np.asarray(day.spectra)
    ds = xr.open_dataset(path, engine="brisel", chunks={} if kind == "Dataset, dask" else None)
    order = np.argsort(ds.entry_index.values)
    if kind == "Dataset, dask":
        ds.spectrum.values
    return lambda: ds.spectrum.values[order]


@pytest.mark.parametrize("kind", ["read_daily", "Dataset", "Dataset, dask"])
@pytest.mark.parametrize("change, make, act, words", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_gives_the_same_spectra_or_names_itself(tmp_path, kind, change, make, act,
                                                         words):
    path = make(tmp_path)
    original = pathlib.Path(path).read_bytes()
    before = np.array(brisel.read_daily(path, memmap=True).spectra)
    again = opened(kind, path)
    act(tmp_path, path)
    assert pathlib.Path(path).read_bytes() != original, "the change changed nothing"
    # A new process (or one that let its files go) opens the file anew: it must find out.
    brisel.close_files()
    if words is None:
        assert again().tobytes() == before.tobytes()
        return
    with pytest.raises(brisel.DailyFileChangedError) as raised:
        again()
    assert str(raised.value).startswith(f"{path}: ") and words in str(raised.value)
    assert raised.value.path == path


def test_a_file_still_open_keeps_its_spectra_when_another_takes_its_name(tmp_path):
    """Replaced by a rename, the file a reader keeps open is still the one it read."""
    path = plain(tmp_path)
    day = brisel.read_daily(path)
    before = np.asarray(day.spectra)
    replace(tmp_path, path)
    assert np.asarray(day.spectra).tobytes() == before.tobytes()


def test_a_pickled_dataset_finds_the_change_in_another_process(tmp_path):
    path = duplicated(tmp_path)
    ds = xr.open_dataset(path, engine="brisel", chunks={})
    sent = tmp_path / "dataset.pickle"
    sent.write_bytes(pickle.dumps(ds))
    remove_duplicates(tmp_path, path)
    script = ("import pickle, sys, brisel\n"
              "ds = pickle.loads(open(sys.argv[1], 'rb').read())\n"
              "try:\n"
              "    ds.spectrum[-1].values\n"
              "except brisel.DailyFileChangedError as changed:\n"
              "    print(changed)\n")
    done = subprocess.run([sys.executable, "-c", script, str(sent)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"{path}: its header now counts 3 entries, fewer than")


def test_no_crash_where_the_mapping_died(tmp_path):
    """The case that killed the interpreter with SIGBUS: a Dataset opened lazily, then
    --remove-duplicates on its file, then the last spectrum."""
    path = duplicated(tmp_path)
    script = ("import subprocess, sys, xarray as xr, brisel\n"
              "ds = xr.open_dataset(sys.argv[1], engine='brisel')\n"
              "subprocess.run([sys.argv[2], '--remove-duplicates', sys.argv[1]], check=True,\n"
              "               capture_output=True)\n"
              "try:\n"
              "    ds.spectrum[-1].values\n"
              "except brisel.DailyFileChangedError as changed:\n"
              "    print('changed')\n")
    done = subprocess.run([sys.executable, "-c", script, path, program(INSPECT)],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "changed\n"), done.stderr
    assert os.path.exists(path + ".bak")
