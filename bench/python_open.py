#!/usr/bin/env python3
"""Times opening a year of daily files from Python, beside the floor of reading only the
records' bytes of the same files with pread, warm and cold.

The year is written once into WORK_DIR: 365 daily files of ENTRIES entries of PIXELS pixels,
every byte written (records and spectra), so that a cold read goes to the disk. Each timed run
is a fresh interpreter that has imported its libraries (numpy, xarray, dask.array, brisel)
before the clock starts; the commands take turns, round after round, so that a drifting load
on the machine falls on all of them alike. Cold runs first evict the year's pages from the page
cache (posix_fadvise DONTNEED on every file: only these files, nothing of other work); with
--drop-caches the whole page cache is dropped instead (root only: /proc/sys/vm/drop_caches).

The floor is a small C++ program (compiled here with c++ -O2) that opens each file and preads
each record, 1264 bytes at each entry's offset, nothing else: on one thread, and on as many
threads as brisel.open_archive reads with (8); the files advised for scattered reads
(POSIX_FADV_RANDOM, as brisel reads them), so that only the records' pages come from the disk,
and once more without that advice, when the kernel's read-ahead brings in the spectra between
the records too (more bytes, in longer reads).

    PYTHONPATH=build/python-package /usr/bin/python3 bench/python_open.py [WORK_DIR]
    ENTRIES=200 PIXELS=2048 RUNS=5 ... [--drop-caches] [--warm-only]
"""
import datetime
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

ENTRIES = int(os.environ.get("ENTRIES", 200))
PIXELS = int(os.environ.get("PIXELS", 2048))
RUNS = int(os.environ.get("RUNS", 5))
ENTRY = 1264 + 4 * PIXELS
THREADS = 8

SETUP = ("import glob, sys, time\nimport numpy, xarray as xr, dask, dask.array, brisel, "
         "brisel.backend\ntree = sys.argv[1]\nfiles = sorted(glob.glob(tree + '/*.spe'))\n")
TIMED = {
    "brisel.open_archive of the year": "brisel.open_archive(tree + '/*.spe')",
    "xr.open_mfdataset of the year": "xr.open_mfdataset(tree + '/*.spe', engine='brisel')",
    "brisel.read_daily of every day": "[brisel.read_daily(f) for f in files]",
}

FLOOR = r"""
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
// Reads the 1264-byte record of every entry of each daily file with pread, on THREADS threads,
// each file advised for scattered reads when ADVISE is 1.
int main(int argc, char** argv) {
  const int threads = std::atoi(argv[1]);
  const int advise = std::atoi(argv[2]);
  std::atomic<int> next{3};
  std::atomic<long long> sum{0};
  const auto begin = std::chrono::steady_clock::now();
  auto work = [&] {
    std::vector<char> record(1264);
    for (int i = next++; i < argc; i = next++) {
      const int fd = open(argv[i], O_RDONLY);
      if (advise != 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) != 0) std::exit(1);
      std::int32_t header[2];
      if (fd < 0 || pread(fd, header, 8, 0) != 8) std::exit(1);
      const long long entry = 1264 + 4LL * header[1];
      for (int k = 0; k < header[0]; ++k) {
        if (pread(fd, record.data(), 1264, 8 + k * entry) != 1264) std::exit(1);
        sum += record[0];
      }
      close(fd);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
                            .count());
  return sum.load() == 0;
}
"""


def record(day, seconds):
    data = bytearray(1264)
    end = seconds + 60
    data[0:4] = np.int32(1).tobytes()
    data[4:6] = np.int16(day.year).tobytes()
    data[6], data[7] = day.day, day.month
    data[8:12] = bytes([seconds // 60 % 60, seconds // 3600, 0, seconds % 60])
    data[12:16] = bytes([end // 60 % 60, end // 3600, 0, end % 60])
    data[220:224] = np.float32(10.0).tobytes()
    data[224:228] = np.float32(45.0).tobytes()
    return bytes(data)


def write_year(tree):
    os.makedirs(tree, exist_ok=True)
    spectra = np.random.default_rng(1).uniform(1e3, 4e4, (ENTRIES, PIXELS)).astype("<f4")
    first = datetime.date(2017, 1, 1)
    for d in range(365):
        day = first + datetime.timedelta(days=d)
        with open(os.path.join(tree, f"obs_{day:%Y%m%d}.spe"), "wb") as f:
            f.write(np.array([ENTRIES, PIXELS], dtype="<i4").tobytes())
            for k in range(ENTRIES):
                f.write(record(day, 6 * 3600 + k * (14 * 3600 // ENTRIES)))
                f.write(spectra[k].tobytes())
            os.fsync(f.fileno())


def evict(files, drop_caches):
    if drop_caches:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return
    for path in files:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    drop_caches = "--drop-caches" in sys.argv
    work = arguments[0] if arguments else "/tmp/brisel-python-bench"
    tree = os.path.join(work, f"year-{ENTRIES}x{PIXELS}")
    if not os.path.isdir(tree):
        write_year(tree)
    files = sorted(os.path.join(tree, f) for f in os.listdir(tree))
    floor = os.path.join(work, "records_floor")
    if not os.path.exists(floor):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp") as source:
            source.write(FLOOR)
            source.flush()
            subprocess.run(["c++", "-O2", "-std=c++17", "-pthread", "-o", floor, source.name],
                           check=True)
    size = sum(os.path.getsize(f) for f in files)
    print(f"365 daily files, {365 * ENTRIES} entries of {PIXELS} pixels, {size / 1e6:.0f} MB, "
          f"{365 * ENTRIES * 1264 / 1e6:.0f} MB of records; load average {load()}")
    commands = {
        "floor: pread of the records, 1 thread": [floor, "1", "1", *files],
        f"floor: pread of the records, {THREADS} threads": [floor, str(THREADS), "1", *files],
        "floor, read-ahead left on, 1 thread": [floor, "1", "0", *files],
        f"floor, read-ahead left on, {THREADS} threads": [floor, str(THREADS), "0", *files]}
    for name, statement in TIMED.items():
        code = SETUP + f"t = time.perf_counter()\n{statement}\nprint(time.perf_counter() - t)"
        commands[name] = [sys.executable, "-c", code, tree]
    kinds = ["warm"] if "--warm-only" in sys.argv else ["warm", "cold"]
    times = {(kind, name): [] for kind in kinds for name in commands}
    names = list(commands)
    for run in range(RUNS):
        for kind in kinds:
            for name in names[run % len(names):] + names[:run % len(names)]:
                if kind == "cold":
                    evict(files, drop_caches)
                elif run == 0:
                    subprocess.run(commands[name], capture_output=True, check=True)  # warms
                done = subprocess.run(commands[name], capture_output=True, text=True, check=True)
                times[kind, name].append(float(done.stdout.split()[-1]))
    for kind in kinds:
        base = statistics.median(times[kind, names[0]])
        print(f"{kind} ({'the whole page cache dropped' if drop_caches else 'the files evicted'}"
              f" before each run)" if kind == "cold" else "warm")
        for name in names:
            median = statistics.median(times[kind, name])
            print(f"  {name}: median {median:.3f} s of {RUNS} (min {min(times[kind, name]):.3f}"
                  f" s), {median / base:.2f} x the 1-thread floor")
    print(f"load average at the end {load()}")


if __name__ == "__main__":
    main()
