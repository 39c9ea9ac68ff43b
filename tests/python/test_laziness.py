"""Opening daily files reads their records, not their spectra. A tree of 1 GiB of daily files
(65536 pixels, so that the records are under 1 % of the bytes) is opened with read_daily,
xr.open_dataset, xr.open_mfdataset and brisel.open_archive in a fresh interpreter, and the bytes
read are counted two ways, whose sum must stay under 1 % of the tree:

- read calls: rchar of /proc/self/io, every byte a read() or pread() of the process returned
  (from the page cache too);
- the spectra's pages: the files are sparse (the records written, the spectra left as holes
  never cached), so a page of a spectrum is in the page cache only once something read it
  (or read ahead into it); mincore() over the files counts those pages (pages that
  hold no byte of a record or header) after each step, times 4096 bytes.

A control in the same child then reads one spectrum and one day's spectra, to show that the
count sees them read."""
import json
import os
import subprocess
import sys

import numpy as np

from conftest import record_bytes

PIXELS = 65536
ENTRY = 1264 + 4 * PIXELS
GIB = 1 << 30

CHILD = r"""
import ctypes, glob, json, mmap, os, sys, warnings
import numpy as np, xarray as xr, dask.array
import brisel, brisel.backend

tree, warm, ENTRY = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(glob.glob(os.path.join(tree, "*.spe")))

libc = ctypes.CDLL(None, use_errno=True)
libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
PAGE = os.sysconf("SC_PAGE_SIZE")

def spectrum_pages(path):
    # Pages of the file in the page cache that hold no byte of its header or records.
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_READ)
    view = np.frombuffer(mapped, dtype=np.uint8)
    pages = (size + PAGE - 1) // PAGE
    vector = ctypes.create_string_buffer(pages)
    if libc.mincore(ctypes.c_void_p(view.ctypes.data), size, vector) != 0:
        raise OSError(ctypes.get_errno(), "mincore")
    del view
    mapped.close()
    resident = np.frombuffer(vector.raw, dtype=np.uint8) & 1
    entries = (size - 8) // ENTRY
    starts = 8 + np.arange(entries) * ENTRY
    records = np.zeros(pages, dtype=bool)
    records[0] = True
    records[starts // PAGE] = True
    records[(starts + 1263) // PAGE] = True
    return int(np.count_nonzero(resident.astype(bool) & ~records))

def read_bytes():
    rchar = int(next(l for l in open("/proc/self/io") if l.startswith("rchar:")).split()[1])
    return rchar, sum(spectrum_pages(f) for f in files) * PAGE

def measured(action):
    rchar, pages = read_bytes()
    result = action()
    # rchar counts the read of /proc/self/io itself too: a few hundred bytes.
    after = read_bytes()
    return result, after[0] - rchar, after[1] - pages

# Everything that opening imports or caches on first use, on a tree of its own.
xr.open_mfdataset(os.path.join(warm, "*.spe"), engine="brisel", sza="east").close()
brisel.open_archive(os.path.join(warm, "*.spe"), sza="east").close()
xr.open_dataset(glob.glob(os.path.join(warm, "*.spe"))[0]).close()

out = {"before": read_bytes()[1]}
days, out["read_daily_rchar"], out["read_daily_spectra"] = measured(
    lambda: [brisel.read_daily(f) for f in files])
year, out["mf_rchar"], out["mf_spectra"] = measured(
    lambda: xr.open_mfdataset(os.path.join(tree, "*.spe"), engine="brisel", sza="east"))
archive, out["archive_rchar"], out["archive_spectra"] = measured(
    lambda: brisel.open_archive(os.path.join(tree, "*.spe"), sza="east"))
out["archive_entries"] = archive.sizes["time"]
single, out["single_rchar"], out["single_spectra"] = measured(
    lambda: xr.open_dataset(files[0]))
out["entries"] = year.sizes["time"]
out["guessed_engine_entries"] = single.sizes["time"]
out["lazy"] = isinstance(year.spectrum.data, dask.array.Array)
# Controls: one spectrum read; then every spectrum of one day.
_, out["one_rchar"], out["one_spectra"] = measured(lambda: year.spectrum.isel(time=5).values)
_, out["day_rchar"], out["day_spectra"] = measured(lambda: np.asarray(days[1].spectra).sum())
print(json.dumps(out))
"""


def sparse_tree(directory, files, entries_per_file):
    """Daily files whose records are written and whose spectra are holes."""
    os.makedirs(directory)
    for f in range(files):
        path = os.path.join(directory, f"obs_201705{f + 1:02d}.spe")
        with open(path, "wb") as out:
            out.write(np.array([entries_per_file, PIXELS], dtype="<i4").tobytes())
            for k in range(entries_per_file):
                out.seek(8 + k * ENTRY)
                out.write(record_bytes(day=f + 1, startHour=k // 60 % 24, startMinute=k % 60,
                                       endHour=k // 60 % 24, endMinute=k % 60, endSecond=30,
                                       latitude=45.0, longitude=10.0))
            out.truncate(8 + entries_per_file * ENTRY)
    return directory


def test_opening_a_gibibyte_of_daily_files_reads_under_one_percent(tmp_path):
    files = 8
    per_file = GIB // ENTRY // files + 1
    tree = sparse_tree(str(tmp_path / "year"), files, per_file)
    warm = sparse_tree(str(tmp_path / "warm"), 1, 3)
    total = sum(os.path.getsize(os.path.join(tree, f)) for f in os.listdir(tree))
    assert total >= GIB
    done = subprocess.run([sys.executable, "-c", CHILD, tree + os.sep, warm, str(ENTRY)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    entries = files * per_file
    assert got["entries"] == got["archive_entries"] == entries and got["lazy"]
    assert got["guessed_engine_entries"] == per_file
    records = entries * 1264
    for opening in ("read_daily", "mf", "archive"):
        read = got[f"{opening}_rchar"] + got[f"{opening}_spectra"]
        assert read < total / 100, (opening, read, total)
        # What was read is the records (all of them), and no page of a spectrum.
        assert got["before"] == 0
        assert got[f"{opening}_rchar"] >= records
        # Idle, no page of a spectrum is cached. Under load the kernel may still cache pages
        # beside a record's without any read of them (read-ahead, or a record's page cached in
        # a larger folio): 276 pages, 0.1 % of the tree, were seen on two loaded cores. A
        # spectrum read is 64 pages, a day's spectra 130 MB.
        assert got[f"{opening}_spectra"] < total / 200
    assert got["single_rchar"] + got["single_spectra"] < total / 100 / files
    # The controls: the count sees a spectrum read, and a whole day's. (By the read calls: the
    # pages they bring in may be gone by the time they are counted, where other work on the
    # machine drops the page cache.)
    assert got["one_rchar"] >= 4 * PIXELS
    assert got["day_rchar"] >= per_file * 4 * PIXELS
    print(f"opening {total} bytes of daily files in {files} files, {entries} entries: "
          f"read_daily read {got['read_daily_rchar']} bytes by read calls and "
          f"{got['read_daily_spectra']} of spectra; open_mfdataset {got['mf_rchar']} and "
          f"{got['mf_spectra']} ({100 * (got['mf_rchar'] + got['mf_spectra']) / total:.2f} %)")
