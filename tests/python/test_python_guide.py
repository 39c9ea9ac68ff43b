"""The Python and MATLAB examples of docs/python-and-matlab.md, run as they are written on the
output the README's quick start makes: its run command's two conversions of the shipped
examples, into out/ of a temporary directory that the examples run in."""
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import CONVERTER, SOURCE, program

README = os.path.join(SOURCE, "README.md")
GUIDE = os.path.join(SOURCE, "docs", "python-and-matlab.md")


def blocks(language):
    return re.findall(rf"```{language}\n(.*?)```", open(GUIDE, encoding="utf-8").read(), re.S)


@pytest.fixture
def quick_start(tmp_path):
    """The out/ of the quick start: its run command's conversions, exactly as written."""
    text = open(README, encoding="utf-8").read()
    command = text.split("<!-- run command -->", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    conversions = re.findall(r"\./build/Brisel_Converter (\S+) (\S+) out", command)
    assert len(conversions) == 2, command
    (tmp_path / "out").mkdir()
    for config, tree in conversions:
        done = subprocess.run([program(CONVERTER), os.path.join(SOURCE, config),
                               os.path.join(SOURCE, tree), "out"], cwd=tmp_path,
                              capture_output=True, timeout=120)
        assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path / "out" / "2017")) == [
        "observatory_20170505.spe", "observatory_20170506.spe", "roof_20170505.spe",
        "roof_20170506.spe"]
    return tmp_path


RUN = """
import json, sys
names = {}
for number, block in enumerate(json.load(open(sys.argv[1]))):
    exec(compile(block, f"python-and-matlab.md, Python example {number + 1}", "exec"), names)
    if number == 0:
        first = {"spectra": names["spectra"].shape, "start": str(names["day"].start[0])}
print(json.dumps({
    **first, "days": names["days"].sizes["time"],
    "sources": sorted(set(names["days"].source_file.values)),
    "means": names["means"].sizes["time"], "store": names["store"].sizes["time"],
    "zenith": names["zenith"].shape}))
"""


def test_python_examples_run_on_the_quick_starts_output(quick_start):
    pytest.importorskip("xarray")
    pytest.importorskip("matplotlib")
    pytest.importorskip("distributed")
    pytest.importorskip("zarr")
    python = blocks("python")
    assert len(python) == 5
    (quick_start / "blocks.json").write_text(json.dumps(python))
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", RUN, "blocks.json"], cwd=quick_start,
                          capture_output=True, text=True, timeout=300, env=environment)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    out = str(quick_start / "out" / "2017")
    assert got["spectra"] == [2, 16]  # the two spectrum measurements of 5 May
    assert got["start"] == "2017-05-05T06:00:00"
    # The one station's two days, four entries each, none of the other station's.
    assert got["days"] == 8 and got["means"] == 2 and got["store"] == 8
    assert [os.path.basename(s) for s in got["sources"]] == ["roof_20170505.spe",
                                                             "roof_20170506.spe"]
    assert got["zenith"] == [32]
    assert os.path.isdir(quick_start / "roof.zarr") and out


def test_matlab_examples_run_on_the_quick_starts_output(quick_start):
    octave = shutil.which("octave-cli") or shutil.which("octave")
    if octave is None:
        pytest.skip("Octave (Debian's octave) is missing")
    matlab = blocks("matlab")
    assert len(matlab) == 1
    # Octave here has no display and no graphics toolkit: a plot of nothing stands in for it.
    (quick_start / "plot.m").write_text("function plot(varargin)\nend\n")
    script = (f"addpath('{os.path.join(SOURCE, 'matlab')}');\n" + matlab[0] +
              "printf('%d %d %s\\n', numel(records), size(spectra, 1), "
              "datestr(records(1).start, 31));\n")
    done = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--eval", script],
                          cwd=quick_start, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "4 16 2017-05-05 06:00:00"
