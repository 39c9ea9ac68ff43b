#!/usr/bin/env python3
"""Soak of the converter's watch: a station's day replayed at an accelerated pace.

Writes 4-pixel MFC binary files into a watched input at RATE files a second for SECONDS
seconds, in name order, with BURSTS bursts of BURST files at once, and reports:
  - the latency from each file's close to its entry in the daily file (median, 99th
    percentile, maximum), the daily file's header polled every millisecond or so;
  - the CPU time of the watch while idle (IDLE seconds after the last file), in % of a core;
  - the peak memory (VmHWM) and the resident memory sampled along the run (flat or not).
With --polling (give the watch tests' copy of the converter, tests/cli/Brisel_Converter_watch,
whose hook makes the input look like a file system without events), the watch polls every
--interval seconds, and the status queries it makes while idle are counted with strace: at
most one a file an interval is the target.
With --prune, each file is removed once its entry is in (as a mover that archives the files
elsewhere), so that the input holds no more than some seconds of files: what the watch keeps of
files that are gone must go with them, and its memory must stay flat.
With --renew (the test copy too), the watch renews its session every so many seconds instead
of every day, which shows what the renewal gives back.
With --faults, the longer soak: at random moments the watch is killed with SIGKILL or stopped
with SIGTERM and started again, or its input is moved away and back; at the end every file must
be in the daily files exactly once (the latency then includes the restarts).

  bench/watch_soak.py BUILD/Brisel_Converter [--rate 100] [--seconds 600] [--burst 5000]
                      [--bursts 2] [--quiet 5] [--idle 30] [--faults] [--seed 1]
                      [--polling --interval 10] [--prune] [--renew SECONDS]
"""
import argparse
import collections
import os
import random
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ENTRY = 1264 + 16


# The MFC binary header's fields a file needs (offsets as mfc/mfc_binary.h checks them), and the
# file name's place in the 1264-byte record (record/record.h).
LAST_PIXEL_AT, NAME_AT, DATE_AT, START_AT, END_AT = 20, 28, 268, 277, 286
SCANS_AT, EXPOSURE_AT = 316, 320
FILE_NAME_AT = 408
FILE_NAME_RECORD_AT = 236


def mfc_file(n):
    """A 4-pixel dark of 5 May 2017 at 10:00, told apart by "S<n>" in its file name field."""
    data = bytearray(616)
    struct.pack_into("<i", data, LAST_PIXEL_AT, 3)
    data[NAME_AT:NAME_AT + 4] = b"dark"
    data[DATE_AT:DATE_AT + 8] = b"05.05.17"
    data[START_AT:START_AT + 8] = b"10:00:00"
    data[END_AT:END_AT + 8] = b"10:00:30"
    struct.pack_into("<i", data, SCANS_AT, 1)
    struct.pack_into("<f", data, EXPOSURE_AT, 1.0)
    name = ("S%07d" % n).encode()
    data[FILE_NAME_AT:FILE_NAME_AT + len(name)] = name
    data[600:616] = struct.pack("<4f", n, n + 1, n + 2, n + 3)
    return bytes(data)


def proc_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Watch:
    def __init__(self, converter, config, inp, out, log):
        self.args = [converter, "--watch", config, inp, out]
        self.log = log
        self.proc = None
        self.environment = dict(os.environ)

    def start(self):
        with open(self.log, "ab") as err:
            self.proc = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=err,
                                         env=self.environment)

    def stop(self, sig):
        self.proc.send_signal(sig)
        return self.proc.wait()


def count_status_queries(pid, seconds):
    """Status queries (the stat family of calls) of `pid` over `seconds`, counted by strace."""
    result = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-c", "-p",
                             str(pid)], capture_output=True, text=True)
    total = 0
    for line in result.stderr.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in ("stat", "lstat", "newfstatat", "statx", "fstat"):
            total += int(fields[3])
    return total


