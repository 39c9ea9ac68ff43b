#!/usr/bin/env python3
"""Times a reduction over a year of daily files on a Dask cluster of 1 and of 4 worker
processes (Debian's python3-distributed; one thread each): the daily mean spectrum of the
spectrum measurements, from brisel.open_archive's Dataset (one chunk per daily file). The
clusters take turns, round after round, so that a drifting load falls on both alike; each
round computes the reduction once (after a first, untimed one on that cluster) and checks that
both clusters give the same numbers, bit for bit.

The year is python_open.py's (written there when missing): 365 daily files of ENTRIES entries
of PIXELS pixels, page cache warm.

    PYTHONPATH=build/python-package /usr/bin/python3 bench/python_dask.py [WORK_DIR]
    ENTRIES=200 PIXELS=2048 RUNS=5 ...
"""
import os
import statistics
import sys
import time

import python_open


def reduction(days):
    import brisel
    spectra = days.spectrum.where(days.measurement_type == brisel.MEAS_SPECTRUM)
    return spectra.resample(time="1D").mean()


def main():
    import brisel
    import distributed
    work = sys.argv[1] if len(sys.argv) > 1 else "/tmp/brisel-python-bench"
    tree = os.path.join(work, f"year-{python_open.ENTRIES}x{python_open.PIXELS}")
    if not os.path.isdir(tree):
        python_open.write_year(tree)
    print(f"365 daily files of {python_open.ENTRIES} entries of {python_open.PIXELS} pixels; "
          f"load average {python_open.load()}")
    clusters = {n: distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                            dashboard_address=":0", silence_logs=40)
                for n in (1, 4)}
    clients = {n: distributed.Client(cluster, set_as_default=False)
               for n, cluster in clusters.items()}
    days = brisel.open_archive(tree + "/*.spe")
    times = {n: [] for n in clients}
    results = {}
    for n, client in clients.items():
        results[n] = client.compute(reduction(days)).result()  # each worker opens its files
    for run in range(python_open.RUNS):
        for n in (list(clients) if run % 2 == 0 else list(clients)[::-1]):
            began = time.perf_counter()
            result = clients[n].compute(reduction(days)).result()
            times[n].append(time.perf_counter() - began)
            assert result.values.tobytes() == results[1].values.tobytes()
    one, four = statistics.median(times[1]), statistics.median(times[4])
    for n in clients:
        print(f"  {n} worker process{'es' if n > 1 else ''}: median "
              f"{statistics.median(times[n]):.3f} s of {python_open.RUNS} (min "
              f"{min(times[n]):.3f} s)")
    print(f"  4 workers against 1: {one / four:.2f} x as fast; load average at the end "
          f"{python_open.load()}")
    for n in clients:
        clients[n].close()
        clusters[n].close()


if __name__ == "__main__":
    main()
