#!/usr/bin/env python3
"""Runs Brisel_Inspect as a user does, on daily files that Brisel_Converter writes from small
trees of MFC files built in each test: the listing, CSV and JSON, spectra, --check, --repair,
plots and the command line itself. One group of tests per run, so that CTest shows each:

    daily_files_cli_test.py --converter PATH --inspect PATH --make-mfc PATH --version V GROUP

GROUP is Listing, Export, Spectrum, Check, Repair, Duplicates, Plot, Usage, Netcdf,
NetcdfArchive, NetcdfRefusals, NetcdfOctave (the netCDF groups are skipped with 77 when Python's
netCDF4 or xarray is missing, NetcdfOctave also without Octave's netcdf package) or NoNetcdf (for
a build without netCDF). The Plot group ends with status 77 (shown by CTest as skipped) when
rsvg-convert, from Debian's librsvg2-bin, is missing.
"""

import argparse
import csv
import datetime
import hashlib
import html.parser
import io
import json
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import nobody  # noqa: E402  (tests/support)

ARGS = None
SVG = "{http://www.w3.org/2000/svg}"
PIXELS = 4
ENTRY_BYTES = 1264 + 4 * PIXELS


def f32(value):
    """`value` rounded to float32, as the daily files hold it."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def unprivileged():
    """Whether to run a child as nobody so that file permissions apply: when running as root."""
    return nobody.is_root()


def open_to_all(path):
    """Lets every user reach `path` and read everything below it."""
    for root, dirs, files in os.walk(path):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)


def inspect(*args, user=False):
    """Runs Brisel_Inspect, as nobody when `user`; returns its exit status, standard output and
    standard error."""
    program = nobody.reachable(ARGS.inspect) if user else ARGS.inspect
    done = subprocess.run([program, *args], capture_output=True, timeout=120,
                          **(nobody.child_arguments() if user else {}))
    return done.returncode, done.stdout, done.stderr


class Measurement:
    """One MFC STD file: what goes in, and so what the daily file must hold."""

    def __init__(self, name, file_name, day=5, start="10:00:00", end="10:00:30",
                 values=(1.5, 2.25, -0.5, 100.0), site=b"Roof lab", scans=10, exposure_ms=250,
                 longitude="10.5", latitude="45.25", elevation="15", azimuth="180",
                 temperature="21.5", info1=b"clear sky", info2=b"operator A", kind=None):
        self.name = name
        self.file_name = file_name
        self.day = day
        self.start = start
        self.end = end
        self.values = values
        self.site = site
        self.scans = scans
        self.exposure_ms = exposure_ms
        self.longitude = longitude
        self.latitude = latitude
        self.elevation = elevation
        self.azimuth = azimuth
        self.temperature = temperature
        self.info1 = info1
        self.info2 = info2
        self.kind = kind or name

    def std_bytes(self):
        lines = [b"MFC STD test measurement", b"0", str(len(self.values) - 1).encode()]
        lines += [str(v).encode() for v in self.values]
        lines += [self.name.encode(), self.info1, self.info2,
                  b"%02d.05.2017" % self.day, self.start.encode(), self.end.encode(),
                  b"not read", b"not read",
                  b"SCANS %d" % self.scans, b"INT_TIME %d" % self.exposure_ms,
                  b"SITE " + self.site,
                  b"LONGITUDE " + self.longitude.encode(), b"LATITUDE " + self.latitude.encode(),
                  b"AzimuthAngle = " + self.azimuth.encode(),
                  b"ElevationAngle = " + self.elevation.encode(),
                  b"ExposureTime = %d" % self.exposure_ms, b"NumScans = %d" % self.scans,
                  b"Temperature = " + self.temperature.encode(),
                  b"FileName = " + self.file_name]
        return b"".join(line + b"\n" for line in lines)

    def spectrum(self):
        return [f32(float(v)) for v in self.values]


# Five measurements over two days: every named type, a zenith from the name's numbers.
DAY5 = [Measurement("dark", b"S0.STD", start="08:00:00", end="08:00:10", elevation="0",
                    azimuth="0"),
        Measurement("spectrum", b"S1.STD", values=(0.1, 3.0, 2.0, 7.5)),
        Measurement("offset", b"S2.STD", start="11:00:00", end="11:01:00", scans=4,
                    values=(100.0, 100.125, 100.25, 99.875))]
DAY6 = [Measurement("lamp", b"S3.STD", day=6, temperature="-3.25"),
        Measurement("80 120 85", b"S4.STD", day=6, kind="zenith", elevation="90",
                    azimuth="120")]


class Tree:
    """A temporary directory with an input tree of STD files and the converted output."""

    def __init__(self, measurements_by_directory, output="out"):
        self.temp = tempfile.TemporaryDirectory(prefix="brisel-inspect-")
        self.root = self.temp.name
        self.input = os.path.join(self.root, "in")
        self.output = os.path.join(self.root, output)
        os.makedirs(self.output)
        self.config = os.path.join(self.root, "std.cfg")
        with open(self.config, "w") as f:
            f.write("detector size=%d\nMFC format (bin/std)=std\ndate format=DDMMYYYY\n"
                    "spectrum=spectrum\noffset=offset\ndark=dark\nlamp=lamp\n"
                    "output prefix=roof\noutput extension=spe\nlongitude=0\n" % PIXELS)
        for directory, measurements in measurements_by_directory.items():
            self.add_input(directory, measurements)
        self.convert(self.input)

    def add_input(self, directory, measurements):
        os.makedirs(os.path.join(self.input, directory), exist_ok=True)
        for m in measurements:
            with open(os.path.join(self.input, directory, m.file_name.decode("latin-1")),
                      "wb") as f:
                f.write(m.std_bytes())

    def convert(self, path):
        done = subprocess.run([ARGS.converter, self.config, path, self.output],
                              capture_output=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("conversion failed: %r" % done.stdout)

    def daily(self, day):
        return os.path.join(self.output, "2017", "roof_201705%02d.spe" % day)

    def cleanup(self):
        self.temp.cleanup()


def file_names_in_daily_file(path):
    """The fileName text of every complete entry, read straight from the bytes."""
    with open(path, "rb") as f:
        data = f.read()
    names = []
    for offset in range(8, len(data) - ENTRY_BYTES + 1, ENTRY_BYTES):
        field = data[offset + 236:offset + 1260]
        names.append(field.split(b"\0", 1)[0])
    return names


def json_of(*paths, status=0):
    """The --json listing of `paths`, which must end with `status` (1 for a file that is not
    consistent, said on standard error)."""
    ended, out, err = inspect("--json", *paths)
    if ended != status:
        raise AssertionError("--json ended with %d: %r" % (ended, err))
    return json.loads(out.decode("utf-8"), parse_constant=reject_constant)


def reject_constant(name):
    raise AssertionError("JSON holds the non-standard literal " + name)


class TreeTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree({"20170505": DAY5, "20170506": DAY6})
        self.addCleanup(self.tree.cleanup)

    def expect_entry(self, entry, m):
        """A JSON entry against the measurement it was converted from."""
        self.assertEqual(entry["type"], m.kind)
        self.assertEqual(entry["date"], "2017-05-%02d" % m.day)
        self.assertEqual(entry["startTime"], m.start)
        self.assertEqual(entry["endTime"], m.end)
        self.assertEqual(entry["scans"], m.scans)
        self.assertEqual(f32(entry["exposureTime"]), f32(m.exposure_ms * 0.001))
        self.assertEqual(f32(entry["totalTime"]), f32(m.scans * f32(m.exposure_ms * 0.001)))
        self.assertEqual(entry["site"], m.site.decode("utf-8"))
        self.assertEqual(f32(entry["longitude"]), f32(float(m.longitude)))
        self.assertEqual(f32(entry["latitude"]), f32(float(m.latitude)))
        self.assertEqual(f32(entry["elevation"]), f32(float(m.elevation)))
        self.assertEqual(f32(entry["azimuth"]), f32(float(m.azimuth)))
        self.assertEqual(entry["fileName"], m.file_name.decode("utf-8"))
        self.assertEqual(f32(entry["temperature"]), f32(float(m.temperature)))
        spectrum = m.spectrum()
        self.assertEqual(f32(entry["minimum"]), min(spectrum))
        self.assertEqual(f32(entry["maximum"]), max(spectrum))
        self.assertEqual(f32(entry["mean"]), f32(sum(spectrum) / len(spectrum)))
        self.assertEqual(entry["infoText1"], m.info1.decode("utf-8"))
        self.assertEqual(entry["infoText2"], m.info2.decode("utf-8"))


class Listing(TreeTest):
    def blocks(self, text):
        """The listing cut into one block of lines per file."""
        return [block.split("\n") for block in text.rstrip("\n").split("\n\n")]

    def test_listing_shows_every_converted_entry_in_file_order(self):
        status, out, err = inspect(self.tree.output)
        self.assertEqual((status, err), (0, b""))
        blocks = self.blocks(out.decode("utf-8"))
        self.assertEqual([b[0] for b in blocks], [self.tree.daily(5), self.tree.daily(6)])
        by_name = {m.file_name.decode(): m for m in DAY5 + DAY6}
        for block, day, count in zip(blocks, (5, 6), (len(DAY5), len(DAY6))):
            self.assertEqual(block[1], "  recordCount %d, pixelCount %d, length %d bytes: "
                                       "consistent" % (count, PIXELS, 8 + count * ENTRY_BYTES))
            header = re.split(r"\s{2,}", block[2].strip())
            self.assertEqual(header, ["index", "type", "date", "start", "end", "scans",
                                      "exposure", "total", "site", "longitude", "latitude",
                                      "elevation", "azimuth", "file name", "temperature",
                                      "minimum", "maximum", "mean"])
            rows = [dict(zip(header, re.split(r"\s{2,}", line.strip()))) for line in block[3:]]
            self.assertEqual([r["index"] for r in rows], [str(i) for i in range(count)])
            order = [n.decode() for n in file_names_in_daily_file(self.tree.daily(day))]
            self.assertEqual([r["file name"] for r in rows], order)
            for row in rows:
                m = by_name[row["file name"]]
                spectrum = m.spectrum()
                self.assertEqual(row["type"], m.kind)
                self.assertEqual(row["date"], "2017-05-%02d" % m.day)
                self.assertEqual((row["start"], row["end"]), (m.start, m.end))
                self.assertEqual(row["scans"], str(m.scans))
                self.assertEqual(f32(float(row["exposure"])), f32(m.exposure_ms * 0.001))
                self.assertEqual(row["site"], m.site.decode())
                self.assertEqual(f32(float(row["elevation"])), f32(float(m.elevation)))
                self.assertEqual(f32(float(row["azimuth"])), f32(float(m.azimuth)))
                self.assertEqual(f32(float(row["temperature"])), f32(float(m.temperature)))
                self.assertEqual(f32(float(row["minimum"])), min(spectrum))
                self.assertEqual(f32(float(row["maximum"])), max(spectrum))
                self.assertEqual(f32(float(row["mean"])), f32(sum(spectrum) / len(spectrum)))
            widths = {len(line) for line in block[2:]}
            self.assertEqual(len(widths), 1, "table lines of one width: columns aligned")

    def test_json_entries_match_what_was_converted(self):
        files = json_of(self.tree.output)
        by_name = {m.file_name.decode(): m for m in DAY5 + DAY6}
        self.assertEqual(len(files), 2)
        for f in files:
            for entry in f["entries"]:
                self.expect_entry(entry, by_name[entry["fileName"]])

    def test_paths_in_the_order_given_directories_walked_in_sorted_order(self):
        # A later year and an earlier one, created in the wrong order; hidden names skipped.
        later = os.path.join(self.tree.output, "2018")
        earlier = os.path.join(self.tree.output, "2016")
        for directory in (later, earlier):
            os.makedirs(directory)
            shutil.copy(self.tree.daily(6), os.path.join(directory, "roof_x.spe"))
        shutil.copy(self.tree.daily(5), os.path.join(self.tree.output, "2017", ".hidden.spe"))
        status, out, _ = inspect(self.tree.daily(6), self.tree.output)
        self.assertEqual(status, 0)
        names = [b[0] for b in self.blocks(out.decode())]
        self.assertEqual(names, [self.tree.daily(6), os.path.join(earlier, "roof_x.spe"),
                                 self.tree.daily(5), self.tree.daily(6),
                                 os.path.join(later, "roof_x.spe")])

    def test_a_damaged_file_is_listed_with_its_state_and_complete_entries(self):
        path = self.tree.daily(5)
        with open(path, "r+b") as f:
            f.truncate(8 + 2 * ENTRY_BYTES + 17)
        status, out, _ = inspect(path)
        self.assertEqual(status, 0)
        block = self.blocks(out.decode())[0]
        self.assertEqual(block[1], "  recordCount 3, pixelCount 4, length %d bytes: damaged: the "
                                   "header counts 3 entries, the file holds 2 complete ones and "
                                   "17 bytes more" % (8 + 2 * ENTRY_BYTES + 17))
        self.assertEqual(len(block), 3 + 2)

    def test_paths_that_cannot_be_read_are_reported_and_the_rest_listed(self):
        unreadable = os.path.join(self.tree.output, "2017", "locked.spe")
        shutil.copy(self.tree.daily(5), unreadable)
        open_to_all(self.tree.root)
        os.chmod(unreadable, 0)
        missing = os.path.join(self.tree.root, "missing")
        status, out, err = inspect(missing, self.tree.output, user=unprivileged())
        self.assertEqual(status, 2)
        self.assertEqual(err.decode(),
                         "Brisel_Inspect: %s: no such file or directory\n"
                         "Brisel_Inspect: %s: cannot open this file for reading: "
                         "Permission denied\n" % (missing, unreadable))
        names = [b[0] for b in self.blocks(out.decode())]
        self.assertEqual(names, [self.tree.daily(5), self.tree.daily(6)])


class Export(unittest.TestCase):
    # Texts with every character CSV and JSON must take care of, and a Latin-1 site.
    TRICKY = [Measurement("spectrum", b'a,"b"\\c.STD', site=b'Z\xfcrich, "Nord"',
                          info1=b"tab\there, control \x01 and \\ backslash",
                          info2=b"\xc3\xa9t\xc3\xa9 in UTF-8"),
              Measurement("dark", b"plain.STD", values=(float("nan"), 2.0, float("inf"), 1.0),
                          temperature="nan")]

    def setUp(self):
        self.tree = Tree({"d": self.TRICKY})
        self.addCleanup(self.tree.cleanup)

    def test_csv_parses_and_holds_the_texts_exactly(self):
        status, out, err = inspect("--csv", self.tree.output)
        self.assertEqual((status, err), (0, b""))
        rows = list(csv.DictReader(io.StringIO(out.decode("utf-8"), newline="")))
        self.assertEqual(len(rows), 2)
        by_name = {row["fileName"]: row for row in rows}
        tricky = by_name['a,"b"\\c.STD']
        self.assertEqual(tricky["site"], 'Zürich, "Nord"')
        self.assertEqual(tricky["infoText1"], "tab\there, control \x01 and \\ backslash")
        self.assertEqual(tricky["infoText2"], "été in UTF-8")
        self.assertEqual(tricky["file"], self.tree.daily(5))
        self.assertEqual(tricky["type"], "spectrum")
        self.assertEqual(tricky["counted"], "1")
        plain = by_name["plain.STD"]
        self.assertEqual((plain["minimum"], plain["maximum"], plain["mean"]), ("1", "inf", "inf"))
        self.assertEqual(plain["temperature"], "nan")
        self.assertTrue(math.isnan(float(plain["temperature"])))

    def test_json_parses_and_has_null_where_a_value_is_not_finite(self):
        files = json_of(self.tree.output)
        self.assertEqual(len(files), 1)
        f = files[0]
        self.assertEqual((f["file"], f["state"], f["recordCount"], f["pixelCount"]),
                         (self.tree.daily(5), "consistent", 2, PIXELS))
        self.assertEqual(f["length"], os.path.getsize(self.tree.daily(5)))
        by_name = {e["fileName"]: e for e in f["entries"]}
        tricky = by_name['a,"b"\\c.STD']
        self.assertEqual(tricky["site"], 'Zürich, "Nord"')
        self.assertEqual(tricky["infoText1"], "tab\there, control \x01 and \\ backslash")
        self.assertEqual(tricky["infoText2"], "été in UTF-8")
        plain = by_name["plain.STD"]
        self.assertEqual((plain["minimum"], plain["maximum"], plain["mean"]), (1, None, None))
        self.assertIsNone(plain["temperature"])

    def test_json_of_no_files_and_of_several(self):
        empty = os.path.join(self.tree.root, "empty")
        os.makedirs(empty)
        self.assertEqual(json_of(empty), [])
        self.tree.add_input("e", [Measurement("lamp", b"L.STD", day=6)])
        self.tree.convert(os.path.join(self.tree.input, "e"))
        files = json_of(self.tree.output, self.tree.daily(6))
        self.assertEqual([f["file"] for f in files],
                         [self.tree.daily(5), self.tree.daily(6), self.tree.daily(6)])
        self.assertEqual([len(f["entries"]) for f in files], [2, 1, 1])


class Solar(unittest.TestCase):
    """--sza: the solar angles at the middle of each measurement, from the time module."""

    def setUp(self):
        # The worked values of the solar module: 2017-05-05 (DayNumber 42494) at 12:00 and
        # 06:00 universal time, seen from longitude 0 and latitude 50.
        self.tree = Tree({"d": [
            Measurement("spectrum", b"N.STD", start="11:59:30", end="12:00:30", longitude="0",
                        latitude="50"),
            Measurement("dark", b"M.STD", start="05:59:30", end="06:00:30", longitude="0",
                        latitude="50"),
            Measurement("lamp", b"E.STD", start="11:59:30", end="12:00:30", longitude="15",
                        latitude="50"),
            Measurement("offset", b"W.STD", start="11:59:30", end="12:00:30", longitude="-15",
                        latitude="50")]})
        self.addCleanup(self.tree.cleanup)

    def rows(self, sense):
        status, out, err = inspect("--csv", "--sza=" + sense, self.tree.output)
        self.assertEqual((status, err), (0, b""))
        return {r["fileName"]: r for r in csv.DictReader(io.StringIO(out.decode(), newline=""))}

    def test_worked_values_and_the_sense_of_the_longitude(self):
        east = self.rows("east")
        west = self.rows("west")
        self.assertAlmostEqual(float(east["N.STD"]["solarZenithAngle"]), 33.6074, places=3)
        self.assertAlmostEqual(float(east["M.STD"]["solarZenithAngle"]), 77.0402, places=3)
        self.assertEqual(east["N.STD"]["solarZenithAngle"], west["N.STD"]["solarZenithAngle"])
        # Noon UT seen from 15 degrees east is an hour after local noon: the Sun is in the west.
        self.assertEqual(east["E.STD"]["solarZenithAngle"], west["W.STD"]["solarZenithAngle"])
        self.assertNotEqual(east["E.STD"]["solarZenithAngle"], west["E.STD"]["solarZenithAngle"])
        self.assertGreater(float(east["E.STD"]["solarAzimuthAngle"]), 180)
        self.assertLess(float(west["E.STD"]["solarAzimuthAngle"]), 180)
        self.assertAlmostEqual(float(east["N.STD"]["solarAzimuthAngle"]), 180, delta=3)

    def test_without_the_option_nothing_is_assumed(self):
        status, out, _ = inspect("--csv", self.tree.output)
        self.assertNotIn(b"solar", out)
        status, out, _ = inspect("--json", self.tree.output)
        self.assertNotIn(b"solar", out)
        status, out, err = inspect("--sza", "north", self.tree.output)
        self.assertEqual((status, out), (2, b""))
        self.assertIn(b"--sza takes east or west", err)
        files = json.loads(inspect("--json", "--sza", "east", self.tree.output)[1])
        entries = {e["fileName"]: e for e in files[0]["entries"]}
        self.assertAlmostEqual(entries["N.STD"]["solarZenithAngle"], 33.6074, places=3)
        self.assertEqual(entries["N.STD"]["start"], "2017-05-05T11:59:30Z")
        self.assertEqual(entries["N.STD"]["end"], "2017-05-05T12:00:30Z")
        status, out, _ = inspect("--sza", "east", self.tree.output)
        self.assertIn(b"solar zenith", out)


class Selection(TreeTest):
    """--type, --from, --to and --utc-offset in every reading mode that takes them."""

    def names(self, *arguments):
        status, out, err = inspect("--csv", *arguments, self.tree.output)
        self.assertEqual((status, err), (0, b""))
        return [r["fileName"] for r in csv.DictReader(io.StringIO(out.decode(), newline=""))]

    def test_each_listing_keeps_the_selected_entries(self):
        cases = [
            ([], ["S1.STD", "S0.STD", "S2.STD", "S3.STD", "S4.STD"]),
            (["--type", "dark"], ["S0.STD"]),
            (["--type", "dark", "--type", "lamp"], ["S0.STD", "S3.STD"]),
            (["--type=zenith,offset"], ["S2.STD", "S4.STD"]),
            (["--from", "2017-05-05T09:00"], ["S1.STD", "S2.STD", "S3.STD", "S4.STD"]),
            (["--to", "2017-05-05T11:00"], ["S1.STD", "S0.STD"]),
            (["--from", "2017-05-05T10:00:00", "--to", "2017-05-06"], ["S1.STD", "S2.STD"]),
            (["--from", "2017-05-06Z", "--type", "spectrum"], []),
            # A clock two hours ahead of UTC: 10:00 on the 6th is 08:00 UTC.
            (["--utc-offset", "+02:00", "--from", "2017-05-06T08:00", "--to",
              "2017-05-06T08:00:01"], ["S3.STD", "S4.STD"]),
        ]
        order = {n.decode(): k for day in (5, 6)
                 for k, n in enumerate(file_names_in_daily_file(self.tree.daily(day)))}
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                names = self.names(*arguments)
                self.assertEqual(sorted(names), sorted(expected))
                files = json_of(*arguments, self.tree.output)
                self.assertEqual(sorted(e["fileName"] for f in files for e in f["entries"]),
                                 sorted(expected))
                self.assertEqual(len(files), 2, "a file without selected entries still listed")
                status, out, _ = inspect(*arguments, self.tree.output)
                self.assertEqual(status, 0)
                for name in order:
                    self.assertEqual(name in out.decode(), name in expected, name)

    def test_iso_times_carry_the_offset_of_the_station_clock(self):
        status, out, err = inspect("--csv", "--utc-offset", "-05:30", self.tree.output)
        self.assertEqual((status, err), (0, b""))
        rows = {r["fileName"]: r for r in csv.DictReader(io.StringIO(out.decode(), newline=""))}
        self.assertEqual((rows["S0.STD"]["start"], rows["S0.STD"]["end"]),
                         ("2017-05-05T08:00:00-05:30", "2017-05-05T08:00:10-05:30"))
        utc = datetime.datetime(2017, 5, 5, 13, 30, tzinfo=datetime.timezone.utc)
        self.assertEqual(datetime.datetime.fromisoformat(rows["S0.STD"]["start"]), utc)
        self.assertEqual((rows["S0.STD"]["date"], rows["S0.STD"]["startTime"]),
                         ("2017-05-05", "08:00:00"), "the record's own fields stay as recorded")
        files = json_of("--utc-offset", "+10:00", self.tree.output)
        entry = {e["fileName"]: e for f in files for e in f["entries"]}["S0.STD"]
        self.assertEqual(entry["start"], "2017-05-05T08:00:00+10:00")
        self.assertEqual(datetime.datetime.fromisoformat(entry["start"]),
                         datetime.datetime(2017, 5, 4, 22, tzinfo=datetime.timezone.utc))

    def test_duplicates_and_the_overview_take_the_selection(self):
        self.tree.convert(self.tree.input)
        lamp = [n.decode() for n in file_names_in_daily_file(self.tree.daily(6))].index("S3.STD")
        status, out, _ = inspect("--duplicates", "--type", "lamp", self.tree.output)
        self.assertEqual((status, out.decode()), (1, "%s: entry %d equals entry %d\n"
                                                  % (self.tree.daily(6), lamp + 2, lamp)))
        offset = [n.decode() for n in file_names_in_daily_file(self.tree.daily(5))].index(
            "S2.STD")
        status, out, _ = inspect("--duplicates", "--from", "2017-05-05T10:30",
                                 self.tree.daily(5))
        self.assertEqual((status, out.decode()), (1, "%s: entry %d equals entry %d\n"
                                                  % (self.tree.daily(5), offset + 3, offset)))
        status, out, _ = inspect("--duplicates", "--type", "lamp", self.tree.daily(5))
        self.assertEqual((status, out), (0, b""))
        svg = os.path.join(self.tree.root, "darks.svg")
        status, out, err = inspect("--overview", "--type", "dark", "--type", "offset",
                                   self.tree.daily(5), "-o", svg)
        self.assertEqual((status, out, err), (0, b"", b""))
        title = ET.parse(svg).getroot().find(SVG + "title").text
        self.assertTrue(title.endswith(", 4 entries"), title)

    def test_a_file_that_is_not_a_daily_file_is_never_dropped_unseen(self):
        raw = os.path.join(self.tree.root, "raw.BIN")
        with open(raw, "wb") as f:
            f.write(b"MFC binary measurement of the roof spectrometer " * 40)
        for mode in ("--csv", "--json", None):
            with self.subTest(mode=mode):
                status, out, err = inspect(*([mode] if mode else []), self.tree.daily(5), raw)
                self.assertEqual(status, 1)
                self.assertEqual(err.decode(), "Brisel_Inspect: %s: not a daily file (first "
                                 "entry dated in the year 24933)\n" % raw)
                self.assertIn(b"S1.STD", out)


class Spectrum(TreeTest):
    def test_each_entry_gives_its_values(self):
        for day, measurements in ((5, DAY5), (6, DAY6)):
            order = file_names_in_daily_file(self.tree.daily(day))
            for k, name in enumerate(order):
                m = next(m for m in measurements if m.file_name == name)
                status, out, err = inspect("--spectrum", str(k), self.tree.daily(day))
                self.assertEqual((status, err), (0, b""))
                rows = list(csv.reader(io.StringIO(out.decode(), newline="")))
                self.assertEqual(rows[0], ["pixel", "value"])
                self.assertEqual([int(r[0]) for r in rows[1:]], list(range(PIXELS)))
                self.assertEqual([f32(float(r[1])) for r in rows[1:]], m.spectrum())

    def test_an_entry_that_is_not_there(self):
        path = self.tree.daily(5)
        status, out, err = inspect("--spectrum", "3", path)
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: no entry 3, the file holds 3 "
                                       "complete entries\n" % path)
        status, _, err = inspect("--spectrum", "0", self.tree.output)
        self.assertEqual(status, 2)
        self.assertIn(b"is a directory, not a daily file", err)


# Ways a daily file goes wrong, as (name, what to do to a consistent file of 3 entries, what
# --check says). Each is applied to a copy of the converted file of 5 May.
def cut_inside_last(data):
    return data[:len(data) - 100]


def torn(data):
    return data + b"\x01" * 100


def overcount(data):
    return struct.pack("<i", 4) + data[4:]


def uncounted(data):
    return struct.pack("<i", 2) + data[4:]


DAMAGES = [
    ("cut.spe", cut_inside_last, "damaged: the header counts 3 entries, the file holds 2 "
                                 "complete ones and %d bytes more" % (ENTRY_BYTES - 100)),
    ("overcount.spe", overcount, "damaged: the header counts 4 entries, the file holds 3 "
                                 "complete ones"),
    ("torn.spe", torn, "tail of 100 bytes beyond the counted entries"),
    ("uncounted.spe", uncounted, "tail of %d bytes beyond the counted entries, holding 1 "
                                 "complete entry" % ENTRY_BYTES),
]


class Check(TreeTest):
    def test_consistent_files_print_nothing(self):
        status, out, err = inspect("--check", self.tree.output)
        self.assertEqual((status, out, err), (0, b"", b""))

    def test_damaged_and_torn_files_are_reported(self):
        with open(self.tree.daily(5), "rb") as f:
            data = f.read()
        damaged = os.path.join(self.tree.root, "damaged")
        os.makedirs(damaged)
        expected = []
        for name, damage, text in DAMAGES:
            with open(os.path.join(damaged, name), "wb") as f:
                f.write(damage(data))
            expected.append("%s/%s: %s\n" % (damaged, name, text))
        with open(os.path.join(damaged, "short.spe"), "wb") as f:
            f.write(data[:5])
        expected.append("%s/short.spe: not a daily file (5 bytes, shorter than the 8-byte header)\n"
                        % damaged)
        shutil.copy(self.tree.daily(6), os.path.join(damaged, "whole.spe"))
        status, out, err = inspect("--check", self.tree.output, damaged)
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(out.decode(), "".join(sorted(expected)))

    def test_an_unreadable_file_gives_status_2(self):
        locked = os.path.join(self.tree.output, "2017", "locked.spe")
        with open(locked, "wb") as f:
            f.write(b"x")
        open_to_all(self.tree.root)
        os.chmod(locked, 0)
        status, out, err = inspect("--check", self.tree.output, user=unprivileged())
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(),
                         "Brisel_Inspect: %s: cannot open this file for reading: "
                         "Permission denied\n" % locked)


def make_deep_directory(top, levels, name_length=200):
    """Makes a chain of `levels` directories below `top`, each named by `name_length` letters,
    one level at a time relative to the one above (so deeper than any path the system takes);
    returns the descriptor of the deepest one, which the caller closes."""
    descriptor = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(levels):
        os.mkdir("d" * name_length, dir_fd=descriptor)
        deeper = os.open("d" * name_length, os.O_RDONLY | os.O_DIRECTORY, dir_fd=descriptor)
        os.close(descriptor)
        descriptor = deeper
    return descriptor


class Unexamined(TreeTest):
    """A daily file the walk finds but whose status cannot be had is no file that passed: every
    mode that walks says which path and why, and ends with status 2, as for any path that
    cannot be read; the files beside it are still taken."""

    def walking_modes(self):
        modes = [[], ["--csv"], ["--json"], ["--check"], ["--duplicates"]]
        if netcdf_built():
            modes.append(["--netcdf", os.path.join(self.tree.root, "day.nc")])
        return modes

    def damaged_copy(self):
        with open(self.tree.daily(5), "rb") as f:
            return f.read()[:8 + ENTRY_BYTES + 100]

    def expect_told_in_every_mode(self, told, user):
        for mode in self.walking_modes():
            with self.subTest(mode=mode):
                status, out, err = inspect(*mode, self.tree.output, user=user)
                self.assertEqual(status, 2)
                self.assertIn(told, err.decode())
                if not mode or mode == ["--csv"]:
                    # The files beside it are listed still.
                    self.assertIn(self.tree.daily(6), out.decode())
        self.assertFalse(os.path.exists(os.path.join(self.tree.root, "day.nc")))

    def test_a_directory_that_can_be_listed_but_not_searched(self):
        shut = os.path.join(self.tree.output, "shut")
        os.mkdir(shut)
        with open(os.path.join(shut, "day.spe"), "wb") as f:
            f.write(self.damaged_copy())
        open_to_all(self.tree.root)
        os.chmod(shut, 0o644)
        try:
            self.expect_told_in_every_mode(
                "Brisel_Inspect: %s/day.spe: cannot examine this path: Permission denied\n"
                % shut, user=unprivileged())
            # Named on the command line it is told the same way, not as a path that is missing.
            status, _, err = inspect("--check", shut + "/day.spe", user=unprivileged())
            self.assertEqual((status, err.decode()), (2, "Brisel_Inspect: %s/day.spe: cannot "
                                                         "examine this path: Permission denied\n"
                                                         % shut))
        finally:
            os.chmod(shut, 0o755)

    def test_a_file_below_a_path_longer_than_the_system_takes(self):
        deepest = make_deep_directory(self.tree.output, 22)
        try:
            with os.fdopen(os.open("day.spe", os.O_WRONLY | os.O_CREAT, 0o644,
                                   dir_fd=deepest), "wb") as f:
                f.write(self.damaged_copy())
        finally:
            os.close(deepest)
        # The walk lists the directories it can name; the first name too long is told.
        depth = (4095 - len(self.tree.output)) // 201 + 1
        told = "Brisel_Inspect: %s: cannot examine this path: File name too long\n" % (
            self.tree.output + ("/" + "d" * 200) * depth)
        self.expect_told_in_every_mode(told, user=False)


class Repair(TreeTest):
    def damage(self, damage):
        path = self.tree.daily(5)
        with open(path, "rb") as f:
            original = f.read()
        with open(path, "wb") as f:
            f.write(damage(original))
        with open(path, "rb") as f:
            return path, original, f.read()

    def test_damaged_and_torn_files_become_consistent_and_take_appends_again(self):
        for name, damage, _ in DAMAGES:
            with self.subTest(name):
                path, original, damaged = self.damage(damage)
                before = json_of(path, status=1)[0]
                complete = before["completeEntries"]
                status, out, err = inspect("--repair", path)
                self.assertEqual((status, err), (0, b""))
                end = 8 + complete * ENTRY_BYTES
                self.assertEqual(out.decode(), "%s: repaired: recordCount %d -> %d, length %d -> "
                                               "%d (%d bytes cut); the original is kept in "
                                               "%s.bak\n" % (path, before["recordCount"], complete,
                                                             len(damaged), end,
                                                             len(damaged) - end, path))
                with open(path + ".bak", "rb") as f:
                    self.assertEqual(f.read(), damaged)
                self.assertEqual(inspect("--check", path)[0], 0)
                after = json_of(path)[0]
                self.assertTrue(all(e.pop("counted") for e in after["entries"]))
                for e in before["entries"]:
                    del e["counted"]
                self.assertEqual(after["entries"], before["entries"][:complete])
                # The converter appends to the repaired file as to any other.
                more = "more-" + name
                self.tree.add_input(more, [Measurement("dark", b"M.STD")])
                self.tree.convert(os.path.join(self.tree.input, more))
                appended = json_of(path)[0]
                self.assertEqual(appended["state"], "consistent")
                self.assertEqual(appended["recordCount"], complete + 1)
                self.assertEqual(appended["entries"][-1]["fileName"], "M.STD")
                with open(path, "wb") as f:
                    f.write(original)
                os.remove(path + ".bak")

    def test_a_consistent_file_is_not_touched(self):
        path = self.tree.daily(5)
        before = os.stat(path)
        with open(path, "rb") as f:
            data = f.read()
        status, out, err = inspect("--repair", path)
        self.assertEqual((status, out, err),
                         (0, ("%s: consistent, nothing to repair\n" % path).encode(), b""))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(os.stat(path).st_mtime_ns, before.st_mtime_ns)
        self.assertFalse(os.path.exists(path + ".bak"))

    def test_refusals_leave_the_file_as_it_was(self):
        path, _, damaged = self.damage(torn)
        with open(path + ".bak", "wb") as f:
            f.write(b"an older copy")
        status, out, err = inspect("--repair", path)
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: %s.bak exists already: an earlier "
                                       "repair or removal of duplicates kept the file's former "
                                       "bytes there, or was stopped after it did; if the file is "
                                       "not as it should be, put the copy back (mv %s.bak %s), "
                                       "else remove %s.bak; then run again; the file is left as "
                                       "it is\n" % (path, path, path, path, path))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), damaged)
        with open(path + ".bak", "rb") as f:
            self.assertEqual(f.read(), b"an older copy")

        short = os.path.join(self.tree.root, "short.spe")
        with open(short, "wb") as f:
            f.write(b"\x01\x00\x00")
        status, out, err = inspect("--repair", short)
        self.assertEqual((status, out), (1, b""))
        self.assertIn(b"cannot be repaired", err)
        self.assertFalse(os.path.exists(short + ".bak"))

    def test_a_file_that_cannot_be_written_or_found(self):
        path, _, damaged = self.damage(torn)
        open_to_all(self.tree.root)
        os.chmod(path, 0o444)
        status, out, err = inspect("--repair", path, user=unprivileged())
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(),
                         "Brisel_Inspect: %s: cannot open this file for update: Permission denied\n"
                         % path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), damaged)
        missing = os.path.join(self.tree.root, "missing.spe")
        status, _, err = inspect("--repair", missing)
        self.assertEqual(status, 2)
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: no such file\n" % missing)


def other_layout(data):
    """A daily file of another tool's layout: the same entries behind a 16-byte header."""
    return b"SPECDAY1" + struct.pack("<ii", 3, PIXELS) + data[8:]


