"""matlab/brisel_read_daily.m, run by Octave, against brisel.read_daily on the same files: every
field of every record, the spectra bit for bit (written out by Octave as float32), the state,
and the errors on a file that is not a daily file, a damaged one and a missing one."""
import json
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import brisel
from conftest import SOURCE, INSPECT, program, record_bytes, run, write_daily

OCTAVE = shutil.which("octave-cli") or shutil.which("octave")
MATLAB_DIR = os.path.join(SOURCE, "matlab")

pytestmark = pytest.mark.skipif(OCTAVE is None, reason="Octave (Debian's octave) is missing")

READ = """1;
% jsonencode of Octave 7 takes no single values: every number goes out as a double, which holds
% each single exactly.
function value = as_double(value)
  if isstruct(value)
    for name = fieldnames(value)'
      for k = 1:numel(value)
        value(k).(name{{1}}) = as_double(value(k).(name{{1}}));
      end
    end
  elseif isnumeric(value)
    value = double(value);
  end
end
addpath('{matlab}');
files = {files};
forces = {forces};
for k = 1:numel(files)
  out = sprintf('{out}/%d', k);
  try
    [records, spectra, state] = brisel_read_daily(files{{k}}, forces(k));
    f = fopen([out '.bin'], 'w'); fwrite(f, spectra, 'single'); fclose(f);
    f = fopen([out '.json'], 'w');
    % (Octave's jsonencode aborts on an empty struct array: no records as an empty list)
    listed = {{}};
    if ~isempty(records)
      listed = as_double(records);
    end
    fprintf(f, '%s', jsonencode(struct('records', {{listed}}, 'state', state, ...
            'rows', size(spectra, 1), 'columns', size(spectra, 2), ...
            'class', class(spectra), 'typeClass', class([records.measurementType]), ...
            'recordsClass', class(records), 'recordsRows', size(records, 1))));
    fclose(f);
  catch failure
    f = fopen([out '.error'], 'w'); fprintf(f, '%s\\n%s', failure.identifier, failure.message);
    fclose(f);
  end
end
"""


def octave_read(paths, out, forces=None):
    """What brisel_read_daily gives for each path (with its force flag, false by default):
    (json, spectra) or (identifier, message)."""
    quoted = "{" + ", ".join("'" + p.replace("'", "''") + "'" for p in paths) + "}"
    forces = forces or [False] * len(paths)
    flags = "logical([" + " ".join("1" if force else "0" for force in forces) + "])"
    script = READ.format(matlab=MATLAB_DIR, files=quoted, forces=flags, out=out)
    with open(os.path.join(out, "read_all.m"), "w") as f:
        f.write(script)
    done = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet",
                           os.path.join(out, "read_all.m")],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    results = []
    for k in range(1, len(paths) + 1):
        base = os.path.join(out, str(k))
        if os.path.exists(base + ".error"):
            results.append(tuple(open(base + ".error").read().split("\n", 1)))
            continue
        # Octave keeps a char as its byte: the texts come out as the record holds them.
        decoded = json.load(open(base + ".json", encoding="latin-1"))
        spectra = np.fromfile(base + ".bin", dtype="<f4")
        results.append((decoded, spectra))
    return results


def as_list(records):
    # jsonencode gives one object for a 1-by-1 struct array and a list otherwise.
    if isinstance(records, dict):
        return [records]
    return records or []


NUMBERS = ["measurementType", "scans", "exposureTime", "totalTime", "longitude", "latitude",
           "azimuth", "elevation", "temperature"]