def entries(daily):
    try:
        with open(daily, "rb") as f:
            head = f.read(4)
        return struct.unpack("<i", head)[0] if len(head) == 4 else 0
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("converter")
    parser.add_argument("--rate", type=float, default=100)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--burst", type=int, default=5000)
    parser.add_argument("--bursts", type=int, default=2)
    parser.add_argument("--quiet", type=float, default=5)
    parser.add_argument("--idle", type=float, default=30)
    parser.add_argument("--faults", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--polling", action="store_true")
    parser.add_argument("--interval", type=float, default=10)
    parser.add_argument("--prune", action="store_true")
    parser.add_argument("--renew", type=float, default=0,
                        help="seconds between the sessions' renewals (the test copy only)")
    a = parser.parse_args()
    random.seed(a.seed)
    work = tempfile.mkdtemp(prefix="brisel-soak-")
    inp, out = os.path.join(work, "in"), os.path.join(work, "out")
    os.makedirs(os.path.join(inp, "day"))
    os.makedirs(out)
    config = os.path.join(work, "soak.cfg")
    with open(config, "w") as f:
        f.write("detector size=4\ndark=dark\noutput prefix=obs\noutput extension=spe\n"
                "skip converted=yes\nwatch quiet period=%g\nwatch poll interval=%g\n"
                % (a.quiet, a.interval))
    daily = os.path.join(out, "2017", "obs_20170505.spe")
    watch = Watch(a.converter, config, inp, out, os.path.join(work, "watch.err"))
    hooks = (["no-events"] if a.polling else []) + (
        ["renew=%d" % (a.renew * 1000)] if a.renew > 0 else [])
    if hooks:
        watch.environment["BRISEL_TEST_WATCH"] = ",".join(hooks)
    watch.start()
    time.sleep(1)

    closed = []  # close time of file n
    appended = {}  # file n -> when its entry was first seen in the daily file
    converted = collections.deque()  # files whose entry is in, for --prune
    done = threading.Event()
    rss = []

    def monitor():
        # The entries the header counts are whole (an entry is written before the header that
        # counts it): each new one is read for the file it came from.
        seen = 0
        while not done.is_set():
            now = time.monotonic()
            count = entries(daily)
            if count > seen:
                try:
                    with open(daily, "rb") as f:
                        f.seek(8 + seen * ENTRY)
                        data = f.read((count - seen) * ENTRY)
                except OSError:
                    data = b""
                for at in range(0, len(data) - ENTRY + 1, ENTRY):
                    name = data[at + FILE_NAME_RECORD_AT:at + FILE_NAME_RECORD_AT + 8]
                    n = int(name[1:].decode())
                    if n not in appended:
                        appended[n] = now
                        converted.append(n)
                seen += len(data) // ENTRY
            try:
                rss.append(proc_status(watch.proc.pid, "VmRSS"))
            except OSError:
                pass
            time.sleep(0.001)

    thread = threading.Thread(target=monitor)
    thread.start()
    total = int(a.rate * a.seconds)
    burst_at = sorted(random.sample(range(1, max(2, total)), min(a.bursts, max(1, total - 1))))
    faults = 0
    start = time.monotonic()
    n = 0
    written = 0
    while written < total + a.bursts * a.burst:
        count = a.burst if burst_at and n >= burst_at[0] else 1
        if count > 1:
            burst_at.pop(0)
        for _ in range(count):
            path = os.path.join(inp, "day", "S%07d.bin" % written)
            with open(path, "wb") as f:
                f.write(mfc_file(written))
            closed.append(time.monotonic())
            written += 1
        while a.prune and converted:
            os.remove(os.path.join(inp, "day", "S%07d.bin" % converted.popleft()))
        n += 1
        if a.faults and random.random() < 0.002:
            faults += 1
            kind = random.choice(["kill", "term", "move"])
            if kind == "move":
                os.rename(inp, inp + ".away")
                time.sleep(1)
                os.rename(inp + ".away", inp)
            else:
                watch.stop(signal.SIGKILL if kind == "kill" else signal.SIGTERM)
                watch.start()
        delay = start + n / a.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    deadline = time.monotonic() + 120 + a.quiet
    while entries(daily) < written and time.monotonic() < deadline:
        time.sleep(0.05)
    cpu_before = proc_stat(watch.proc.pid)
    time.sleep(a.idle)
    idle_cpu = (proc_stat(watch.proc.pid) - cpu_before) / a.idle * 100
    # Then as long again under strace, which slows every call it counts.
    queries = count_status_queries(watch.proc.pid, a.idle) if a.polling else None
    peak = proc_status(watch.proc.pid, "VmHWM")
    done.set()
    thread.join()
    status = watch.stop(signal.SIGTERM)
    names = []
    with open(daily, "rb") as f:
        data = f.read()
    for at in range(8, len(data) - ENTRY + 1, ENTRY):
        names.append(data[at + FILE_NAME_RECORD_AT:at + FILE_NAME_RECORD_AT + 8])
    once = len(names) == written and len(set(names)) == written
    # With --faults, the latency takes in the restarts.
    latencies = sorted(appended[n] - closed[n] for n in appended if n < len(closed))
    print("soak: %d files (%g a second for %g s, %d bursts of %d), quiet period %g s%s"
          % (written, a.rate, a.seconds, a.bursts, a.burst, a.quiet,
             ", %d faults" % faults if a.faults else ""))
    if latencies:
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        print("soak: close to append: median %.3f s, p99 %.3f s, max %.3f s"
              % (statistics.median(latencies), p99, latencies[-1]))
    print("soak: idle CPU %.2f %% of a core over %g s; peak memory %d KiB; resident memory "
          "first/last quarter %d/%d KiB"
          % (idle_cpu, a.idle, peak,
             statistics.mean(rss[:max(1, len(rss) // 4)]),
             statistics.mean(rss[-max(1, len(rss) // 4):])))
    if queries is not None:
        per = queries / max(1, written) / (a.idle / a.interval)
        print("soak: polling every %g s: %d status queries over %g s idle for %d files: %.2f a "
              "file an interval (strace counts its own attach too)"
              % (a.interval, queries, a.idle, written, per))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("soak: every file once: %s; stop status %d; load average %s"
          % ("yes" if once else "NO", status, load))
    return 0 if once and status == 143 else 1


if __name__ == "__main__":
    sys.exit(main())