class NotDaily(TreeTest):
    """Files that do not look like daily files: every mode that writes refuses them untouched."""

    def non_daily_files(self):
        """(name, bytes, what the listing says) for each kind of file that is no daily file."""
        with open(self.tree.daily(5), "rb") as f:
            daily = f.read()
        mfc = Measurement("dark", b"S0.STD").std_bytes()
        noise = bytes((i * 151 + 7) % 256 for i in range(3000))
        zeroed = daily[:8] + b"\0" * (len(daily) - 8)
        # Their headers all hold a positive count and pixel count, which a daily file of a large
        # detector could have: what the first record's bytes say tells them apart.
        return [("README", b"Daily files of the roof lab.\n" * 4,
                 "108 bytes after the header, not the start of a record"),
                ("input.std", mfc, "%d bytes after the header, not the start of a record"
                 % (len(mfc) - 8)),
                ("empty", b"", "0 bytes, shorter than the 8-byte header"),
                ("noise", noise, "record count %d" % struct.unpack("<i", noise[:4])[0]),
                ("other.spe", other_layout(daily), "first entry dated in the year 4"),
                ("zeroed.spe", zeroed, "first entry dated in the year 0")]

    def test_writing_modes_refuse_them_byte_for_byte_untouched(self):
        directory = os.path.join(self.tree.root, "other")
        os.makedirs(directory)
        for name, data, reason in self.non_daily_files():
            for mode in ("--repair", "--remove-duplicates"):
                with self.subTest(name=name, mode=mode):
                    path = os.path.join(directory, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    before = sorted(os.listdir(directory))
                    status, out, err = inspect(mode, path)
                    self.assertEqual((status, out), (1, b""))
                    self.assertIn(("%s: not a daily file (%s)" % (path, reason)).encode(), err)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)
                    self.assertEqual(sorted(os.listdir(directory)), before, "no .bak")
                    os.remove(path)

    def test_the_listing_names_them_and_check_fails(self):
        directory = os.path.join(self.tree.root, "other")
        os.makedirs(directory)
        expected = []
        for name, data, reason in self.non_daily_files():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
            expected.append("%s/%s: not a daily file (%s)\n" % (directory, name, reason))
        status, out, err = inspect("--check", directory)
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(out.decode(), "".join(sorted(expected)))
        # The other listings name each on standard error, never dropping one unseen.
        told = "".join(sorted("Brisel_Inspect: " + line for line in expected))
        for mode in ("--json", "--csv", None):
            with self.subTest(mode=mode):
                status, out, err = inspect(*([mode] if mode else []), directory)
                self.assertEqual((status, err.decode()), (1, told))
                if mode == "--json":
                    files = json.loads(out)
                    self.assertEqual({f["state"] for f in files}, {"not daily"})
                    self.assertTrue(all(f["entries"] == [] for f in files))
                elif mode == "--csv":
                    self.assertEqual(out.decode().count("\n"), 1, "the header row alone")

    def test_force_takes_a_record_that_looks_wrong_but_never_a_wrong_size(self):
        directory = os.path.join(self.tree.root, "other")
        os.makedirs(directory)
        with open(self.tree.daily(5), "rb") as f:
            daily = f.read()
        zeroed = os.path.join(directory, "zeroed.spe")
        with open(zeroed, "wb") as f:
            f.write(daily[:8] + b"\0" * (len(daily) - 8) + b"tail")
        status, out, err = inspect("--repair", "--force", zeroed)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"repaired", out)
        with open(zeroed, "rb") as f:
            self.assertEqual(f.read(), daily[:8] + b"\0" * (len(daily) - 8))
        readme = os.path.join(directory, "README")
        with open(readme, "wb") as f:
            f.write(b"Daily files of the roof lab.\n")
        status, out, err = inspect("--repair", "--force", readme)
        self.assertEqual((status, out), (1, b""))
        self.assertIn(b"not a daily file (21 bytes after the header, not the start of a record)",
                      err)
        self.assertFalse(os.path.exists(readme + ".bak"))

    def test_a_failure_is_never_given_success_for_its_reason(self):
        fifo = os.path.join(self.tree.root, "fifo")
        os.mkfifo(fifo)
        nc = os.path.join(self.tree.root, "x.nc")
        cases = [(["--repair", "/dev/null"], "/dev/null"),
                 (["--remove-duplicates", fifo], fifo),
                 ([fifo], fifo), (["--csv", "/dev/null"], "/dev/null"),
                 (["--spectrum", "0", fifo], fifo),
                 (["--overview", "/dev/null", "-o", os.path.join(self.tree.root, "o.svg")],
                  "/dev/null")]
        if netcdf_built():  # without it, --netcdf says only that
            cases.append((["--netcdf", nc, fifo], fifo))
        for arguments, path in cases:
            with self.subTest(arguments=arguments):
                status, out, err = inspect(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(out.count(b"\n"), 1 if "--csv" in arguments else 0, "no row")
                self.assertEqual(err.decode(), "Brisel_Inspect: %s: is not a regular file, so "
                                               "not a daily file\n" % path)
        self.assertFalse(os.path.exists(nc))

    def test_check_passes_after_a_repair_in_the_directory(self):
        path = self.tree.daily(5)
        with open(path, "ab") as f:
            f.write(b"\x01" * 100)
        self.assertEqual(inspect("--check", self.tree.output)[0], 1)
        self.assertEqual(inspect("--repair", path)[0], 0)
        self.assertTrue(os.path.exists(path + ".bak"))
        self.assertEqual(inspect("--check", self.tree.output), (0, b"", b""))
        # Named on the command line, the copy is taken.
        status, out, _ = inspect("--check", path + ".bak")
        self.assertEqual(status, 1)
        self.assertIn(b"tail of 100 bytes", out)


def netcdf_built():
    """Whether this Brisel_Inspect was built with the netCDF export."""
    with tempfile.TemporaryDirectory() as d:
        _, _, err = inspect("--netcdf", os.path.join(d, "x.nc"), d)
    return b"built without netCDF" not in err


# What the modes that take entries from a file say of each way a file goes wrong (DAMAGES), as
# (the file's name, its state in JSON, the entries the exports and pictures take, the entries
# --csv and --json take: those and the complete ones beyond the count, marked).
TAKEN = [
    ("cut.spe", "damaged", "2 entries taken: the counted entries it holds whole",
     "2 entries taken: the counted entries it holds whole"),
    ("overcount.spe", "damaged", "3 entries taken: the counted entries it holds whole",
     "3 entries taken: the counted entries it holds whole"),
    ("torn.spe", "tail", "3 entries taken: the counted entries it holds whole",
     "3 entries taken: the counted entries it holds whole"),
    ("uncounted.spe", "tail", "2 entries taken: the counted entries it holds whole",
     "3 entries taken: the counted entries it holds whole and 1 beyond the count, marked as not "
     "counted"),
]


class PartlyTaken(TreeTest):
    """Every mode that takes entries from a file (--csv, --json, --netcdf, --spectrum, --plot,
    --overview) says on standard error what it took from a damaged file or one with a tail and
    ends with status 1; the listing and --check show the state on standard output."""

    def modes(self, path):
        """(mode, arguments, what it takes: None for the listing and --check, else "counted" or
        "beyond"); the exports of several files also get a consistent one, which they must not
        name."""
        out = os.path.join(self.tree.root, "pictures")
        os.makedirs(out, exist_ok=True)
        modes = [("listing", [self.tree.daily(6), path], None),
                 ("--check", ["--check", self.tree.daily(6), path], None),
                 ("--csv", ["--csv", self.tree.daily(6), path], "beyond"),
                 ("--json", ["--json", self.tree.daily(6), path], "beyond"),
                 ("--spectrum", ["--spectrum", "0", path], "counted"),
                 ("--plot", ["--plot", "0,1", path, "-o", os.path.join(out, "plot.svg")],
                  "counted"),
                 ("--overview", ["--overview", path, "-o", os.path.join(out, "day.svg")],
                  "counted")]
        if netcdf_built():
            modes.append(("--netcdf", ["--netcdf", os.path.join(out, "all.nc"),
                                       self.tree.daily(6), path], "counted"))
        return modes

    def expect_output(self, mode, arguments, out, path, state, counted):
        """What each mode wrote besides its line: the rows, the JSON state, the spectrum, the
        file; `counted` the `counted` marks of the file's entries, in order."""
        if mode == "--csv":
            rows = [r for r in csv.DictReader(io.StringIO(out.decode(), newline=""))
                    if r["file"] == path]
            self.assertEqual([r["counted"] for r in rows], ["1" if c else "0" for c in counted])
        elif mode == "--json":
            files = json.loads(out.decode())
            self.assertEqual([f["file"] for f in files], [self.tree.daily(6), path])
            self.assertEqual([f["state"] for f in files], ["consistent", state])
            self.assertEqual([e["counted"] for e in files[1]["entries"]], counted)
        elif mode == "--spectrum":
            self.assertEqual(out.decode().split("\n")[0], "pixel,value")
            self.assertEqual(len(out.decode().splitlines()), 1 + PIXELS)
        elif mode in ("--plot", "--overview", "--netcdf"):
            written = arguments[arguments.index("-o") + 1] if "-o" in arguments else arguments[1]
            self.assertGreater(os.path.getsize(written), 0)
            os.remove(written)

    def test_each_mode_says_what_it_took_from_each_condition(self):
        with open(self.tree.daily(5), "rb") as f:
            data = f.read()
        damaged = os.path.join(self.tree.root, "damaged")
        os.makedirs(damaged)
        conditions = [("consistent.spe", lambda d: d, "consistent", "consistent", None, None)]
        for (name, damage, state), (taken_name, json_state, counted, beyond) in zip(DAMAGES, TAKEN):
            self.assertEqual(name, taken_name)
            conditions.append((name, damage, state, json_state, counted, beyond))
        for name, damage, state, json_state, counted_text, beyond_text in conditions:
            path = os.path.join(damaged, name)
            with open(path, "wb") as f:
                f.write(damage(data))
            header = struct.unpack("<i", damage(data)[:4])[0]
            complete = (os.path.getsize(path) - 8) // ENTRY_BYTES
            marks = [k < header for k in range(complete)]
            for mode, arguments, takes in self.modes(path):
                with self.subTest(condition=name, mode=mode):
                    status, out, err = inspect(*arguments)
                    line = {"counted": counted_text, "beyond": beyond_text}.get(takes)
                    if counted_text is None:
                        self.assertEqual((status, err), (0, b""))
                    elif takes is None:
                        # The state is on standard output; --check alone gives it a status.
                        self.assertEqual((status, err), (1 if mode == "--check" else 0, b""))
                        shown = "%s: %s\n" if mode == "--check" else "%.0s bytes: %s\n"
                        self.assertIn((shown % (path, state)).encode(), out)
                    else:
                        self.assertEqual(status, 1)
                        self.assertEqual(err.decode(), "Brisel_Inspect: %s: %s; %s\n"
                                         % (path, state, line))
                    self.expect_output(mode, arguments, out, path, json_state, marks)
            os.remove(path)


# A name that would end its line on standard error and forge one of its own, colour a terminal,
# and that is no UTF-8 (a Latin-1 letter, a cut sequence); and how standard error shows it.
TRICKY_NAME = b"day\nBrisel_Inspect: forged\r\x1b[31m\x7f\xe9\xe2\x82.spe"
TRICKY_SHOWN = "day\\nBrisel_Inspect: forged\\r\\x1b[31m\\x7f\\xe9\\xe2\\x82.spe"


class EscapedNames(TreeTest):
    """Every name the inspector writes on standard error has its control characters and the
    bytes of no UTF-8 character escaped; standard output keeps it as it is."""

    def setUp(self):
        super().setUp()
        self.dir = os.path.join(self.tree.root, "names").encode()
        os.makedirs(self.dir)
        self.shown = os.path.join(self.tree.root, "names", TRICKY_SHOWN)

    def named(self, data, suffix=b""):
        path = os.path.join(self.dir, TRICKY_NAME + suffix)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def directory(self):
        path = self.named(None, b".d")
        os.makedirs(path, exist_ok=True)
        return path

    def cases(self):
        """(what is told, the arguments, the status, the lines on standard error)."""
        with open(self.tree.daily(5), "rb") as f:
            data = f.read()
        good = self.tree.daily(5)
        shown = self.shown
        damaged = self.named(struct.pack("<i", 4) + data[4:])
        cases = [
            ("an export of a damaged file", ["--csv", damaged], 1,
             ["%s: damaged: the header counts 4 entries, the file holds 3 complete ones; 3 "
              "entries taken: the counted entries it holds whole" % shown]),
            ("a file that is not a daily file", [self.named(b"12345", b".short")], 1,
             ["%s.short: not a daily file (5 bytes, shorter than the 8-byte header)" % shown]),
            ("a path that does not exist", ["--check", self.named(None, b".gone")], 2,
             ["%s.gone: no such file or directory" % shown]),
            ("an entry that is not there", ["--spectrum", "9", damaged], 2,
             ["%s: damaged: the header counts 4 entries, the file holds 3 complete ones; 3 "
              "entries taken: the counted entries it holds whole" % shown,
              "%s: no entry 9, the file holds 3 counted complete entries" % shown]),
            ("an output that is a directory", ["--overview", good, "-o", self.directory()], 2,
             ["%s.d: the output is a directory; nothing written" % shown]),
            ("an output that cannot be written",
             ["--plot", "0", good, "-o", os.path.join(self.named(None, b".none"), b"p.svg")], 2,
             ["cannot write %s.none/p.svg: No such file or directory" % shown]),
            ("duplicates of a file that is not a daily file",
             ["--duplicates", self.named(b"12345", b".short")], 2,
             ["%s.short: not a daily file (5 bytes, shorter than the 8-byte header)" % shown]),
            ("a directory to repair", ["--repair", self.directory()], 2,
             ["%s.d: is a directory; --repair takes daily files" % shown]),
        ]
        backup = self.named(data[:-100], b".cut")
        with open(backup + b".bak", "wb") as f:
            f.write(data[:-100])
        cases.append(("a copy that a stopped repair left", ["--repair", backup], 1,
                      ["%s.cut: %s.cut.bak exists already and holds the same bytes as the file (a "
                       "run stopped before it changed anything left it): remove %s.cut.bak and run "
                       "again; the file is left as it is" % (shown, shown, shown)]))
        if netcdf_built():
            metadata = self.named(b"st\xe9\x1b[1m=1\nlatitude=north\x1b\n", b".txt")
            wavelengths = self.named(b"300\nnot\x07one\n", b".cal")
            output = os.path.join(self.tree.root, "all.nc")
            cases += [
                ("warnings of a metadata file", ["--netcdf", output, "--metadata", metadata, good],
                 0, ["%s.txt:1: unknown key \"st\\xe9\\x1b[1m\" ignored" % shown,
                     "%s.txt:2: \"latitude\" value \"north\\x1b\" is not a number of degrees "
                     "north from -90 to 90; ignored" % shown]),
                ("a calibration file that does not parse",
                 ["--netcdf", output, "--wavelengths", wavelengths, good], 2,
                 ["--wavelengths: %s.cal:2: not one wavelength in nm (a file holds one number a "
                  "line)" % shown]),
            ]
        return cases

    def test_standard_error_shows_every_name_escaped(self):
        for what, arguments, status, lines in self.cases():
            with self.subTest(what):
                ended, _, err = inspect(*arguments)
                self.assertEqual(ended, status)
                self.assertEqual(err, "".join("Brisel_Inspect: %s\n" % line
                                              for line in lines).encode())

    def test_a_usage_error_shows_the_name_escaped(self):
        status, out, err = inspect("--netcdf", self.named(None, b".spe.out"), self.dir)
        self.assertEqual((status, out), (2, b""))
        told = err.decode("utf-8").split("\n")
        self.assertEqual(told[0], "Brisel_Inspect: --netcdf takes the file it writes first, a "
                                  "name ending in .nc: '%s.spe.out' was taken for that file and "
                                  "'%s' for the first daily file"
                                  % (self.shown, os.path.dirname(self.shown)))
        self.assertTrue(told[1].startswith("Usage: Brisel_Inspect "))
        self.assertNotIn(b"\x1b", err)

    def test_standard_output_keeps_the_name(self):
        with open(self.tree.daily(5), "rb") as f:
            path = self.named(struct.pack("<i", 4) + f.read()[4:])
        status, out, _ = inspect("--csv", path)
        self.assertEqual(status, 1)
        rows = list(csv.DictReader(io.StringIO(out.decode("utf-8"), newline="")))
        self.assertEqual({r["file"] for r in rows}, {path.decode("latin-1")})
        status, out, _ = inspect("--json", path)
        self.assertEqual(json.loads(out.decode("utf-8"))[0]["file"], path.decode("latin-1"))


class Duplicates(unittest.TestCase):
    def setUp(self):
        self.tree = Tree({"20170505": DAY5, "20170506": DAY6})
        self.addCleanup(self.tree.cleanup)
        self.once = {}
        for day in (5, 6):
            with open(self.tree.daily(day), "rb") as f:
                self.once[day] = f.read()
        self.tree.convert(self.tree.input)

    def test_a_tree_converted_twice_has_every_entry_listed_once(self):
        status, out, err = inspect("--duplicates", self.tree.output)
        self.assertEqual((status, err), (1, b""))
        expected = []
        for day, count in ((5, len(DAY5)), (6, len(DAY6))):
            for k in range(count):
                expected.append("%s: entry %d equals entry %d\n"
                                % (self.tree.daily(day), count + k, k))
        self.assertEqual(out.decode(), "".join(expected))

    def test_removal_leaves_a_single_conversion_byte_for_byte(self):
        for day in (5, 6):
            path = self.tree.daily(day)
            with open(path, "rb") as f:
                twice = f.read()
            count = len(DAY5) if day == 5 else len(DAY6)
            status, out, err = inspect("--remove-dup", path)  # an abbreviation
            self.assertEqual((status, err), (0, b""))
            self.assertEqual(out.decode(),
                             "%s: removed %d duplicate %s: recordCount %d -> %d, length %d -> "
                             "%d; the original is kept in %s.bak\n"
                             % (path, count, "entries" if count > 1 else "entry", 2 * count,
                                count, len(twice), len(self.once[day]), path))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.once[day])
            with open(path + ".bak", "rb") as f:
                self.assertEqual(f.read(), twice)
        self.assertEqual(inspect("--duplicates", self.tree.output), (0, b"", b""))
        status, out, _ = inspect("--remove-duplicates", self.tree.daily(5))
        self.assertEqual(out.decode(), "%s: no duplicate entries, nothing to remove\n"
                                       % self.tree.daily(5))

    def test_only_equal_entries_count_and_a_file_not_consistent_is_refused(self):
        path = self.tree.daily(5)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        # One byte of the last spectrum changed: that entry is no longer a copy.
        data[-1] ^= 1
        with open(path, "wb") as f:
            f.write(data)
        status, out, _ = inspect("--duplicates", path)
        self.assertEqual(status, 1)
        self.assertEqual(out.decode().count("\n"), len(DAY5) - 1)
        self.assertNotIn(b"entry %d equals" % (2 * len(DAY5) - 1), out)
        with open(path, "ab") as f:
            f.write(b"xyz")
        status, out, err = inspect("--remove-duplicates", path)
        self.assertEqual((status, out), (1, b""))
        self.assertIn(b"tail of 3 bytes beyond the counted entries; repair it first", err)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(data) + b"xyz")
        self.assertFalse(os.path.exists(path + ".bak"))