def test_octave_reads_what_python_reads(converted, tmp_path):
    odd = write_daily(str(tmp_path / "odd.spe"), [
        record_bytes(site=b"caf\xe9", fileName=b"short\0longer rest", temperature=-12.75,
                     measurementType=8, year=2199, month=12, day=31, startHour=23,
                     startMinute=59, startSecond=59, endHour=0, endMinute=0, endSecond=1,
                     scans=65536, exposureTime=1.5e-3, azimuth=-0.0, elevation=90.0)], 3,
        spectra=[[np.inf, -np.inf, 1e-40]])
    tail = write_daily(str(tmp_path / "tail.spe"), [record_bytes(), record_bytes()], 2,
                       record_count=1)
    empty = write_daily(str(tmp_path / "empty.spe"), [], 5)
    paths = converted + [odd, tail, empty]
    results = octave_read(paths, str(tmp_path))
    for path, (decoded, spectra) in zip(paths, results):
        day = brisel.read_daily(path)
        records = as_list(decoded["records"])
        assert decoded["class"] == "single" and decoded["recordsClass"] == "struct"
        assert decoded["recordsRows"] == 1  # a row of records, also when there is none
        if len(day):
            assert decoded["typeClass"] == "double"
        assert decoded["state"]["locked"] is True
        assert (decoded["rows"], decoded["columns"]) == (day.pixel_count, len(day))
        # Octave's matrix is pixels x entries, written column by column: entry after entry.
        assert spectra.tobytes() == np.ascontiguousarray(day.spectra).tobytes()
        assert len(records) == len(day.records)
        for mine, theirs in zip(day.records, records):
            for name in NUMBERS:
                assert mine[name] == np.asarray(theirs[name]).astype(mine[name].dtype), name
            for part in ("date", "startTime", "endTime"):
                for name in mine[part].dtype.names:
                    assert mine[part][name] == theirs[part][name], (part, name)
            for name in ("infoText1", "infoText2", "site", "fileName"):
                raw = bytes(mine[name]).split(b"\0", 1)[0]
                assert theirs[name] == raw.decode("latin-1"), name
        # datenum 719529 is 1970-01-01; NaN (no valid date-time) comes through JSON as null.
        for name, times in (("start", day.start), ("end", day.end)):
            got = [np.nan if r[name] is None else r[name] for r in records]
            seconds = (np.array(got) - 719529) * 86400
            expected = times.astype("datetime64[s]").astype(np.float64)
            expected[np.isnat(times)] = np.nan
            assert np.allclose(seconds, expected, atol=1e-3, equal_nan=True), name
        state = decoded["state"]
        assert state["state"] == day.state.state
        assert (state["recordCount"], state["pixelCount"], state["length"],
                state["completeEntries"], state["tailBytes"], state["uncountedEntries"]) == \
            (day.state.record_count, day.state.pixel_count, day.state.length,
             day.state.complete_entries, day.state.tail_bytes, day.state.uncounted_entries)
    assert results[-2][0]["state"]["state"] == "tail"
    assert results[-2][0]["state"]["uncountedEntries"] == 1
    assert results[-1][0]["rows"] == 5 and results[-1][0]["columns"] == 0


ERRORS = [  # fault, file contents builder, identifier, words of the message
    ("not a daily file: text", lambda p: open(p, "wb").write(b"detector size=16\n"),
     "brisel:notDaily", "9 bytes after the header, not the start of a record"),
    ("not a daily file: implausible first record",
     lambda p: write_daily(p, [record_bytes(month=13)], 4), "brisel:notDaily",
     "first entry dated in month 13"),
    ("not a daily file: shorter than the header", lambda p: open(p, "wb").write(b"\1\0"),
     "brisel:notDaily", "shorter than the 8-byte header"),
    ("damaged: counts three entries, holds one",
     lambda p: write_daily(p, [record_bytes()], 4, record_count=3), "brisel:damaged",
     "counts 3 entries"),
    ("damaged: the counted entry cut short",
     lambda p: open(p, "wb").write(b"\1\0\0\0\4\0\0\0" + record_bytes()[:700]),
     "brisel:damaged", "holds 0 complete"),
    ("missing", None, "brisel:cannotRead", "cannot open"),
    ("a FIFO, whose open would wait for a writer", os.mkfifo, "brisel:cannotRead",
     "is not a regular file"),
    ("a directory", os.mkdir, "brisel:cannotRead", "is a directory"),
]
EXCEPTIONS = {"brisel:notDaily": brisel.NotDailyFileError,
              "brisel:damaged": brisel.DamagedDailyFileError, "brisel:cannotRead": OSError}


