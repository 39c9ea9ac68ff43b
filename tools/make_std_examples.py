#!/usr/bin/env python3
"""Writes the example tree of synthetic MFC STD files under examples/std/.

Four measurements of 16 pixels over two days (5 and 6 May 2017), one directory per day: a dark
current, a zenith-sky spectrum, an offset and an off-axis spectrum. The offset file has CR LF
line ends, the others LF, so the example shows that both read alike. examples/std.cfg is the
configuration for them (detector size 16, date format DDMMYYYY).

    python3 tools/make_std_examples.py [OUTDIR]     (default: examples/std next to this script)

The output is deterministic: running the script again rewrites the same bytes.

With --station it writes instead a day of a station that looks like a scanning instrument's, as
MFC STD files: the spectra's level follows the Sun at the site, darks and offsets lie at their
own low levels, absorption lines run across the pixels, and the viewing elevation steps through
a scan. The day is made by tools/make_mfc (built with the project, it computes the Sun's
position with the time module's ZEN_SolarPosition), so both flavours of example share one model:

    python3 tools/make_std_examples.py --station LAT,LON [--make-mfc PATH] [--days N]
        [--per-day M] [--pixels P] [--start YYYY-MM-DD] [--scan E1,E2,...] OUTDIR

LAT and LON in degrees north and east; PATH defaults to build/make_mfc beside this script's
directory.
"""

import argparse
import math
import os
import subprocess
import sys

PIXELS = 16


def spectrum(kind, index):
    """Smooth synthetic values for one measurement."""
    values = []
    for pixel in range(PIXELS):
        if kind == "dark":
            value = 50.0 + 0.25 * pixel
        elif kind == "offset":
            value = 100.0 + 0.125 * (pixel % 4)
        else:
            value = 1000.0 + 400.0 * math.sin(math.pi * pixel / (PIXELS - 1)) + 10.0 * index
        values.append("%.3f" % value)
    return values


def measurement(kind, name, index, day, start, end, elevation, azimuth):
    lines = ["MFC STD example measurement", "0", str(PIXELS - 1)]
    lines += spectrum(kind, index)
    lines += [
        name,                                  # measurement name, classified by the converter
        "synthetic %s measurement" % kind,     # information text 1
        "example tree, file %d" % index,       # information text 2
        "%02d.05.2017" % day,                  # date, day.month.year (date format DDMMYYYY)
        start,                                 # start time
        end,                                   # end time
        "written by tools/make_std_examples.py",
        "not read by the converter",
        "SCANS 10",
        "INT_TIME 100",
        "SITE Roof of the observatory",
        "LONGITUDE 10.5",
        "LATITUDE 45.25",
        "AzimuthAngle = %s" % azimuth,
        "ElevationAngle = %s" % elevation,
        "ExposureTime = 100",
        "NumScans = 10",
        "Temperature = %.1f" % (18.0 + index),
        "FileName = S%07d.STD" % index,
    ]
    return lines


FILES = [
    # directory, kind, measurement name, day, start, end, elevation, azimuth, line end
    ("20170505", "dark", "dark", 5, "08:00:00", "08:00:01", "0", "0", "\n"),
    ("20170505", "sky", "90.0 180.0", 5, "10:00:00", "10:00:01", "90", "180", "\n"),
    ("20170506", "offset", "offset", 6, "08:00:00", "08:00:01", "0", "0", "\r\n"),
    ("20170506", "sky", "15.0 180.0", 6, "10:00:00", "10:00:01", "15", "180", "\n"),
]


def station_day(arguments):
    """Writes a station day of STD files with make_mfc; returns its exit status."""
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(prog="make_std_examples.py")
    parser.add_argument("--station", required=True, metavar="LAT,LON")
    parser.add_argument("--make-mfc", default=os.path.join(here, "..", "build", "make_mfc"))
    for option in ("--days", "--per-day", "--pixels", "--start", "--scan"):
        parser.add_argument(option)
    parser.add_argument("outdir")
    options = parser.parse_args(arguments)
    command = [options.make_mfc, options.outdir, "--std", "--station", options.station]
    for option in ("days", "per_day", "pixels", "start", "scan"):
        value = getattr(options, option)
        if value is not None:
            command += ["--" + option.replace("_", "-"), value]
    try:
        return subprocess.run(command).returncode
    except OSError as error:
        print("make_std_examples.py: cannot run %s: %s (build it, or give --make-mfc)"
              % (options.make_mfc, error.strerror), file=sys.stderr)
        return 2


def main():
    if "--station" in sys.argv[1:] or any(a.startswith("--station=") for a in sys.argv[1:]):
        sys.exit(station_day(sys.argv[1:]))
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "std")
    for index, file in enumerate(FILES):
        directory, kind, name, day, start, end, elevation, azimuth, eol = file
        os.makedirs(os.path.join(out, directory), exist_ok=True)
        lines = measurement(kind, name, index, day, start, end, elevation, azimuth)
        path = os.path.join(out, directory, "S%07d.STD" % index)
        with open(path, "wb") as f:
            f.write("".join(line + eol for line in lines).encode("ascii"))


if __name__ == "__main__":
    main()