class Plot(unittest.TestCase):
    def setUp(self):
        # A directory name that XML must escape, to show the subtitle is.
        self.tree = Tree({"20170505": DAY5}, output="a&b<c")
        self.addCleanup(self.tree.cleanup)
        self.svg = os.path.join(self.tree.root, "plot.svg")

    def plot(self, entries):
        status, out, err = inspect("--plot", entries, self.tree.daily(5), "-o", self.svg)
        self.assertEqual((status, out, err), (0, b"", b""))
        return ET.parse(self.svg).getroot()

    def render(self):
        if shutil.which("rsvg-convert") is None:
            return
        png = self.svg + ".png"
        done = subprocess.run(["rsvg-convert", "-o", png, self.svg], capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def texts(self, root):
        return ["".join(t.itertext()) for t in root.iter(SVG + "text")]

    def test_one_entry_with_its_measurement_in_the_title(self):
        order = file_names_in_daily_file(self.tree.daily(5))
        k = order.index(b"S1.STD")
        root = self.plot(str(k))
        self.assertEqual(root.tag, SVG + "svg")
        texts = self.texts(root)
        self.assertIn("2017-05-05 10:00:00\u201310:00:30, spectrum, elevation 15\u00b0, "
                      "azimuth 180\u00b0", texts)
        self.assertIn("%s, entry %d" % (self.tree.daily(5), k), texts)
        self.assertIn("pixel", texts)
        self.assertIn("value (counts)", texts)
        self.assertEqual(len(list(root.iter(SVG + "path"))), 1)
        self.render()

    def test_several_entries_overlaid_with_a_legend(self):
        root = self.plot("0,1,2")
        paths = list(root.iter(SVG + "path"))
        self.assertEqual(len(paths), 3)
        self.assertEqual(len({p.get("stroke") for p in paths}), 3, "one colour each")
        texts = self.texts(root)
        self.assertIn("2017-05-05, entries 0\u20132", texts)
        legend = [t for t in texts if re.match(r"\d: \d\d:\d\d:\d\d, ", t)]
        self.assertEqual(len(legend), 3)
        self.render()

    def test_a_plot_that_cannot_be_written_says_why(self):
        closed = os.path.join(self.tree.root, "closed")
        os.makedirs(closed)
        open_to_all(self.tree.root)
        os.chmod(closed, 0o555)
        svg = os.path.join(closed, "p.svg")
        status, out, err = inspect("--plot", "0", self.tree.daily(5), "-o", svg,
                                   user=unprivileged())
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(), "Brisel_Inspect: cannot write %s: Permission denied\n"
                         % svg)
        self.assertFalse(os.path.exists(svg))

    def test_what_cannot_be_plotted(self):
        cases = [(["--plot", "3", self.tree.daily(5), "-o", self.svg],
                  "no entry 3, the file holds 3 complete entries"),
                 (["--plot", "0", self.tree.daily(5), "-o",
                   os.path.join(self.tree.root, "no", "such.svg")],
                  "Brisel_Inspect: cannot write %s: No such file or directory\n"
                  % os.path.join(self.tree.root, "no", "such.svg"))]
        for arguments, message in cases:
            with self.subTest(message):
                status, out, err = inspect(*arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(message.encode(), err)
                self.assertFalse(os.path.exists(self.svg))


def record_bytes(kind, hour, minute, elevation, azimuth, file_name, longitude=0.0, latitude=50.0):
    """A 1264-byte record of 5 May 2017 (layout of src/record/record.h)."""
    def text(value, size):
        return value.ljust(size, b"\0")[:size]
    return (struct.pack("<i", kind) + struct.pack("<hbb", 2017, 5, 5)
            + bytes([minute, hour, 0, 0]) + bytes([minute + 1, hour, 0, 0])
            + text(b"", 64) + text(b"", 64) + struct.pack("<iff", 10, 0.25, 60.0)
            + text(b"Roof lab", 64) + struct.pack("<ffff", longitude, latitude, azimuth, elevation)
            + text(file_name, 1024) + struct.pack("<f", 20.0))


def write_daily(path, records_and_spectra):
    """A consistent daily file of the given (record bytes, spectrum values) entries."""
    pixels = len(records_and_spectra[0][1])
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", len(records_and_spectra), pixels))
        for record, values in records_and_spectra:
            f.write(record + struct.pack("<%df" % pixels, *values))


# Width of a character as the inspector estimates it, in units of the font size (DejaVu Sans).
CHAR_WIDTH = {"normal": 0.64, "bold": 0.72}


def texts_outside(root):
    """The texts of an SVG drawing that do not lie wholly inside its view box."""
    _, _, width, height = (float(v) for v in root.get("viewBox").split())
    outside = []

    def visit(element, inherited):
        style = dict(inherited)
        for key in ("font-size", "font-weight", "text-anchor"):
            if element.get(key) is not None:
                style[key] = element.get(key)
        if element.tag == SVG + "text" and element.get("transform") is None:
            text = "".join(element.itertext())
            size = float(style["font-size"])
            extent = len(text) * size * CHAR_WIDTH[style.get("font-weight", "normal")]
            x = float(element.get("x"))
            y = float(element.get("y"))
            left = {"start": x, "middle": x - extent / 2, "end": x - extent}[
                style.get("text-anchor", "start")]
            if left < 0 or left + extent > width or y - size < 0 or y + size / 2 > height:
                outside.append(text)
        for child in element:
            visit(child, style)

    visit(root, {"font-size": "12"})
    return outside


class PlotScale(unittest.TestCase):
    """Plots of 1, 10, 50 and 200 entries: every text inside the picture, which renders."""

    def test_every_text_lies_inside_the_view_box(self):
        with tempfile.TemporaryDirectory(prefix="brisel-inspect-") as d:
            path = os.path.join(d, "long directory name of a station " * 3, "roof_20170505.spe")
            os.makedirs(os.path.dirname(path))
            write_daily(path, [(record_bytes(1 + 2 * (k % 3), 6 + k // 60, k % 58,
                                             float(k % 90), 180.0, b"M%03d.STD" % k),
                                [float(k + p) for p in range(64)]) for k in range(200)])
            for count in (1, 10, 50, 200):
                with self.subTest(count=count):
                    svg = os.path.join(d, "p%d.svg" % count)
                    entries = ",".join(str(k) for k in range(count))
                    status, out, err = inspect("--plot=" + entries, path, "-o", svg)
                    self.assertEqual((status, out, err), (0, b"", b""))
                    root = ET.parse(svg).getroot()
                    self.assertEqual(texts_outside(root), [])
                    paths = list(root.iter(SVG + "path"))
                    self.assertEqual(len(paths), count)
                    styles = {(p.get("stroke"), p.get("stroke-dasharray")) for p in paths}
                    self.assertEqual(len(styles), min(count, 32), "colours, then line styles")
                    texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
                    legend = [t for t in texts if re.match(r"\d+: \d\d:\d\d:\d\d, ", t)]
                    # Two columns of 20 lines under the plot, the last "and N more" when
                    # the curves are more than 40.
                    if count == 1:
                        self.assertEqual(legend, [])
                    elif count <= 40:
                        self.assertEqual(len(legend), count)
                    else:
                        self.assertEqual(len(legend), 39)
                        self.assertIn("and %d more" % (count - 39), texts)
                    self.assertEqual(float(root.get("width")), 860, "the legend within the plot's")
                    if shutil.which("rsvg-convert"):
                        png = svg + ".png"
                        subprocess.run(["rsvg-convert", "-o", png, svg], check=True, timeout=120)
                        with open(png, "rb") as f:
                            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


class Overview(unittest.TestCase):
    """--overview: a day at a glance, every text inside the picture."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="brisel-inspect-")
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "roof_20170505.spe")
        self.svg = os.path.join(self.dir.name, "day.svg")

    def overview(self, entries, *options):
        write_daily(self.path, entries)
        status, out, err = inspect("--overview", *options, self.path, "-o", self.svg)
        self.assertEqual((status, out, err), (0, b"", b""))
        root = ET.parse(self.svg).getroot()
        self.assertEqual(texts_outside(root), [])
        if shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", "-o", self.svg + ".png", self.svg], check=True,
                           timeout=120)
        return root

    def scan(self, count, scale):
        """A scanning day: elevations 2, 4, 8, 15, 30, 90 over and over, means of `scale`."""
        elevations = [2, 4, 8, 15, 30, 90]
        return [(record_bytes(1 if k % 7 else 4, 6 + k // 10, (k % 10) * 5,
                              float(elevations[k % 6]), 180.0, b"S%03d.STD" % k),
                 [scale(k)] * PIXELS) for k in range(count)]

    def marks(self, root, group):
        """The classes of the marks in the group of that class."""
        return [m.get("class") for g in root.iter(SVG + "g") if g.get("class") == group
                for m in g if (m.get("class") or "").startswith("mark ")]

    def test_means_coloured_by_type_and_the_elevation_of_every_entry(self):
        root = self.overview(self.scan(60, lambda k: 100.0 + k))
        # One mark per entry above, by type; below, the elevations of the spectra only.
        means = self.marks(root, "means")
        self.assertEqual(len(means), 60)
        self.assertEqual(sorted(set(means)), ["mark dark", "mark spectrum"])
        self.assertEqual(means.count("mark dark"), 9)
        self.assertEqual(self.marks(root, "viewing"), ["mark spectrum"] * 51)
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        self.assertIn("2017-05-05, 60 entries", texts)
        self.assertIn("spectrum mean (counts)", texts)
        self.assertIn("hour of the day, UTC (h)", texts)
        self.assertNotIn("solar zenith angle (\u00b0)", texts)
        time = [t.text for g in root.iter(SVG + "g") if g.get("class") == "time-axis" for t in g]
        self.assertEqual(time[:13], [str(h) for h in range(0, 25, 2)])

    def test_a_logarithmic_axis_when_the_means_span_decades(self):
        root = self.overview(self.scan(30, lambda k: 10.0 ** (k % 5)))
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        self.assertIn("spectrum mean (counts, log)", texts)
        for label in ("1", "10", "100", "1000", "10000"):
            self.assertIn(label, texts)

    def test_the_solar_zenith_angle_on_a_second_axis(self):
        root = self.overview(self.scan(60, lambda k: 100.0), "--sza", "east")
        texts = ["".join(t.itertext()) for t in root.iter(SVG + "text")]
        self.assertIn("solar zenith angle (\u00b0)", texts)
        self.assertIn("hour of the day, local mean solar time at 0.00\u00b0 E (h)", texts)
        sun = [p for p in root.iter(SVG + "path") if p.get("class") == "sun"]
        self.assertEqual(len(sun), 1)
        self.assertEqual(sun[0].get("d").count("L"), 59)
        self.assertEqual(len([line for line in root.iter(SVG + "line")
                              if line.get("class") == "horizon"]), 1)

    def test_positions_that_are_not_finite_are_missing_values(self):
        nan, inf = float("nan"), float("inf")
        positions = [(nan, 45.0), (10.0, nan), (inf, -inf), (10.0, 45.0)]
        entries = [(record_bytes(1, 8 + k, 0, 15.0, 180.0, b"S%03d.STD" % k, longitude=lon,
                                 latitude=lat), [100.0] * PIXELS)
                   for k, (lon, lat) in enumerate(positions)]
        for sense in ("east", "west"):
            with self.subTest(sense):
                self.overview(entries, "--sza", sense)
                with open(self.svg, encoding="utf-8") as f:
                    self.assertNotRegex(f.read().lower(), "nan|inf")


class SiteLinks(html.parser.HTMLParser):
    """What a page of a quicklook site refers to: links, pictures with their alt texts, the
    calendar's days, and anything that would need a script or a resource from outside."""

    def __init__(self):
        super().__init__()
        self.links, self.pictures, self.days, self.foreign = [], [], [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a":
            self.links.append(attrs.get("href"))
        elif tag == "img":
            self.pictures.append((attrs.get("src"), attrs.get("alt")))
        elif tag == "td" and "day" in (attrs.get("class") or "").split():
            self.days.append(attrs.get("class"))
        if tag in ("script", "iframe", "object", "embed") or (
                tag == "link" and attrs.get("rel") == "stylesheet"):
            self.foreign.append(tag)
        for name, value in attrs.items():
            if name.startswith("on") or (value and ("://" in value or value.startswith("/"))):
                self.foreign.append("%s %s=%s" % (tag, name, value))


def site_files(directory):
    """(inode, modification time) of every file of a site's directory, by name."""
    return {name: (os.stat(os.path.join(directory, name)).st_ino,
                   os.stat(os.path.join(directory, name)).st_mtime_ns)
            for name in os.listdir(directory)}


class Quicklook(TreeTest):
    """--quicklook DIR: a site of static pages, made again only for the days that changed,
    never written over data."""

    def setUp(self):
        super().setUp()
        self.site = os.path.join(self.tree.root, "site")

    def quicklook(self, *arguments, status=None):
        code, out, err = inspect("--quicklook", self.site, *arguments)
        if status is not None:
            self.assertEqual(code, status, err)
        return code, out.decode(), err.decode()

    def page(self, name):
        with open(os.path.join(self.site, name), encoding="utf-8") as f:
            text = f.read()
        links = SiteLinks()
        links.feed(text)
        return text, links

    def test_a_site_of_static_pages_whose_links_and_pictures_resolve(self):
        before = {p: os.stat(p).st_mtime_ns for p in (self.tree.daily(5), self.tree.daily(6))}
        code, out, err = self.quicklook("--sza", "east", self.tree.output)
        # Day 6 holds no dark and no offset: every entry of it is flagged.
        self.assertEqual((code, out), (1, "%s: 2 days on the site, 2 pages made, 0 unchanged\n"
                                       % self.site), err)
        self.assertEqual(err, "")
        self.assertEqual(sorted(os.listdir(self.site)), sorted([
            "index.html", "quicklook-manifest.txt", "2017-05-05.html", "2017-05-06.html",
            "2017-05-05-overview.svg", "2017-05-06-overview.svg", "2017-05-05-spectra.svg",
            "2017-05-06-spectra.svg"]))
        text, index = self.page("index.html")
        self.assertEqual(index.days, ["day q4", "day q4"], "no offset on day 5, no dark on 6")
        self.assertIn("2017-05-05.html", index.links)
        self.assertIn("2017-05-06.html", index.links)
        for name in ("index.html", "2017-05-05.html", "2017-05-06.html"):
            text, links = self.page(name)
            with self.subTest(page=name):
                self.assertTrue(text.startswith("<!DOCTYPE html>"))
                self.assertEqual(links.foreign, [], "static, nothing from outside")
                for target in links.links + [src for src, _ in links.pictures]:
                    self.assertTrue(os.path.isfile(os.path.join(self.site, target)), target)
                for src, alt in links.pictures:
                    self.assertTrue(alt and len(alt) > 20, src)
                    ET.parse(os.path.join(self.site, src))
        _, day5 = self.page("2017-05-05.html")
        _, day6 = self.page("2017-05-06.html")
        self.assertIn("2017-05-06.html", day5.links)
        self.assertNotIn("2017-05-04.html", day5.links)
        self.assertIn("2017-05-05.html", day6.links)
        text, _ = self.page("2017-05-06.html")
        self.assertIn("no_dark 2", text)
        self.assertIn(">lamp</td>", text)
        self.assertEqual(
            before, {p: os.stat(p).st_mtime_ns for p in (self.tree.daily(5), self.tree.daily(6))})

    def test_a_second_run_makes_again_only_what_changed(self):
        self.quicklook("--sza", "east", self.tree.output, status=1)
        first = site_files(self.site)
        code, out, err = self.quicklook("--sza", "east", self.tree.output, status=1)
        self.assertEqual(out, "%s: 2 days on the site, 0 pages made, 2 unchanged\n" % self.site)
        self.assertEqual(site_files(self.site), first, "nothing written at all")
        # A measurement more on day 5: its page, and day 6's (whose day before changed).
        self.tree.add_input("more", [Measurement("dark", b"S9.STD", start="18:00:00",
                                                 end="18:00:10")])
        self.tree.convert(os.path.join(self.tree.input, "more"))
        self.quicklook("--sza", "east", self.tree.output, status=1)
        second = site_files(self.site)
        changed = sorted(n for n in second if second[n] != first[n])
        self.assertEqual(changed, sorted([
            "2017-05-05.html", "2017-05-05-overview.svg", "2017-05-05-spectra.svg",
            "2017-05-06.html", "2017-05-06-overview.svg", "2017-05-06-spectra.svg",
            "index.html", "quicklook-manifest.txt"]))
        # A new day: its page, and the day before's (its link to the next day).
        self.tree.add_input("day7", [Measurement("spectrum", b"S7.STD", day=7)])
        self.tree.convert(os.path.join(self.tree.input, "day7"))
        code, out, _ = self.quicklook("--sza", "east", self.tree.output)
        self.assertEqual(out, "%s: 3 days on the site, 2 pages made, 1 unchanged\n" % self.site)
        third = site_files(self.site)
        self.assertEqual(third["2017-05-05.html"], second["2017-05-05.html"])
        self.assertNotEqual(third["2017-05-06.html"], second["2017-05-06.html"])
        # Other options make every page again; a day not given stays on the site.
        code, out, _ = self.quicklook(self.tree.daily(5), self.tree.daily(6))
        self.assertEqual(out, "%s: 3 days on the site, 2 pages made, 0 unchanged\n" % self.site)
        _, index = self.page("index.html")
        self.assertEqual(len(index.days), 3)

    def test_the_site_is_never_written_over_data(self):
        daily = self.tree.daily(5)
        with open(daily, "rb") as f:
            data = f.read()
        cases = [  # what is in the way, the words on standard error
            ("the site is a file", lambda: shutil.copy(daily, self.site),
             "the quicklook site's directory is not a directory"),
            ("a daily file where a page goes", lambda: (os.mkdir(self.site), shutil.copy(
                daily, os.path.join(self.site, "2017-05-05.html"))),
             "the output is a daily file; nothing written over it"),
            ("another program's file where the manifest goes", lambda: (os.mkdir(self.site),
             open(os.path.join(self.site, "quicklook-manifest.txt"), "w").write("notes\n")),
             "not the manifest of a quicklook site"),
            ("a picture's name taken by notes", lambda: (os.mkdir(self.site), open(
                os.path.join(self.site, "2017-05-05-overview.svg"), "w").write("notes\n")),
             "the output exists and is not an SVG file; nothing written over it"),
        ]
        for name, block, words in cases:
            with self.subTest(name):
                shutil.rmtree(self.site, ignore_errors=True)
                if os.path.isfile(self.site):
                    os.remove(self.site)
                block()
                kept = {n: open(os.path.join(self.site, n), "rb").read()
                        for n in os.listdir(self.site)} if os.path.isdir(self.site) else None
                code, out, err = self.quicklook(self.tree.output)
                self.assertEqual((code, out), (2, ""), err)
                self.assertIn(words, err)
                with open(daily, "rb") as f:
                    self.assertEqual(f.read(), data)
                if kept is not None and "manifest" in name:
                    self.assertEqual({n: open(os.path.join(self.site, n), "rb").read()
                                      for n in os.listdir(self.site)}, kept, "nothing written")
        shutil.rmtree(self.site, ignore_errors=True)
        os.remove(self.site) if os.path.isfile(self.site) else None
        code, _, err = inspect("--quicklook", os.path.join(self.tree.root, "no", "site"),
                               self.tree.output)
        self.assertEqual(code, 2)
        self.assertIn(b"cannot make the quicklook site's directory: No such file or directory",
                      err)

    def test_a_site_inside_the_tree_names_and_odd_files(self):
        inside = os.path.join(self.tree.output, "site")
        metadata = os.path.join(self.tree.root, "station.txt")
        with open(metadata, "w") as f:
            f.write("station_name=<b>Roof & co</b>\n")
        undated = os.path.join(self.tree.root, "undated.spe")
        shutil.copy(self.tree.daily(5), undated)
        again = os.path.join(self.tree.root, "copy", "2017")
        os.makedirs(again)
        shutil.copy(self.tree.daily(6), again)
        broken = os.path.join(self.tree.root, "broken", "roof_20170508.spe")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "wb") as f:
            f.write(struct.pack("<ii", 0, 0))
        code, out, err = inspect("--quicklook", inside, "--metadata", metadata, self.tree.output,
                                 undated, os.path.join(self.tree.root, "copy"), broken)
        self.assertEqual(code, 1, err)
        told = err.decode().splitlines()
        self.assertEqual(len(told), 3, told)
        self.assertIn("undated.spe: its name holds no date", told[0])
        self.assertIn("a second daily file of 2017-05-06 beside", told[1])
        self.assertIn("roof_20170508.spe: not a daily file (pixel count 0)", told[2])
        self.assertNotIn(inside, err.decode(), "the site's own files are no inputs")
        with open(os.path.join(inside, "index.html"), encoding="utf-8") as f:
            index = f.read()
        self.assertIn("&lt;b&gt;Roof &amp; co&lt;/b&gt;", index)
        self.assertNotIn("<b>Roof", index)
        with open(os.path.join(inside, "2017-05-08.html"), encoding="utf-8") as f:
            self.assertIn("could not be read: not a daily file (pixel count 0)", f.read())
        # Run again over the same tree, the site inside it: nothing of the site is read.
        code, out, err = inspect("--quicklook", inside, self.tree.output)
        self.assertEqual(err, b"")


class Usage(unittest.TestCase):
    def test_usage_errors(self):
        cases = [
            ("no arguments", [], "no daily file or directory given"),
            ("unknown option", ["--bogus", "x"], "unknown option --bogus"),
            ("two modes", ["--csv", "--json", "x"], "--json: one mode only"),
            ("plot without -o", ["--plot", "0", "f"], "--plot needs -o OUT.svg"),
            ("plot of two files", ["--plot", "0", "f", "g", "-o", "p.svg"], "exactly one"),
            ("-o without plot", ["-o", "p.svg", "f"], "-o goes with --plot and --overview only"),
            ("overview without -o", ["--overview", "f"], "--overview needs -o OUT.svg"),
            ("--sza where no angle is shown", ["--check", "--sza=east", "f"],
             "--sza goes with the listing"),
            ("netcdf without its file", ["--netcdf"], "--netcdf needs a value"),
            ("spectrum without K", ["--spectrum"], "--spectrum needs a value"),
            ("K not a number", ["--spectrum", "x", "f"], "not 'x'"),
            ("negative K", ["--spectrum", "-1", "f"], "not '-1'"),
            ("empty K in a list", ["--plot", "1,,2", "f", "-o", "p.svg"], "not '1,,2'"),
            ("K too large", ["--spectrum", "99999999999999999999", "f"], "an entry number"),
        ]
        for fault, arguments, message in cases:
            with self.subTest(fault):
                status, out, err = inspect(*arguments)
                self.assertEqual((status, out), (2, b""))
                text = err.decode()
                self.assertTrue(text.startswith("Brisel_Inspect: "), text)
                self.assertIn(message, text)
                self.assertIn("Usage: Brisel_Inspect", text)
                self.assertTrue(text.endswith("Try 'Brisel_Inspect --help' for more.\n"), text)

    def test_help_and_version(self):
        status, out, err = inspect("--help")
        self.assertEqual((status, err), (0, b""))
        text = out.decode()
        self.assertTrue(text.startswith("Usage: Brisel_Inspect"))
        for option in ("--csv", "--json", "--check", "--spectrum", "--plot", "-o", "--repair",
                       "--overview", "--netcdf", "--sza", "--duplicates", "--remove-duplicates",
                       "--force", ".bak", "--help", "--version", "Exit status"):
            self.assertIn(option, text)
        self.assertEqual(inspect("--version"),
                         (0, ("Brisel_Inspect %s\n" % ARGS.version).encode(), b""))

    def test_options_take_their_values_either_way_and_abbreviations(self):
        tree = Tree({"20170505": DAY5})
        self.addCleanup(tree.cleanup)
        path = tree.daily(5)
        expected = inspect("--spectrum", "1", path)
        self.assertEqual(expected[0], 0)
        for arguments in (["--spectrum=1", path], ["--spe", "1", path], ["--spe=1", path],
                          [path, "--spectrum", "1"]):
            with self.subTest(arguments):
                self.assertEqual(inspect(*arguments), expected)
        status, out, err = inspect("--re", path)
        self.assertEqual((status, out), (2, b""))
        self.assertIn(b"ambiguous option --re (--repair, --remove-duplicates)", err)

    def test_double_dash_ends_the_options(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "-x.spe"), "wb") as f:
                f.write(struct.pack("<ii", 0, PIXELS))
            done = subprocess.run([ARGS.inspect, "--check", "--", "-x.spe"], cwd=d,
                                  capture_output=True, timeout=120)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))