def test_octave_errors_name_the_fault(tmp_path):
    paths = []
    for k, (fault, build, identifier, words) in enumerate(ERRORS):
        path = str(tmp_path / f"case{k}.spe")
        if build is not None:
            build(path)
            if build is not os.mkfifo:  # (the Python reader's FIFO test runs it in a child)
                with pytest.raises(EXCEPTIONS[identifier]):
                    brisel.read_daily(path)
        paths.append(path)
    results = octave_read(paths, str(tmp_path))
    for (fault, _, identifier, words), path, result in zip(ERRORS, paths, results):
        assert result[0] == identifier, fault
        assert path in result[1] and words in result[1], fault


def header(record_count, pixel_count):
    return struct.pack("<ii", record_count, pixel_count)


BIG = 1048577  # one pixel more than an older rule of the reader allowed
RULE = [  # fault, the file's bytes, force, the state all three readers give it
    ("a pixel count above 1,048,576, one whole entry",
     lambda: header(1, BIG) + record_bytes() + np.arange(BIG, dtype="<f4").tobytes(), False,
     "consistent"),
    ("the largest pixel count, no entry", lambda: header(0, 2 ** 31 - 1), False, "consistent"),
    ("the largest pixel count, counting an entry it cannot hold",
     lambda: header(1, 2 ** 31 - 1) + record_bytes(), False, "damaged"),
    ("ends inside its first record: a line of text",
     lambda: header(0, 4) + b"detector size=16\n", False, "not daily"),
    ("ends inside its first record: one byte that begins no type",
     lambda: header(0, 4) + b"\x02", False, "not daily"),
    ("ends inside its first record: one byte that begins a type",
     lambda: header(0, 4) + b"\x03", False, "tail"),
    ("ends inside its first record: plausible bytes, counted",
     lambda: header(1, 4) + record_bytes()[:700], False, "damaged"),
    ("ends inside its first record: month 13 among its bytes",
     lambda: header(1, 4) + record_bytes(month=13)[:8], False, "not daily"),
    ("ends inside its first record: month 13 among its bytes, forced",
     lambda: header(1, 4) + record_bytes(month=13)[:8], True, "not daily"),
    ("a whole first record of the year 1800, its spectrum cut",
     lambda: header(1, 4) + record_bytes(year=1800) + b"\0\0", False, "not daily"),
    ("a whole first record of the year 1800, its spectrum cut, forced",
     lambda: header(1, 4) + record_bytes(year=1800) + b"\0\0", True, "damaged"),
]


def test_octave_judges_a_file_as_the_inspector_and_python_do(tmp_path):
    paths = []
    for k, (fault, build, force, expected) in enumerate(RULE):
        path = str(tmp_path / f"rule{k}.spe")
        with open(path, "wb") as f:
            f.write(build())
        paths.append(path)
    results = octave_read(paths, str(tmp_path), [force for _, _, force, _ in RULE])
    for (fault, _, force, expected), path, result in zip(RULE, paths, results):
        state = brisel.daily_state(path, force=force)
        assert state.state == expected, fault
        if not force:  # the listing's state, which --force does not change
            listing = run(program(INSPECT), path, check=False).stdout.decode().splitlines()
            assert listing[1].split(" bytes: ", 1)[1] == state.description(), fault
        if expected in ("not daily", "damaged"):
            identifier = "brisel:notDaily" if expected == "not daily" else "brisel:damaged"
            assert result == (identifier, f"{path}: {state.description()}"), fault
            continue
        assert isinstance(result[0], dict), (fault, result)  # read, not refused
        decoded, spectra = result
        assert decoded["state"]["state"] == expected, fault
        assert (decoded["rows"], decoded["columns"]) == (state.pixel_count, state.record_count)
        day = brisel.read_daily(path)
        assert spectra.tobytes() == np.ascontiguousarray(day.spectra).tobytes(), fault


def test_help_text_is_matlab_style():
    done = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--eval",
                           f"addpath('{MATLAB_DIR}'); help brisel_read_daily"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    text = done.stdout
    assert "BRISEL_READ_DAILY Read a Brisel daily file of spectra." in text
    for word in ("RECORDS", "SPECTRA", "STATE", "brisel:notDaily", "brisel:damaged"):
        assert word in text
    first = open(os.path.join(MATLAB_DIR, "brisel_read_daily.m")).read().splitlines()[1]
    assert first.startswith("%BRISEL_READ_DAILY ")  # the H1 line lookfor searches
