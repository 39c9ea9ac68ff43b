#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from examples/ and a few hand-made inputs.

Run it again after the examples change; it replaces every corpus directory whole. The fuzz
runs themselves never write here (fuzz/run.sh fuzzes a copy).
"""

import pathlib
import shutil
import struct

FUZZ = pathlib.Path(__file__).resolve().parent
EXAMPLES = FUZZ.parent / "examples"
CORPUS = FUZZ / "corpus"
FILE_SEPARATOR = b"@@next file@@"  # FUZZ_FILE_SEPARATOR of fuzz_convert.cpp and fuzz_inspect.cpp


def example_files(pattern):
    return sorted(EXAMPLES.glob(pattern))


def lines(*texts, end=b"\n"):
    return b"".join(t.encode() + end for t in texts)


# Configuration files: every key, the forms each key accepts or refuses, CR LF line ends, a
# line long enough to be read in pieces, and lines the loader must ignore.
CONFIGS = {
    "every_key.cfg": lines(
        "detector size=1024 pixels", "MFC format (bin/std)=std", "date format=DDMMYY",
        "spectrum=zenith 'sky'", "offset=offset", "dark=dark", "LAMP=lamp",
        "output prefix=a=b", "output extension=spe", "Longitude (deg)=4.35", "colour=blue"),
    "every_key_crlf.cfg": lines(
        "detector size=4", "mfc format=STD", "date format=yymmdd", "spectrum=spectrum",
        "offset=offset", "dark=dark", "lamp=lamp", "output prefix=obs",
        "output extension=spe", "longitude=-120.25", end=b"\r\n"),
    "date_formats.cfg": lines(
        "date format=YYYYMMDDhhmm", "date format=YYyy", "date format=YMDY",
        "date format=YYYY-MM-DD", "date format=", "date format=MMDDYYYY"),
    "refused_longitude.cfg": lines("longitude=400", "detector size=abc"),
    "not_a_number.cfg": lines("longitude=nan", "detector size=-5"),
    "odd_lines.cfg": lines(
        "=value", "'key=x", "dark=", "  spectrum=x", "detector size = 1024",
        "MFC format (bin/std) = std", "mfc format=bin", "", "no equals sign"),
    "long_line.cfg": lines("spectrum=" + "x" * 1100, "output prefix=" + "p" * 80),
    "empty.cfg": b"",
}


# Binary files beyond the examples: a 1-pixel and a 4-pixel file with every header field set,
# a header cut short, and a header with no spectrum.
def binary_file(pixels, name=b"dark", date=b"05.05.17", start=b"10:00:00", end=b"10:01:30"):
    header = bytearray(600)
    struct.pack_into("<i", header, 20, pixels - 1)
    header[28:28 + len(name)] = name
    header[48:52] = b"roof"
    header[68:77] = b"clear sky"
    header[88:98] = b"operator A"
    header[268:268 + len(date)] = date
    header[277:277 + len(start)] = start
    header[286:286 + len(end)] = end
    struct.pack_into("<ifff", header, 316, 10, 2.5, 45.25, 10.5)
    header[408:416] = b"M0000009"
    spectrum = b"".join(struct.pack("<f", 100.0 + i) for i in range(pixels))
    return bytes(header) + spectrum


BINARIES = {
    "one_pixel.BIN": binary_file(1),
    "four_pixels_zenith.BIN": binary_file(4, name=b"85.0 180.0 88.0"),
    "short_header.BIN": binary_file(4)[:300],
    "header_only.BIN": binary_file(4)[:600],
    "partial_times.BIN": binary_file(4, name=b"offset", date=b"31.12.99", start=b"23:59",
                                     end=b"0:0:1"),
}


# STD files: the 4-pixel zenith measurement of the reader's description, the same with CR LF
# line ends, one with every key line, and one that stops among its positional lines.
ZENITH = [
    "any text", "0", "3", "12.5", "13", "14.25", "15", "85.0 180.0", "clear sky", "operator A",
    "2017/05/05", "10:00:00", "10:01:30", "any text", "any text", "SCANS 10", "INT_TIME 250",
    "SITE roof", "LONGITUDE 10.5", "LATITUDE 45.25", "ExposureTime = 250",
    "Temperature = 21.5"]
STDS = {
    "zenith_4px.STD": lines(*ZENITH),
    "zenith_4px_crlf.STD": lines(*ZENITH, end=b"\r\n"),
    "every_key_line.STD": lines(
        "header", "1", "4", "1", "2 counts", "", "4", "dark", "operator's log", "",
        "05.03.17", "10:00", "", "", "SITE", "roof", "LONGITUDE 4.35", "AzimuthAngle = 181",
        "ElevationAngle = 85", "ExposureTime = 100", "Latitude = 50.8", "Longitude = 4.35",
        "NumScans = 5", "Temperature=21.5", "temperature = 20", "FileName = long_name.std",
        "FileName = x.std", "Unknown = 3", "NoValue ="),
    "cut_short.STD": lines("x", "0", "3", "1", "2"),
    "reversed_range.STD": lines("x", "10", "5", "name only"),
}

CLASSIFY = {
    "named.bin": b"spectrum\0offset\0dark\0lamp\0dark current",
    "empty_strings.bin": b"\0\0\0\0",
    "angles.bin": b"zen\0off\0dk\0lp\085.0 180.0 88.0",
    "low_elevation.bin": b"\0\0\0\0" + b"2.0 180.0",
    "prefix.bin": b"ZEN\0\0\0\0zenith 1",
}


# Spectrum values in every form the C library reads, and some it refuses.
NUMBERS = {
    "plain.txt": b"12.5\n",
    "integer.txt": b"16777217\n",
    "rounding.txt": b"1.00000005960464477539\n",
    "largest.txt": b"3.4028235677973366e38\n",
    "subnormal.txt": b"1e-45\n",
    "exponent_cut.txt": b"1e+\n",
    "hexadecimal.txt": b"0x1p-3\n",
    "infinity.txt": b"-INF\n",
    "nan_payload.txt": b"NaN(123)\n",
    "leading_point.txt": b"-.5\n",
    "crlf.txt": b"  -12\r\n",
    "nul_inside.txt": b"1\x005\n",
    "no_number.txt": b"abc\n",
}


def record(kind=1, date=(2017, 5, 5), start=(10, 0, 0), end=(10, 1, 30), name=b"M.STD",
           latitude=45.25, longitude=10.5):
    """A 1264-byte record (the layout of src/record/record.h)."""
    def text(value, size):
        return value.ljust(size, b"\0")[:size]
    year, month, day = date
    return (struct.pack("<ihbb", kind, year, day, month)
            + bytes([start[1], start[0], 0, start[2], end[1], end[0], 0, end[2]])
            + text(b"clear", 64) + text(b"", 64) + struct.pack("<iff", 10, 0.25, 2.5)
            + text(b"Roof lab", 64) + struct.pack("<ffff", longitude, latitude, 180.0, 30.0)
            + text(name, 1024) + struct.pack("<f", 21.5))


def daily(entries, pixels=4, count=None, tail=b""):
    """A daily file of (record, values) entries; the header counts `count` (default: all)."""
    body = b"".join(r + struct.pack("<%df" % pixels, *values) for r, values in entries)
    return struct.pack("<ii", len(entries) if count is None else count, pixels) + body + tail


NAN = float("nan")
SPECTRUM = (record(1, start=(10, 0, 0)), [1.0, 2.0, 3.0, 4.0])
DARK = (record(4, start=(8, 0, 0), end=(8, 0, 10)), [0.5, 0.5, 0.5, 0.5])
# Daily files as the inspector meets them: consistent, damaged, with tails, cut inside a record,
# of a detector larger than a million pixels, records of no calendar date or no position, files
# that are no daily files, and several files at once.
DAILIES = {
    "consistent.spe": daily([SPECTRUM, DARK]),
    "duplicates.spe": daily([SPECTRUM, DARK, SPECTRUM]),
    "header_only.spe": daily([]),
    "damaged.spe": daily([SPECTRUM], count=3, tail=b"x" * 500),
    "overcounted.spe": daily([SPECTRUM], count=2 ** 31 - 1),
    "uncounted.spe": daily([SPECTRUM, DARK], count=1),
    "cut_record.spe": daily([], count=1, tail=record()[:600]),
    "large_detector.spe": (daily([SPECTRUM], count=1)[:4] + struct.pack("<i", 2000000)
                           + SPECTRUM[0] + b"\0" * 16),
    "no_calendar_date.spe": daily([(record(3, date=(2017, 13, 5)), [1.0] * 4), SPECTRUM]),
    "over_midnight.spe": daily([(record(5, start=(23, 59, 0), end=(0, 1, 0)), [9.0] * 4)]),
    "no_position.spe": daily([(record(1, latitude=NAN, longitude=float("inf")), [NAN] * 4)]),
    "text.spe": b"Daily files of the roof lab.\n" * 4,
    "zero_pixels.spe": struct.pack("<ii", 1, 0) + record(),
    "two_days.bin": daily([SPECTRUM, DARK]) + FILE_SEPARATOR + daily([DARK], count=2),
    "other_pixels.bin": (daily([SPECTRUM]) + FILE_SEPARATOR
                         + daily([(record(), [1.0, 2.0, 3.0])], pixels=3)),
}


def write(directory, name, data):
    path = CORPUS / directory
    path.mkdir(parents=True, exist_ok=True)
    (path / name).write_bytes(data)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    config_examples = example_files("*.cfg")
    binary_examples = example_files("binary/*/*.BIN")
    std_examples = example_files("std/*/*.STD")

    for path in config_examples:
        write("fuzz_config", path.name, path.read_bytes())
    for name, data in CONFIGS.items():
        write("fuzz_config", name, data)

    for path in binary_examples:
        write("fuzz_mfc_binary", path.name, path.read_bytes())
    for name, data in BINARIES.items():
        write("fuzz_mfc_binary", name, data)

    for path in std_examples:
        write("fuzz_mfc_std", path.name, path.read_bytes())
    for name, data in STDS.items():
        write("fuzz_mfc_std", name, data)

    for name, data in CLASSIFY.items():
        write("fuzz_classify", name, data)

    for name, data in NUMBERS.items():
        write("fuzz_std_number", name, data)

    # Whole conversions: a configuration, a NUL, then the input files.
    binary_config = (EXAMPLES / "binary.cfg").read_bytes()
    small_binary_config = lines("detector size=4", "output prefix=obs", "output extension=spe",
                                "longitude=179", "dark=dark", "offset=offset")
    binaries = [p.read_bytes() for p in binary_examples]
    if binaries:
        write("fuzz_convert", "binary_one.bin", binary_config + b"\0" + binaries[0])
        write("fuzz_convert", "binary_days.bin",
              binary_config + b"\0" + FILE_SEPARATOR.join([binaries[0], binaries[-1],
                                                           binaries[1]]))
    write("fuzz_convert", "binary_small.bin",
          small_binary_config + b"\0" + FILE_SEPARATOR.join(
              [BINARIES["four_pixels_zenith.BIN"], BINARIES["partial_times.BIN"],
               BINARIES["one_pixel.BIN"]]))

    std_config_path = EXAMPLES / "std.cfg"
    if std_config_path.exists() and std_examples:
        std_config = std_config_path.read_bytes()
        stds = [p.read_bytes() for p in std_examples]
        write("fuzz_convert", "std_one.bin", std_config + b"\0" + stds[0])
        write("fuzz_convert", "std_days.bin",
              std_config + b"\0" + FILE_SEPARATOR.join([stds[0], stds[-1], stds[1]]))
    small_std_config = lines("detector size=4", "mfc format=std", "output prefix=obs",
                             "output extension=spe", "longitude=-30")
    write("fuzz_convert", "std_small.bin",
          small_std_config + b"\0" + FILE_SEPARATOR.join(
              [STDS["zenith_4px.STD"], STDS["zenith_4px_crlf.STD"], STDS["every_key_line.STD"]]))

    for name, data in DAILIES.items():
        write("fuzz_inspect", name, data)


if __name__ == "__main__":
    main()