class BinaryListing(unittest.TestCase):
    """Daily files of a real detector size, converted from MFC binary files of make_mfc."""

    def test_statistics_of_2048_pixel_spectra(self):
        with tempfile.TemporaryDirectory(prefix="brisel-inspect-") as root:
            subprocess.run([ARGS.make_mfc, os.path.join(root, "in"), "--days", "1", "--per-day",
                            "3", "--pixels", "2048"], check=True, timeout=120)
            config = os.path.join(root, "bin.cfg")
            with open(config, "w") as f:
                f.write("detector size=2048\noutput prefix=obs\noutput extension=spe\n"
                        "dark=dark\noffset=offset\n")
            os.makedirs(os.path.join(root, "out"))
            subprocess.run([ARGS.converter, config, os.path.join(root, "in"),
                            os.path.join(root, "out")], check=True, capture_output=True,
                           timeout=120)
            files = json_of(os.path.join(root, "out"))
            self.assertEqual(len(files), 1)
            f = files[0]
            self.assertEqual((f["pixelCount"], f["recordCount"], f["state"]),
                             (2048, 3, "consistent"))
            with open(f["file"], "rb") as daily:
                data = daily.read()
            entry_bytes = 1264 + 4 * 2048
            for k, entry in enumerate(f["entries"]):
                start = 8 + k * entry_bytes + 1264
                values = struct.unpack("<2048f", data[start:start + 4 * 2048])
                self.assertEqual(f32(entry["minimum"]), min(values))
                self.assertEqual(f32(entry["maximum"]), max(values))
                total = 0.0
                for v in values:
                    total += v
                self.assertEqual(f32(entry["mean"]), f32(total / 2048))


