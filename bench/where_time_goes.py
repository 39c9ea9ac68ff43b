#!/usr/bin/env python3
"""Where a run's time goes: reads `perf script` output of a run sampled with call chains
(perf record -e cpu-clock -g) and counts every sample once, by the system call it lay in
(found in its kernel call chain), else by where it was: a page fault, the kernel's other work
(interrupts, the scheduler), or the program, its C or C++ library, or another library.

    perf script -F ip,sym,dso -i perf.data | where_time_goes.py [--program NAME]
        [--cpu SECONDS --files N] [--top N]

Prints one line a place, with its share of all samples, largest first; with --cpu (the run's
processor time, measured without perf) and --files, also what each place costs a file, in
microseconds of processor time.
"""

import argparse
import collections
import re
import sys

SYSCALL = re.compile(r"^(?:__x64_sys|__se_sys|__do_sys|__ia32_sys)_(\w+)")
# Library routines named after the call they make.
ALIASES = {"fstatat": "newfstatat", "libc_open": "openat", "open": "openat", "pwrite": "pwrite64",
           "libc_write": "write", "libc_read": "read", "libc_close": "close",
           "lll_lock_wait": "futex", "lll_lock_wake": "futex"}


def system_call(frames):
    """The system call a sample lay in: its kernel entry's handler, else the library routine
    that made the call (the frame after the kernel's entry), as for readv, whose handler the
    kernel inlines."""
    for symbol, _ in frames:
        match = SYSCALL.match(symbol)
        if match:
            return match.group(1)
    for index, (symbol, _) in enumerate(frames):
        if symbol.startswith("entry_SYSCALL") and index + 1 < len(frames):
            caller = frames[index + 1][0]
            caller = re.sub(r"^(__GI_|__libc_)", "", caller).lstrip("_")
            caller = re.sub(r"64$", "", caller) or "unknown"
            return ALIASES.get(caller, caller)
    return None


def classify(frames, program):
    """frames: (symbol, dso) pairs, innermost first."""
    call = system_call(frames)
    if call:
        return "system call " + call
    for symbol, _ in frames:
        if symbol in ("asm_exc_page_fault", "exc_page_fault", "handle_mm_fault"):
            return "page faults"
    symbol, dso = frames[0]
    if dso.startswith("[kernel") or dso == "[unknown]" and symbol.startswith("0x"):
        return "kernel, other (interrupts, scheduling)"
    name = dso.rsplit("/", 1)[-1]
    if name.startswith("libc.so") or name.startswith("libc-"):
        return "C library"
    if name.startswith("libstdc++") or name.startswith("libgcc"):
        return "C++ library"
    if program and name == program:
        return "the program's own code"
    return "other: " + name


def samples(lines):
    frames = []
    for line in lines:
        line = line.strip()
        if not line:
            if frames:
                yield frames
            frames = []
            continue
        # "ADDRESS SYMBOL (DSO)"; a line without an address heads a sample.
        parts = line.split(None, 1)
        if len(parts) < 2 or not re.fullmatch(r"[0-9a-f]+", parts[0]):
            continue
        rest = parts[1]
        dso = ""
        if rest.endswith(")") and " (" in rest:
            rest, dso = rest.rsplit(" (", 1)
            dso = dso[:-1]
        symbol = rest.split("+", 1)[0]
        frames.append((symbol, dso))
    if frames:
        yield frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="Brisel_Converter")
    parser.add_argument("--cpu", type=float, help="processor seconds of one run")
    parser.add_argument("--files", type=int, help="files of one run")
    parser.add_argument("--top", type=int, help="the N largest places only")
    options = parser.parse_args()
    counts = collections.Counter(classify(f, options.program) for f in samples(sys.stdin))
    total = sum(counts.values())
    if total == 0:
        sys.exit("where_time_goes: no samples read")
    for place, count in counts.most_common(options.top):
        cost = ""
        if options.cpu and options.files:
            cost = f"  {options.cpu * 1e6 * count / total / options.files:6.2f} us a file"
        print(f"  {100.0 * count / total:5.1f} %{cost}  {place}")
    print(f"  ({total} samples)")


if __name__ == "__main__":
    main()
