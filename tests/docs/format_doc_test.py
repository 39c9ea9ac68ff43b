"""Runs the NumPy reader printed in docs/daily-file-format.md against daily files that the
converter makes from the shipped binary examples, and checks every field it reads against the
input files, so the document cannot drift from the code.

    format_doc_test.py CONVERTER EXAMPLES_DIR FORMAT_DOC
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np


def document_reader(path):
    text = open(path, encoding="utf-8").read()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    if len(blocks) != 1:
        sys.exit(f"{path}: expected one python block, found {len(blocks)}")
    names = {}
    exec(blocks[0], names)
    return names


def binary_inputs(examples):
    """The example input files in walk-independent order, with the fields the record takes."""
    inputs = []
    for day in sorted(os.listdir(os.path.join(examples, "binary"))):
        for name in sorted(os.listdir(os.path.join(examples, "binary", day))):
            data = open(os.path.join(examples, "binary", day, name), "rb").read()
            header = data[:600]
            pixels = struct.unpack_from("<i", header, 20)[0] + 1

            def field(offset, size, header=header):
                return header[offset:offset + size].split(b"\0", 1)[0]
            inputs.append({
                "fileName": field(408, 8),
                "site": field(48, 20),
                "infoText1": field(68, 20),
                "infoText2": field(88, 20),
                "date": field(268, 9).decode(),
                "start": field(277, 9).decode(),
                "end": field(286, 9).decode(),
                "scans": struct.unpack_from("<i", header, 316)[0],
                "summed": struct.unpack_from("<f", header, 320)[0],
                "latitude": struct.unpack_from("<f", header, 324)[0],
                "longitude": struct.unpack_from("<f", header, 328)[0],
                "spectrum": np.frombuffer(data[600:600 + 4 * pixels], dtype="<f4"),
            })
    return inputs


def main():
    converter, examples, doc = sys.argv[1:4]
    reader = document_reader(doc)
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([converter, os.path.join(examples, "binary.cfg"),
                              os.path.join(examples, "binary"), out],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"converter failed ({run.returncode}):\n{run.stdout}")
        by_name = {i["fileName"]: i for i in binary_inputs(examples)}
        seen = 0
        for year in sorted(os.listdir(out)):
            for daily in sorted(os.listdir(os.path.join(out, year))):
                records, spectra = reader["read_daily_file"](os.path.join(out, year, daily))
                assert records.shape[0] == spectra.shape[0] > 0, daily
                for record, spectrum in zip(records, spectra):
                    source = by_name[record["fileName"]]
                    day, month, short_year = (int(v) for v in source["date"].split("."))
                    hour, minute, second = (int(v) for v in source["start"].split(":"))
                    end_hour, end_minute, end_second = (int(v) for v in source["end"].split(":"))
                    expected = {
                        "year": 2000 + short_year, "month": month, "day": day,
                        "startHour": hour, "startMinute": minute, "startSecond": second,
                        "endHour": end_hour, "endMinute": end_minute, "endSecond": end_second,
                        "startHundredths": 0, "endHundredths": 0,
                        "scans": source["scans"],
                    }
                    for key, value in expected.items():
                        assert int(record[key]) == value, (daily, key, record[key], value)
                    for key in ("site", "infoText1", "infoText2"):
                        assert reader["text"](record[key]) == source[key].decode("latin-1"), key
                    assert record["latitude"] == np.float32(source["latitude"])
                    assert record["longitude"] == np.float32(source["longitude"])
                    assert record["exposureTime"] == np.float32(
                        np.float64(source["summed"]) / source["scans"])
                    duration = (end_hour - hour) * 3600 + (end_minute - minute) * 60 + (
                        end_second - second)
                    assert record["totalTime"] == np.float32(duration)
                    assert record["measurementType"] in (1, 3, 4, 5, 8)
                    assert np.array_equal(spectrum.view("<u4"), source["spectrum"].view("<u4"))
                    seen += 1
        assert seen == len(by_name), (seen, len(by_name))
    print(f"{seen} entries read by the documented reader match their input files")


if __name__ == "__main__":
    main()