def netcdf_modules():
    """netCDF4 and xarray (Debian's python3-netcdf4 and python3-xarray), or None when missing."""
    try:
        import netCDF4
        import xarray
    except ImportError:
        return None
    return netCDF4, xarray


def octave_reads_netcdf():
    """True when octave-cli runs and has its netcdf package (Debian's octave-netcdf)."""
    if shutil.which("octave-cli") is None:
        return False
    done = subprocess.run(["octave-cli", "--quiet", "--eval", "pkg load netcdf"],
                          capture_output=True, timeout=300)
    return done.returncode == 0


def records_in_daily_file(path, pixels=PIXELS):
    """Every complete entry's record fields, read straight from the bytes (src/record/record.h)."""
    with open(path, "rb") as f:
        data = f.read()
    records = []
    size = 1264 + 4 * pixels
    for offset in range(8, len(data) - size + 1, size):
        r = data[offset:offset + 1264]

        def text(start, size):
            return r[start:start + size].split(b"\0", 1)[0].decode("utf-8")
        year, day, month = struct.unpack("<hbb", r[4:8])
        start = (r[9], r[8], r[11])
        end = (r[13], r[12], r[15])
        records.append({
            "type": struct.unpack("<i", r[0:4])[0], "date": (year, month, day),
            "start": start, "end": end, "info1": text(16, 64), "info2": text(80, 64),
            "scans": struct.unpack("<i", r[144:148])[0],
            "exposure": struct.unpack("<f", r[148:152])[0],
            "total": struct.unpack("<f", r[152:156])[0], "site": text(156, 64),
            "longitude": struct.unpack("<f", r[220:224])[0],
            "latitude": struct.unpack("<f", r[224:228])[0],
            "azimuth": struct.unpack("<f", r[228:232])[0],
            "elevation": struct.unpack("<f", r[232:236])[0], "file": text(236, 1024),
            "temperature": struct.unpack("<f", r[1260:1264])[0]})
    return records


