#!/usr/bin/env python3
"""Times commands in turn, A B A B ..., so that a machine whose speed drifts (other work, a
shared virtual machine) slows every command alike, and ratios are taken run by run.

    alternate.py [--runs N] [--warmup N] [--prepare SHELL_COMMAND]
                 [--prepare-for NAME=SHELL_COMMAND ...] [--json FILE]
                 NAME=COMMAND [NAME=COMMAND ...]

A COMMAND is split as a shell splits words and run without a shell, so that the shell's start
is not in its time: leading VAR=VALUE words set its environment, a word '<FILE' gives its
standard input and '>FILE' its standard output; what it prints otherwise is thrown away. The
prepare command runs, through the shell and untimed, before every run of every command
(--prepare-for: of that command, instead). Each round runs every command once, starting one
further along each round so that no command always follows the same one. A run that exits
non-zero stops everything: a failed command must not pass for a fast one.

Prints, for each command, the median, fastest and slowest wall time in seconds and the median
processor time (user and system, of the command and the children it waited for), and for every
command after the first its ratio to the first: the median of the per-round ratios, with their
quartiles. Processor time moves less with the machine's load than wall time does. (No peak
memory: a child of this process counts this process's memory in its own peak until it starts
its program; /usr/bin/time measures that.) Load averages are printed at the start and the end.
With --json the same figures, and every run, go to FILE.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def parse_command(text):
    env = dict(os.environ)
    stdin = stdout = None
    words = shlex.split(text)
    while words and "=" in words[0] and not words[0].startswith("="):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    argv = []
    for word in words:
        if word.startswith("<") and len(word) > 1:
            stdin = word[1:]
        elif word.startswith(">") and len(word) > 1:
            stdout = word[1:]
        else:
            argv.append(word)
    if not argv:
        sys.exit(f"alternate: no program in {text!r}")
    return argv, env, stdin, stdout


def run_once(command, prepare):
    """Wall seconds and processor seconds of one run."""
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    argv, env, stdin, stdout = command
    with open(stdin or os.devnull, "rb") as source, open(stdout or os.devnull, "wb") as sink:
        start = time.perf_counter()
        process = subprocess.Popen(argv, env=env, stdin=source, stdout=sink,
                                   stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"alternate: {shlex.join(argv)} exited with {process.returncode}")
    return seconds, usage.ru_utime + usage.ru_stime


def summary(values):
    quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "q1": quartiles[0], "q3": quartiles[2]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--prepare", default="")
    parser.add_argument("--prepare-for", action="append", default=[], metavar="NAME=COMMAND")
    parser.add_argument("--json")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    options = parser.parse_intermixed_args()

    names, commands = [], []
    for command_line in options.commands:
        name, sep, text = command_line.partition("=")
        if not sep or not name:
            sys.exit(f"alternate: {command_line!r} is not NAME=COMMAND")
        names.append(name)
        commands.append(parse_command(text))

    prepares = [options.prepare] * len(names)
    for command_line in options.prepare_for:
        name, _, text = command_line.partition("=")
        if name not in names:
            sys.exit(f"alternate: --prepare-for names no command: {command_line!r}")
        prepares[names.index(name)] = text

    load_start = os.getloadavg()
    for _ in range(options.warmup):
        for index, command in enumerate(commands):
            run_once(command, prepares[index])
    times = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for round_number in range(options.runs):
        for offset in range(len(commands)):
            index = (round_number + offset) % len(commands)
            seconds, processor = run_once(commands[index], prepares[index])
            times[index].append(seconds)
            cpu[index].append(processor)
    load_end = os.getloadavg()

    result = {"load_start": load_start, "load_end": load_end, "commands": {}}
    print(f"load average {load_start[0]:.2f} at the start, {load_end[0]:.2f} at the end; "
          f"{options.runs} rounds")
    for index, name in enumerate(names):
        figures = summary(times[index])
        entry = dict(figures, times=times[index], cpu=cpu[index])
        line = (f"  {name:<12} median {figures['median']:.4f} s "
                f"(min {figures['min']:.4f}, max {figures['max']:.4f}), "
                f"cpu {statistics.median(cpu[index]):.3f} s")
        if index > 0:
            ratios = [a / b for a, b in zip(times[index], times[0])]
            entry["ratio"] = summary(ratios)
            line += (f"  x {entry['ratio']['median']:.3f} of {names[0]} "
                     f"(quartiles {entry['ratio']['q1']:.3f} to {entry['ratio']['q3']:.3f})")
        result["commands"][name] = entry
        print(line)
    if options.json:
        with open(options.json, "w", encoding="utf-8") as out:
            json.dump(result, out, indent=1)


if __name__ == "__main__":
    main()