def utc_seconds(date, clock, offset=0):
    """Seconds since 1970 of a record's date and clock time, the clock `offset` s ahead of UTC."""
    year, month, day = date
    hour, minute, second = clock
    days = (datetime.date(year, month, day) - datetime.date(1970, 1, 1)).days
    return days * 86400 + hour * 3600 + minute * 60 + second - offset


def expected_rows(paths, offset=0):
    """Every entry of the daily files `paths` as the export orders them: by UTC start, ties in
    file and entry order; each (path, index, record, start, end, spectrum bytes)."""
    rows = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        pixels = struct.unpack("<i", data[4:8])[0]
        size = 1264 + 4 * pixels
        for k, r in enumerate(records_in_daily_file(path, pixels)):
            start = utc_seconds(r["date"], r["start"], offset)
            end = utc_seconds(r["date"], r["end"], offset)
            if end < start:
                end += 86400
            spectrum = data[8 + k * size + 1264:8 + (k + 1) * size]
            rows.append((path, k, r, start, end, spectrum))
    return sorted(rows, key=lambda row: row[3])


# The CF standard names the export uses, from the CF standard name table.
CF_STANDARD_NAMES = {"time", "latitude", "longitude", "altitude", "zenith_angle",
                     "solar_zenith_angle", "solar_azimuth_angle", "radiation_wavelength",
                     "quality_flag"}

# The global attributes every export has, whatever its options.
ALWAYS_WRITTEN = ["Conventions", "title", "summary", "source", "product_version",
                  "processing_level", "standard_name_vocabulary", "date_created", "history",
                  "record_clock_utc_offset", "time_coverage_start", "time_coverage_end",
                  "time_coverage_duration", "geospatial_lat_min", "geospatial_lat_max",
                  "geospatial_lat_units", "geospatial_lon_min", "geospatial_lon_max",
                  "geospatial_lon_units", "provenance"]

# The keys of examples/station-metadata.txt that become global attributes of the same name.
METADATA_TEXTS = ["title", "summary", "keywords", "institution", "creator_name", "creator_email",
                  "creator_url", "project", "license", "references", "acknowledgement",
                  "naming_authority", "id", "platform", "instrument", "instrument_number",
                  "comment", "keywords_vocabulary", "publisher_name", "publisher_email",
                  "publisher_url"]


def metadata_file_values(path):
    """key -> value of a metadata file, read as its documentation says."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            key, value = line.split("=", 1)
            values[key.strip().lower()] = value.strip()
    return values


def iso_duration(seconds):
    days, rest = divmod(seconds, 86400)
    hours, rest = divmod(rest, 3600)
    minutes, rest = divmod(rest, 60)
    text = "P" + ("%dD" % days if days else "")
    time = "".join("%d%s" % (v, u) for v, u in ((hours, "H"), (minutes, "M"), (rest, "S")) if v)
    return text + ("T" + time if time else "") if days or time else "PT0S"


# The local noon of 5 May 2017 at the site of the measurements above, 45.25 N, 10.5 E.
NOON = Measurement("spectrum", b"N.STD", start="11:14:30", end="11:15:30")


class NetcdfTree(unittest.TestCase):
    """A converted tree of two days and a measurement at the local noon of their site, and the
    export's path."""

    def setUp(self):
        self.tree = Tree({"20170505": DAY5, "20170506": DAY6, "sun": [NOON]})
        self.addCleanup(self.tree.cleanup)
        self.nc = os.path.join(self.tree.root, "day.nc")
        self.files = [self.tree.daily(5), self.tree.daily(6)]

    def export(self, *arguments, status=0, output=None):
        code, out, err = inspect("--netcdf", output or self.nc, *arguments)
        self.assertEqual((code, out), (status, b""), err)
        if status == 0:
            self.assertEqual(err, b"")
        return err.decode()


class Netcdf(NetcdfTree):
    """--netcdf read back with netCDF4 and xarray, against the daily files' bytes themselves."""

    def test_every_variable_equals_the_entries_bit_for_bit_in_time_order(self):
        netCDF4, _ = netcdf_modules()
        self.export(self.tree.output)
        rows = expected_rows(self.files)
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(ds.data_model, "NETCDF4")
            self.assertEqual(len(ds.dimensions["time"]), len(rows))
            self.assertEqual(len(ds.dimensions["pixel"]), PIXELS)
            self.assertEqual(len(ds.dimensions["nv"]), 2)
            self.assertEqual(ds["spectrum"].chunking(), [1, PIXELS])
            self.assertTrue(ds["spectrum"].filters()["zlib"])
            for name, variable in ds.variables.items():
                self.assertNotEqual(variable.dtype, str, "no NC_STRING: " + name)
                if variable.dtype == "S1":
                    self.assertEqual(variable.dimensions[-1], name + "_strlen")
                    self.assertEqual(variable._Encoding, "utf-8")
                    self.assertFalse(hasattr(variable, "units"), name)
            self.assertEqual(list(ds["pixel"][:]), list(range(PIXELS)))
            self.assertFalse(hasattr(ds["temperature"], "units"))
            ds.set_auto_mask(False)
            for row, (path, k, r, start, end, spectrum) in enumerate(rows):
                with self.subTest(row=row):
                    self.assertEqual(ds["spectrum"][row, :].astype("<f4").tobytes(), spectrum)
                    self.assertEqual(ds["source_file"][row], path)
                    self.assertEqual(int(ds["entry_index"][row]), k)
                    self.assertEqual(float(ds["time"][row]), start)
                    self.assertEqual(list(ds["time_bnds"][row, :]), [start, end])
                    self.assertEqual(float(ds["measurement_duration"][row]), end - start)
                    self.assertEqual(int(ds["measurement_type"][row]), r["type"])
                    self.assertEqual(int(ds["scans"][row]), r["scans"])
                    for variable, key in (("exposure_time", "exposure"), ("total_time", "total"),
                                          ("viewing_elevation_angle", "elevation"),
                                          ("viewing_azimuth_angle", "azimuth"),
                                          ("temperature", "temperature"),
                                          ("site_latitude", "latitude"),
                                          ("site_longitude", "longitude")):
                        self.assertEqual(float(ds[variable][row]), r[key], variable)
                    self.assertEqual(float(ds["viewing_zenith_angle"][row]),
                                     f32(90.0 - r["elevation"]))
                    for variable, key in (("site", "site"), ("info_text_1", "info1"),
                                          ("info_text_2", "info2"), ("file_name", "file")):
                        self.assertEqual(ds[variable][row], r[key], variable)
        starts = [row[3] for row in rows]
        self.assertEqual(starts, sorted(starts))
        self.assertNotEqual([(row[0], row[1]) for row in rows],
                            [(p, k) for p in self.files for k in range(len(
                                records_in_daily_file(p)))], "the fixture is out of time order")

    def test_xarray_selects_by_time_and_plots_against_it(self):
        _, xarray = netcdf_modules()
        import numpy
        import matplotlib
        matplotlib.use("Agg")
        # Start times all different: a nearest-time selection needs a time index without ties.
        self.tree = Tree({"20170505": DAY5, "20170506": [
            Measurement("lamp", b"S3.STD", day=6, start="09:00:00", end="09:00:20"),
            Measurement("80 120 85", b"S4.STD", day=6, kind="zenith", elevation="90",
                        azimuth="120")], "sun": [NOON]})
        self.addCleanup(self.tree.cleanup)
        self.files = [self.tree.daily(5), self.tree.daily(6)]
        self.export("--sza", "east", self.tree.output)
        rows = expected_rows(self.files)
        self.assertEqual(len({row[3] for row in rows}), len(rows))
        with xarray.open_dataset(self.nc) as ds:
            self.assertEqual(set(ds.dims) - set(ds.coords), {"nv"}, "every axis a coordinate")
            self.assertEqual(list(ds.indexes), ["time", "pixel"])
            self.assertTrue(ds.indexes["time"].is_monotonic_increasing)
            self.assertEqual(ds["time"].dtype, numpy.dtype("datetime64[ns]"))
            expected = [numpy.datetime64(row[3], "s") for row in rows]
            self.assertEqual(list(ds["time"].values.astype("datetime64[s]")), expected,
                             "times decoded as UTC")
            self.assertEqual(ds["site"].dtype, object)
            self.assertEqual(ds["site"].values[0], rows[0][2]["site"])
            morning = ds.sel(time=slice("2017-05-05T09:00", "2017-05-05T12:00"))
            self.assertEqual([str(n) for n in morning["file_name"].values],
                             [row[2]["file"] for row in rows
                              if utc_seconds((2017, 5, 5), (9, 0, 0)) <= row[3]
                              <= utc_seconds((2017, 5, 5), (12, 0, 0))])
            self.assertGreater(len(morning["time"]), 1)
            near = ds.spectrum.sel(time="2017-05-05T10:59", method="nearest")
            self.assertEqual(near.values.astype("<f4").tobytes(),
                             min(rows, key=lambda row: abs(
                                 row[3] - utc_seconds((2017, 5, 5), (10, 59, 0))))[5])
            line = ds.solar_zenith_angle.plot()[0]
            self.assertEqual(list(line.get_xdata()), list(ds["time"].values))
            self.assertEqual(list(line.get_ydata()), list(ds["solar_zenith_angle"].values))
            self.assertEqual(ds["solar_zenith_angle"].attrs["units"], "degree")

    def test_the_utc_offset_moves_every_time_and_the_solar_angles(self):
        netCDF4, _ = netcdf_modules()
        self.export("--sza", "east", "--utc-offset", "+02:00", self.tree.output)
        rows = expected_rows(self.files, offset=7200)
        csv_rows = {r["fileName"]: r for r in csv.DictReader(io.StringIO(inspect(
            "--csv", "--sza", "east", "--utc-offset", "+02:00", self.tree.output)[1].decode(),
            newline=""))}
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(ds.record_clock_utc_offset, "+02:00")
            self.assertIn("taken as UTC+02:00 and converted to UTC", ds["time"].comment)
            ds.set_auto_mask(False)
            self.assertEqual(list(ds["time"][:]), [float(row[3]) for row in rows])
            self.assertEqual(ds.time_coverage_start,
                             datetime.datetime.utcfromtimestamp(rows[0][3]).isoformat() + "Z")
            for k, name in enumerate(ds["file_name"][:]):
                self.assertEqual(f32(float(ds["solar_zenith_angle"][k])),
                                 f32(float(csv_rows[name]["solarZenithAngle"])))
                self.assertEqual(
                    datetime.datetime.fromisoformat(csv_rows[name]["start"]).timestamp(),
                    rows[k][3])
            # The noon measurement (28.9 degrees from the zenith), read two hours earlier, is no
            # longer at noon.
            noon = list(ds["file_name"][:]).index("N.STD")
            self.assertGreater(float(ds["solar_zenith_angle"][noon]), 35)

    def test_selection_by_type_and_time(self):
        netCDF4, _ = netcdf_modules()
        self.export("--type", "dark", "--type=offset,lamp", "--from", "2017-05-05T09:00",
                    "--to", "2017-05-06T12:00Z", self.tree.output)
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(list(ds["file_name"][:]), ["S2.STD", "S3.STD"])
        status, _, err = inspect("--netcdf", self.nc, "--type", "zenith", "--to", "2017-05-05",
                                 self.tree.output)
        self.assertEqual(status, 1)
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: no entry to export in the daily "
                                       "files given; nothing written\n" % self.nc)

    def test_damaged_inputs_are_exported_with_a_word(self):
        netCDF4, _ = netcdf_modules()
        with open(self.tree.daily(5), "rb") as f:
            data = f.read()
        entry = 1264 + 4 * PIXELS
        damaged = os.path.join(self.tree.root, "damaged.spe")
        with open(damaged, "wb") as f:
            f.write(struct.pack("<ii", 3, PIXELS) + data[8:8 + entry] + b"x" * 500)
        overcounted = os.path.join(self.tree.root, "overcounted.spe")
        with open(overcounted, "wb") as f:
            f.write(struct.pack("<ii", 2 ** 31 - 1, PIXELS) + data[8:8 + entry])
        uncounted = os.path.join(self.tree.root, "uncounted.spe")
        with open(uncounted, "wb") as f:
            f.write(struct.pack("<ii", 1, PIXELS) + data[8:])
        beyond = (len(data) - 8) // entry - 1
        err = self.export(damaged, overcounted, uncounted, status=1)
        self.assertEqual(err, (
            "Brisel_Inspect: %s: damaged: the header counts 3 entries, the file holds 1 complete "
            "one and 500 bytes more; 1 entry taken: the counted entries it holds whole\n"
            "Brisel_Inspect: %s: damaged: the header counts 2147483647 entries, the file holds 1 "
            "complete one; 1 entry taken: the counted entries it holds whole\n"
            "Brisel_Inspect: %s: tail of %d bytes beyond the counted entries, holding %d complete "
            "entries; 1 entry taken: the counted entries it holds whole\n")
            % (damaged, overcounted, uncounted, beyond * entry, beyond))
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(sorted(ds["source_file"][:]),
                             sorted([damaged, overcounted, uncounted]))

    def test_positions_that_are_not_finite_are_missing(self):
        netCDF4, _ = netcdf_modules()
        path = os.path.join(self.tree.root, "positions.spe")
        nan = float("nan")
        write_daily(path, [(record_bytes(1, 10, 0, 30.0, 180.0, b"A", longitude=nan,
                                         latitude=50.0), [1.0] * PIXELS),
                           (record_bytes(1, 11, 0, float("inf"), 180.0, b"B",
                                         longitude=10.0, latitude=float("-inf")), [2.0] * PIXELS),
                           (record_bytes(1, 12, 0, 30.0, 180.0, b"C"), [3.0] * PIXELS)])
        self.export("--sza", "east", path)
        with netCDF4.Dataset(self.nc) as ds:
            self.assertTrue(math.isnan(ds["site_longitude"][:].filled(nan)[0]))
            zenith = ds["solar_zenith_angle"][:]
            self.assertEqual(list(zenith.mask), [True, True, False])
            self.assertEqual(list(ds["viewing_zenith_angle"][:].mask), [False, True, False])
            self.assertTrue(math.isnan(ds["site_latitude"]._FillValue))
            self.assertEqual(ds.geospatial_lat_max, 50.0)
        svg = os.path.join(self.tree.root, "positions.svg")
        status, out, err = inspect("--overview", "--sza", "east", path, "-o", svg)
        self.assertEqual((status, out, err), (0, b"", b""))
        with open(svg, "rb") as f:
            text = f.read()
        self.assertNotIn(b"nan", text.lower())
        ET.fromstring(text)

    def test_files_of_different_pixel_counts_are_refused(self):
        other = os.path.join(self.tree.root, "other.spe")
        with open(other, "wb") as f:
            f.write(struct.pack("<ii", 0, PIXELS + 1))
        status, out, err = inspect("--netcdf", self.nc, self.tree.daily(5), other,
                                   self.tree.daily(6))
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: pixel count %d, not the %d of %s; "
                                       "files of different pixel counts cannot go into one "
                                       "export\n" % (other, PIXELS + 1, PIXELS,
                                                     self.tree.daily(5)))
        self.assertFalse(os.path.exists(self.nc))
        status, _, err = inspect("--netcdf", os.path.join(self.tree.root, "no", "x.nc"),
                                 self.tree.daily(5))
        self.assertEqual(status, 2)
        self.assertEqual(err.decode(), "Brisel_Inspect: cannot write %s: No such file or "
                                       "directory\n" % os.path.join(self.tree.root, "no", "x.nc"))


class NetcdfArchive(NetcdfTree):
    """The export as an archive takes it: metadata, every promised attribute, units that
    udunits2 reads, CF standard names, the wavelength axis, and the layout document."""

    def metadata(self):
        return os.path.join(ARGS.source, "examples",
                            "station-metadata.txt")

    def test_every_attribute_promised_without_any_file(self):
        netCDF4, _ = netcdf_modules()
        before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        self.export(self.tree.output)
        after = datetime.datetime.now(datetime.timezone.utc)
        rows = expected_rows(self.files)
        with netCDF4.Dataset(self.nc) as ds:
            for name in ALWAYS_WRITTEN:
                self.assertIn(name, ds.ncattrs())
            self.assertEqual(ds.Conventions, "CF-1.8, ACDD-1.3")
            created = datetime.datetime.strptime(ds.date_created, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc)
            self.assertTrue(before <= created <= after, ds.date_created)
            self.assertEqual(ds.history, "%s: %s --netcdf %s %s" % (
                ds.date_created, ARGS.inspect, self.nc, self.tree.output))
            self.assertEqual(ds.product_version, ARGS.version)
            self.assertEqual(ds.processing_level, "raw detector counts, uncalibrated")
            self.assertEqual(ds.time_coverage_start,
                             datetime.datetime.utcfromtimestamp(rows[0][3]).isoformat() + "Z")
            last = max(row[4] for row in rows)
            self.assertEqual(ds.time_coverage_end,
                             datetime.datetime.utcfromtimestamp(last).isoformat() + "Z")
            self.assertEqual(ds.time_coverage_duration, iso_duration(last - rows[0][3]))
            self.assertEqual((ds.geospatial_lat_min, ds.geospatial_lat_max), (45.25, 45.25))
            self.assertEqual((ds.geospatial_lon_min, ds.geospatial_lon_max), (10.5, 10.5))
            provenance = []
            for path in self.files:
                with open(path, "rb") as f:
                    data = f.read()
                provenance.append("%s: %d bytes, SHA-256 %s"
                                  % (path, len(data), hashlib.sha256(data).hexdigest()))
            self.assertEqual(ds.provenance, "\n".join(provenance))
            self.assertNotIn("featureType", ds.ncattrs())
            for name in ("latitude", "longitude", "altitude", "station_name", "wavelength"):
                self.assertNotIn(name, ds.variables)

    def test_the_metadata_file_gives_the_station_and_the_dataset(self):
        netCDF4, xarray = netcdf_modules()
        values = metadata_file_values(self.metadata())
        self.export("--metadata", self.metadata(), self.tree.output)
        with netCDF4.Dataset(self.nc) as ds:
            for key in METADATA_TEXTS:
                self.assertEqual(ds.getncattr(key), values[key], key)
            self.assertEqual(ds.featureType, "timeSeries")
            self.assertEqual(ds.cdm_data_type, "Station")
            for name, units, standard in (("latitude", "degrees_north", "latitude"),
                                          ("longitude", "degrees_east", "longitude"),
                                          ("altitude", "m", "altitude")):
                self.assertEqual(ds[name].dimensions, ())
                self.assertEqual(float(ds[name][...]), float(values[name]))
                self.assertEqual((ds[name].units, ds[name].standard_name), (units, standard))
            self.assertEqual(ds["altitude"].positive, "up")
            self.assertEqual(ds.geospatial_vertical_min, float(values["altitude"]))
            self.assertEqual(ds["station_name"].cf_role, "timeseries_id")
            self.assertEqual(str(ds["station_name"][...]), values["station_name"])
            self.assertEqual(ds["scans"].coordinates, "latitude longitude altitude station_name")
            self.assertFalse(hasattr(ds["time"], "coordinates"))
        with xarray.open_dataset(self.nc) as ds:
            for name in ("latitude", "longitude", "altitude", "station_name"):
                self.assertIn(name, ds.coords)
            self.assertEqual(str(ds["station_name"].values), values["station_name"])
            self.assertEqual(float(ds.spectrum.latitude), float(values["latitude"]))

    def test_metadata_lines_that_do_not_parse_are_warned_about_with_their_line(self):
        netCDF4, _ = netcdf_modules()
        path = os.path.join(self.tree.root, "m.txt")
        with open(path, "w") as f:
            f.write("title=Roof\nlatitud=45\nlatitude=north\nlongitude=10.5\n")
        status, out, err = inspect("--netcdf", self.nc, "--metadata", path, self.tree.output)
        self.assertEqual((status, out), (0, b""))
        self.assertEqual(err.decode(),
                         "Brisel_Inspect: %s:2: unknown key \"latitud\" ignored\n"
                         "Brisel_Inspect: %s:3: \"latitude\" value \"north\" is not a number of "
                         "degrees north from -90 to 90; ignored\n" % (path, path))
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(ds.title, "Roof")
            self.assertNotIn("latitude", ds.variables)
            self.assertIn("longitude", ds.variables)
            self.assertNotIn("featureType", ds.ncattrs())
        missing = os.path.join(self.tree.root, "missing.txt")
        status, _, err = inspect("--netcdf", self.nc, "--metadata", missing, self.tree.output)
        self.assertEqual(status, 2)
        self.assertEqual(err.decode(), "Brisel_Inspect: %s: cannot read this metadata file: No "
                                       "such file or directory\n" % missing)

    def test_every_units_parses_with_udunits2_and_every_standard_name_is_cf(self):
        netCDF4, _ = netcdf_modules()
        if shutil.which("udunits2") is None:
            self.skipTest("udunits2 (Debian's udunits-bin) is missing")
        self.export("--sza", "east", "--metadata", self.metadata(), "--wavelengths",
                    "300,0.5", self.tree.output)
        with netCDF4.Dataset(self.nc) as ds:
            seen = set()
            for name, variable in ds.variables.items():
                if hasattr(variable, "units"):
                    units = variable.units
                    done = subprocess.run(["udunits2", "-H", units, "-W", ""],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=60)
                    self.assertEqual(done.returncode, 0, "%s: units %r: %s"
                                     % (name, units, done.stderr))
                    seen.add(units)
                if hasattr(variable, "standard_name"):
                    self.assertIn(variable.standard_name, CF_STANDARD_NAMES, name)
            self.assertIn("seconds since 1970-01-01 00:00:00 UTC", seen)
            self.assertIn("nm", seen)

    def test_the_wavelength_coordinate(self):
        netCDF4, xarray = netcdf_modules()
        calibration = os.path.join(self.tree.root, "cal.txt")
        with open(calibration, "w") as f:
            f.write("; calibration of the roof spectrometer\n# pixel 0 first\n"
                    "300.25\n300.5\n\n300.75\r\n301\n")
        self.export("--wavelengths", calibration, self.tree.output)
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(list(ds["wavelength"][:]), [300.25, 300.5, 300.75, 301.0])
            self.assertEqual((ds["wavelength"].units, ds["wavelength"].standard_name),
                             ("nm", "radiation_wavelength"))
            self.assertEqual(ds["wavelength"].dimensions, ("pixel",))
            self.assertEqual(ds["spectrum"].coordinates, "wavelength")
        with xarray.open_dataset(self.nc) as ds:
            self.assertEqual(list(ds.spectrum.wavelength.values), [300.25, 300.5, 300.75, 301.0])
        self.export("--wavelengths", "290,0.5,0.125", self.tree.output)
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(list(ds["wavelength"][:]), [290, 290.625, 291.5, 292.625])
        with open(calibration, "a") as f:
            f.write("301.25\n")
        os.remove(self.nc)
        status, out, err = inspect("--netcdf", self.nc, "--wavelengths", calibration,
                                   self.tree.output)
        self.assertEqual((status, out), (2, b""))
        self.assertEqual(err.decode(), "Brisel_Inspect: --wavelengths: %s holds 5 wavelengths; "
                                       "the daily files have 4 pixels\n" % calibration)
        self.assertFalse(os.path.exists(self.nc))

    def test_the_guide_selects_a_time_range_and_plots_the_solar_zenith_angle(self):
        netCDF4, _ = netcdf_modules()
        import matplotlib
        matplotlib.use("Agg")
        with open(os.path.join(ARGS.source, "docs", "inspector.md"), encoding="utf-8") as f:
            guide = f.read()
        blocks = re.findall(
            r"```python\n(import xarray\nday = xarray.open_dataset\(\"day.nc\"\).*?)```",
            guide, re.S)
        self.assertEqual(len(blocks), 1)
        self.assertEqual(len(blocks[0].strip().splitlines()), 3)
        self.export("--sza", "east", self.tree.output)
        names = {"__name__": "guide"}
        cwd = os.getcwd()
        os.chdir(self.tree.root)
        try:
            exec(blocks[0], names)
        finally:
            os.chdir(cwd)
        import matplotlib.pyplot as plt
        line = plt.gca().get_lines()[-1]
        with netCDF4.Dataset(self.nc) as ds:
            times = netCDF4.num2date(ds["time"][:], ds["time"].units)
            morning = (datetime.datetime(2017, 5, 5, 6), datetime.datetime(2017, 5, 5, 12))
            expected = [float(z) for t, z in zip(times, ds["solar_zenith_angle"][:])
                        if morning[0] <= t <= morning[1]]
        self.assertEqual(list(line.get_ydata()), expected)
        self.assertGreater(len(expected), 1)
        plt.close("all")

    def test_the_layout_document_describes_the_export(self):
        netCDF4, _ = netcdf_modules()
        self.export("--sza", "east", "--wavelengths", "300,1", self.tree.output)
        doc = os.path.join(ARGS.source, "docs",
                           "netcdf-layout.md")
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        rows = [line for line in text.splitlines()
                if line.startswith("| `") and line.count("|") == 9]
        documented = {}
        for line in rows:
            cells = [c.strip() for c in line.strip("|").split("|")]
            documented[cells[0].strip("`")] = cells
        with netCDF4.Dataset(self.nc) as ds:
            self.assertEqual(set(documented), set(ds.variables), "every variable documented")
            types = {"float": "float32", "double": "float64", "int": "int32", "char": "|S1"}
            for name, (_, kind, dims, units, long_name, standard, fill, _) in documented.items():
                with self.subTest(variable=name):
                    variable = ds[name]
                    self.assertEqual(variable.dtype.str if kind == "char" else str(variable.dtype),
                                     types[kind])
                    self.assertEqual(", ".join(variable.dimensions), dims)
                    if units == "none":
                        self.assertFalse(hasattr(variable, "units"))
                    elif units != "see below":
                        self.assertEqual('"%s"' % variable.units, units)
                    self.assertEqual('"%s"' % variable.long_name, long_name)
                    self.assertEqual(standard == "none", not hasattr(variable, "standard_name"))
                    if standard != "none":
                        self.assertEqual('"%s"' % variable.standard_name, standard)
                    self.assertEqual(fill == "missing", hasattr(variable, "_FillValue"))
        for name in ALWAYS_WRITTEN:
            self.assertIn("`%s`" % name, text, "documented: " + name)


class NetcdfRefusals(NetcdfTree):
    """No mode that writes a file ever writes over data."""

    def snapshot(self):
        state = {}
        for root, dirs, files in os.walk(self.tree.root):
            for name in files:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    state[path] = f.read()
        return state

    def test_an_output_that_is_an_input_or_data_is_refused_and_nothing_changes(self):
        day = self.tree.daily(5)
        os.symlink(day, os.path.join(self.tree.root, "link.nc"))
        os.link(day, os.path.join(self.tree.root, "hard.nc"))
        os.makedirs(os.path.join(self.tree.root, "dir.nc"))
        with open(os.path.join(self.tree.root, "notes.nc"), "w") as f:
            f.write("not netCDF\n")
        shutil.copy(self.tree.daily(6), os.path.join(self.tree.root, "other.svg"))
        cases = [
            (["--netcdf", os.path.join(self.tree.root, "link.nc"), day],
             "the output is the input %s (the same file); nothing written" % day),
            (["--netcdf", os.path.join(self.tree.root, "hard.nc"), self.tree.output],
             "the output is the input %s (the same file); nothing written" % day),
            (["--netcdf", os.path.join(self.tree.root, "dir.nc"), day],
             "the output is a directory; nothing written"),
            (["--netcdf", os.path.join(self.tree.root, "notes.nc"), day],
             "the output exists and is not a netCDF file; nothing written over it"),
            (["--overview", day, "-o", day], "the output is one of the inputs; nothing written"),
            (["--plot", "0", day, "-o", day], "the output is one of the inputs; nothing written"),
            (["--overview", day, "-o", os.path.join(self.tree.root, "other.svg")],
             "the output is a daily file; nothing written over it"),
            (["--plot", "0", day, "-o", os.path.join(self.tree.root, "notes.nc")],
             "the output exists and is not an SVG file; nothing written over it"),
        ]
        before = self.snapshot()
        for arguments, reason in cases:
            with self.subTest(arguments=arguments):
                status, out, err = inspect(*arguments)
                output = arguments[1] if arguments[0] == "--netcdf" else arguments[-1]
                self.assertEqual((status, out), (2, b""))
                self.assertEqual(err.decode(), "Brisel_Inspect: %s: %s\n" % (output, reason))
                self.assertEqual(self.snapshot(), before, "no file changed, none added")
        # A first name that is no netCDF file is a usage error that says what was taken.
        status, out, err = inspect("--netcdf", self.tree.daily(5), self.tree.daily(6))
        self.assertEqual((status, out), (2, b""))
        self.assertIn(("--netcdf takes the file it writes first, a name ending in .nc: '%s' was "
                       "taken for that file and '%s' for the first daily file"
                       % (self.tree.daily(5), self.tree.daily(6))).encode(), err)
        self.assertEqual(self.snapshot(), before)

    def test_an_output_inside_a_walked_directory_is_left_out_and_replaced(self):
        netCDF4, _ = netcdf_modules()
        inside = os.path.join(self.tree.output, "month.nc")
        self.export(self.tree.output, output=inside)
        self.export(self.tree.output, output=inside)
        with netCDF4.Dataset(inside) as ds:
            self.assertEqual(set(ds["source_file"][:]), set(self.files))
        self.assertEqual([n for n in os.listdir(self.tree.output) if n.startswith(".")], [])

    def test_the_temporaries_of_killed_runs_go_those_in_use_stay(self):
        stale = os.path.join(self.tree.root, ".day.nc.AbCdEf")
        with open(stale, "wb") as f:
            f.write(b"\x89HDF\r\n\x1a\n" + b"half an export")
        live = os.path.join(self.tree.root, ".day.nc.Live01")
        with open(live, "wb") as f:
            f.write(b"an export still being written")
        holder = subprocess.Popen([sys.executable, "-c", (
            "import fcntl, sys\n"
            "f = open(sys.argv[1], 'rb')\n"
            "fcntl.flock(f, fcntl.LOCK_EX)\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n"), live], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"locked\n")
        self.export(self.tree.output)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))
        hidden = sorted(n for n in os.listdir(self.tree.root) if n.startswith("."))
        self.assertEqual(hidden, [".day.nc.Live01"])

    def test_an_export_that_fails_while_written_leaves_the_old_file(self):
        self.export(self.tree.daily(5))
        with open(self.nc, "rb") as f:
            old = f.read()

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        done = subprocess.run([ARGS.inspect, "--netcdf", self.nc, self.tree.output],
                              capture_output=True, timeout=120, preexec_fn=small_files)
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stderr.startswith(b"Brisel_Inspect: cannot write %s: "
                                               % self.nc.encode()), done.stderr)
        self.assertNotIn(b"Success", done.stderr)
        with open(self.nc, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual([n for n in os.listdir(self.tree.root) if n.startswith(".")], [])

    def test_a_refused_input_leaves_the_old_file(self):
        netCDF4, _ = netcdf_modules()
        self.export(self.tree.daily(5))
        with open(self.nc, "rb") as f:
            old = f.read()
        readme = os.path.join(self.tree.root, "README")
        with open(readme, "w") as f:
            f.write("Daily files of the roof lab.\n" * 50)
        status, _, err = inspect("--netcdf", self.nc, self.tree.daily(6), readme)
        self.assertEqual(status, 2)
        self.assertIn(b"not a daily file", err)
        with open(self.nc, "rb") as f:
            self.assertEqual(f.read(), old)


# Reads every variable of a netCDF file with Octave's ncinfo and ncread and writes, for each,
# its name, class and size, then its values: texts one per line without their NUL padding,
# numbers in the order Octave holds them with all their digits.
OCTAVE_READER = r"""
pkg load netcdf
arguments = argv();
out = fopen(arguments{2}, 'w');
info = ncinfo(arguments{1});
fprintf(out, 'format %s\n', info.Format);
for v = info.Variables
  x = ncread(arguments{1}, v.Name);
  fprintf(out, 'variable %s %s %s\n', v.Name, class(x), mat2str(size(x)));
  if ischar(x)
    for k = 1:max(1, size(x, 2))
      fprintf(out, 'text %s\n', strrep(x(:, k)', char(0), ''));
    end
  else
    fprintf(out, 'value %.17g\n', double(x(:)));
  end
end
fclose(out);
"""


# The attributes of ACDD 1.3, by its levels, as the convention lists them.
ACDD_HIGHLY_RECOMMENDED = ["Conventions", "title", "summary", "keywords"]
ACDD_RECOMMENDED = [
    "id", "naming_authority", "history", "source", "processing_level", "comment",
    "acknowledgement", "license", "standard_name_vocabulary", "date_created", "creator_name",
    "creator_email", "creator_url", "institution", "project", "publisher_name", "publisher_email",
    "publisher_url", "geospatial_bounds", "geospatial_bounds_crs",
    "geospatial_bounds_vertical_crs", "geospatial_lat_min", "geospatial_lat_max",
    "geospatial_lon_min", "geospatial_lon_max", "geospatial_vertical_min",
    "geospatial_vertical_max", "geospatial_vertical_positive", "time_coverage_start",
    "time_coverage_end", "time_coverage_duration", "time_coverage_resolution"]
ACDD_SUGGESTED = [
    "creator_type", "creator_institution", "publisher_type", "publisher_institution", "program",
    "contributor_name", "contributor_role", "geospatial_lat_units", "geospatial_lat_resolution",
    "geospatial_lon_units", "geospatial_lon_resolution", "geospatial_vertical_units",
    "geospatial_vertical_resolution", "date_modified", "date_issued", "date_metadata_modified",
    "product_version", "keywords_vocabulary", "platform", "platform_vocabulary", "instrument",
    "instrument_vocabulary", "cdm_data_type", "metadata_link", "references"]
# Those the export computes from what it exports, whatever a metadata file says.
ACDD_COMPUTED = ["Conventions", "date_created", "time_coverage_start", "time_coverage_end",
                 "time_coverage_duration", "geospatial_lat_min", "geospatial_lat_max",
                 "geospatial_lat_units", "geospatial_lon_min", "geospatial_lon_max",
                 "geospatial_lon_units", "geospatial_vertical_min", "geospatial_vertical_max",
                 "geospatial_vertical_units", "geospatial_vertical_positive"]


class NetcdfStation(unittest.TestCase):
    """The export and its station: records without a position take the station's, records that
    disagree with it are said to, entries of several sites are not exported as one unless
    asked, and every ACDD 1.3 attribute of a metadata file is taken."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="brisel-station-")
        self.addCleanup(self.temp.cleanup)
        self.root = self.temp.name
        self.nc = os.path.join(self.root, "day.nc")
        self.station = self.write("station.txt", "station_name=Roof lab\nlatitude=45.25\n"
                                                 "longitude=10.5\n")

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def day(self, name, positions, sites=None):
        """A daily file of one entry a position (latitude, longitude), an hour apart."""
        path = os.path.join(self.root, name)
        sites = sites or [b"Roof lab"] * len(positions)
        write_daily(path, [(record_bytes(1, 8 + k, 0, 30.0, 180.0, b"M%d" % k, longitude=lon,
                                         latitude=lat).replace(b"Roof lab".ljust(64, b"\0"),
                                                               site.ljust(64, b"\0")),
                            [100.0] * PIXELS)
                           for k, ((lat, lon), site) in enumerate(zip(positions, sites))])
        return path

    def angles(self, *arguments, status=0):
        """The solar zenith angles of the export, its geospatial bounds and standard error."""
        netCDF4, _ = netcdf_modules()
        code, out, err = inspect("--netcdf", self.nc, "--sza", "east", *arguments)
        self.assertEqual((code, out), (status, b""), err)
        with netCDF4.Dataset(self.nc) as ds:
            ds.set_auto_mask(False)
            zenith = [float(z) for z in ds["solar_zenith_angle"][:]]
            bounds = tuple(getattr(ds, "geospatial_%s_%s" % (a, e), None)
                           for a in ("lat", "lon") for e in ("min", "max"))
        os.remove(self.nc)
        return zenith, bounds, err.decode()

    def test_records_without_a_position_take_the_station_s(self):
        nowhere = self.day("nowhere.spe", [(0.0, 0.0), (0.0, 0.0)])
        placed = self.day("placed.spe", [(45.25, 10.5), (45.25, 10.5)])
        expected, _, _ = self.angles(placed)
        self.assertTrue(40 < expected[0] < 50, expected)  # 08:00 UTC, May, 45 N
        zenith, bounds, err = self.angles("--metadata", self.station, nowhere)
        self.assertEqual(zenith, expected, "the angles of the station, not of 0, 0")
        self.assertEqual(bounds, (45.25, 45.25, 10.5, 10.5))
        self.assertEqual(err, "Brisel_Inspect: %s: 2 entries' records hold no position (0\u00b0, "
                              "0\u00b0): their solar angles and the geospatial bounds use the "
                              "station's 45.25\u00b0 N, 10.5\u00b0 E\n" % self.station)
        zenith, bounds, err = self.angles(nowhere)
        self.assertTrue(all(math.isnan(z) for z in zenith), "no position, no Sun")
        self.assertEqual(bounds, (None, None, None, None), "no bounds at 0, 0")
        self.assertIn("2 entries' records hold no position", err)
        self.assertEqual(err.count("\n"), 1)

    def test_records_that_disagree_with_the_station_are_told_and_choose(self):
        placed = self.day("placed.spe", [(45.25, 10.5)])
        station_angle = self.angles(placed)[0][0]
        cases = [  # the records' position, told, the angles with and without --position station
            ("within the tolerance", (45.255, 10.505), False),
            ("half a degree north", (45.75, 10.5), True),
            ("read as 10.5 west", (45.25, -10.5), True),
        ]
        for name, position, told in cases:
            with self.subTest(name):
                day = self.day("d.spe", [position])
                own = self.angles(day)[0][0]
                zenith, bounds, err = self.angles("--metadata", self.station, day)
                self.assertEqual(zenith[0], own, "the records' own position by default")
                self.assertEqual(bounds[0], f32(position[0]))
                self.assertEqual("farther than 0.01\u00b0 from the station's" in err, told, err)
                if told:
                    self.assertIn("(the first, entry 0 of %s, at " % day, err)
                    self.assertIn("the records' (--position station: the station's)", err)
                zenith, bounds, err = self.angles("--metadata", self.station, "--position",
                                                  "station", day)
                self.assertEqual(zenith[0], station_angle)
                self.assertEqual(bounds, (45.25, 45.25, 10.5, 10.5))
                self.assertEqual("as --position station asks" in err, told, err)
        code, _, err = inspect("--netcdf", self.nc, "--position", "station", placed)
        self.assertEqual(code, 2)
        self.assertIn(b"--position station takes the station's position from --metadata", err)
        self.assertFalse(os.path.exists(self.nc))

    def test_entries_of_several_sites_are_no_one_station(self):
        cases = [  # positions, site names, refused
            ("two names", [(45.25, 10.5)] * 2, [b"Roof lab", b"Observatory"], True),
            ("two places", [(45.25, 10.5), (50.0, 0.0)], None, True),
            ("one place within the tolerance", [(45.25, 10.5), (45.259, 10.491)], None, False),
            ("no position and no name beside one site", [(45.25, 10.5), (0.0, 0.0)],
             [b"Roof lab", b""], False),
        ]
        for name, positions, sites, refused in cases:
            with self.subTest(name):
                day = self.day("d.spe", positions, sites)
                code, out, err = inspect("--netcdf", self.nc, day)
                self.assertEqual((code, out), (1 if refused else 0, b""), err)
                self.assertEqual(os.path.exists(self.nc), not refused)
                if refused:
                    self.assertTrue(err.startswith(b"Brisel_Inspect: the entries come from more "
                                                   b"than one site: the records "), err)
                    self.assertTrue(err.endswith(b"; nothing written (--mixed-sites exports "
                                                 b"them together)\n"), err)
                    self.assertIn(b"Observatory" if sites else b"50\xc2\xb0 N, 0\xc2\xb0 E", err)
                    code, _, err = inspect("--netcdf", self.nc, "--mixed-sites", day)
                    self.assertEqual((code, err), (0, b""))
                    self.assertTrue(os.path.exists(self.nc))
                if os.path.exists(self.nc):
                    os.remove(self.nc)

    def test_every_acdd_attribute_is_taken(self):
        netCDF4, _ = netcdf_modules()
        day = self.day("d.spe", [(45.25, 10.5)])
        keys = ACDD_HIGHLY_RECOMMENDED + ACDD_RECOMMENDED + ACDD_SUGGESTED
        self.assertEqual(len(set(keys)), 61, "ACDD 1.3 names 61 attributes")
        lines = ["%s = the %s" % (key, key) for key in keys]
        path = self.write("acdd.txt", "\n".join(lines + ["latitude=45.25", "longitude=10.5",
                                                         "altitude=254", "colour=blue"]) + "\n")
        code, out, err = inspect("--netcdf", self.nc, "--metadata", path, day)
        self.assertEqual((code, out), (0, b""), err)
        told = err.decode().splitlines()
        unknown = "Brisel_Inspect: %s:%d: unknown key \"colour\" ignored" % (path, len(keys) + 4)
        self.assertIn(unknown, told, "an unknown key keeps its warning")
        for number, key in enumerate(keys, start=1):
            said = [line for line in told if line.startswith("Brisel_Inspect: %s:%d: " % (
                path, number))]
            with self.subTest(key):
                self.assertEqual(len(said), 1 if key in ACDD_COMPUTED else 0, said)
                for line in said:
                    self.assertTrue(line.startswith("Brisel_Inspect: %s:%d: \"%s\" is computed "
                                                    "by the export from " % (path, number, key)))
                    self.assertTrue(line.endswith("; the file's value is not used"), line)
        self.assertEqual(len(told), 1 + len(ACDD_COMPUTED))
        with netCDF4.Dataset(self.nc) as ds:
            for key in keys:
                with self.subTest(key):
                    value = ds.getncattr(key)
                    if key == "history":
                        self.assertTrue(value.startswith("the history\n"), value)
                        self.assertIn(": %s --netcdf " % ARGS.inspect, value)
                    elif key in ACDD_COMPUTED:
                        self.assertNotEqual(value, "the " + key, "computed, not taken")
                    else:
                        self.assertEqual(value, "the " + key)
            self.assertEqual(ds.Conventions, "CF-1.8, ACDD-1.3")
            self.assertEqual(ds.geospatial_vertical_min, 254.0)
            self.assertEqual(ds.geospatial_lat_min, 45.25)


class NetcdfOctave(NetcdfTree):
    """Octave's ncinfo and ncread read the export as Python does."""

    def test_ncinfo_and_ncread_of_every_variable_equal_what_python_reads(self):
        netCDF4, _ = netcdf_modules()
        self.export("--sza", "east", "--metadata",
                    os.path.join(ARGS.source, "examples", "station-metadata.txt"),
                    "--wavelengths", "300,0.5", self.tree.output)
        dump = os.path.join(self.tree.root, "octave.txt")
        script = os.path.join(self.tree.root, "read_export.m")
        with open(script, "w") as f:
            f.write(OCTAVE_READER)
        done = subprocess.run(["octave-cli", "--quiet", "--no-window-system", script, self.nc,
                               dump], capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        with open(dump, encoding="utf-8") as f:
            lines = f.read().splitlines()
        read = {}
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "variable":
                name, cls, size = rest.split(" ", 2)
                current = read[name] = {"class": cls, "size": size, "values": []}
            elif kind in ("text", "value"):
                current["values"].append(rest if kind == "text" else float(rest))
        with netCDF4.Dataset(self.nc) as ds:
            ds.set_auto_mask(False)
            self.assertEqual(set(read), set(ds.variables))
            for name, variable in ds.variables.items():
                with self.subTest(variable=name):
                    if variable.dtype == "S1":
                        values = variable[:]  # joined into texts by its _Encoding
                        expected = [str(values)] if values.ndim == 0 else [str(v) for v in values]
                        self.assertEqual(read[name]["class"], "char")
                        self.assertEqual(read[name]["values"], expected)
                        continue
                    # Octave holds the dimensions in the other order, the first fastest: its
                    # column-major values are the C-order values of netCDF4.
                    values = variable[:].flatten().tolist() if variable.ndim else [
                        float(variable[...])]
                    got = read[name]["values"]
                    self.assertEqual(len(got), len(values))
                    for a, b in zip(got, values):
                        self.assertTrue(a == b or (math.isnan(a) and math.isnan(b)), (a, b))
                    if name == "spectrum":
                        self.assertEqual(read[name]["class"], "single")


class NoNetcdf(unittest.TestCase):
    def test_the_export_says_it_was_built_without_netcdf(self):
        with tempfile.TemporaryDirectory() as d:
            status, out, err = inspect("--netcdf", os.path.join(d, "x.nc"), d)
            self.assertEqual((status, out), (2, b""))
            self.assertIn(b"built without netCDF", err)
            self.assertFalse(os.path.exists(os.path.join(d, "x.nc")))


GROUPS = {
    "Listing": [Listing, BinaryListing],
    "Export": [Export, Solar, Selection],
    "Spectrum": [Spectrum],
    "Check": [Check, Unexamined],
    "Repair": [Repair, NotDaily],
    "PartlyTaken": [PartlyTaken],
    "EscapedNames": [EscapedNames],
    "Duplicates": [Duplicates],
    "Plot": [Plot, PlotScale, Overview],
    "Usage": [Usage],
    "Quicklook": [Quicklook],
    "Netcdf": [Netcdf],
    "NetcdfArchive": [NetcdfArchive],
    "NetcdfStation": [NetcdfStation],
    "NetcdfRefusals": [NetcdfRefusals],
    "NetcdfOctave": [NetcdfOctave],
    "NoNetcdf": [NoNetcdf],
}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--converter", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--make-mfc", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True, help="the top of the source tree")
    parser.add_argument("group", choices=sorted(GROUPS))
    ARGS = parser.parse_args()
    if ARGS.group.startswith("Netcdf") and netcdf_modules() is None:
        print("Python's netCDF4 or xarray not found (Debian's python3-netcdf4, python3-xarray)")
        return 77
    if ARGS.group == "NetcdfOctave" and not octave_reads_netcdf():
        print("Octave with its netcdf package not found (Debian's octave, octave-netcdf)")
        return 77
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in GROUPS[ARGS.group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if ARGS.group == "Plot" and shutil.which("rsvg-convert") is None:
        print("rsvg-convert not found (Debian package librsvg2-bin): the plots were checked as "
              "XML but not rendered")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
