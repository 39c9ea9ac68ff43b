"""The package installs offline from the source tree as the README says (a virtual environment
on Debian's python3 that sees the system's NumPy and xarray; pip with the system's setuptools
and no index), and the installed package is the one the build tree holds: the same modules, the
same version, the xarray backend found through its entry point, the same solar numbers."""
import glob
import os
import shutil
import subprocess

import pytest

import brisel

from conftest import SOURCE, VERSION

PYTHON = os.environ.get("BRISEL_PYTHON", "/usr/bin/python3")

CHECK = """
import importlib.metadata, json, brisel
found = [e.value for e in importlib.metadata.entry_points(group="xarray.backends")
         if e.name == "brisel"]
zenith, azimuth = brisel.solar_position("2017-05-05T12:00:00", 50.0, 0.0)
print(json.dumps({"file": brisel.__file__, "version": brisel.__version__,
                  "distribution": importlib.metadata.version("brisel"), "backend": found,
                  "zenith": float(zenith).hex(), "azimuth": float(azimuth).hex()}))
"""


def package_modules(directory):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.py")))


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A copy of the source tree (pip builds in the tree it is given), installed with the
    README's two commands."""
    base = tmp_path_factory.mktemp("install")
    for part in ("python", "src"):
        shutil.copytree(os.path.join(SOURCE, part), base / "tree" / part,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    environment = base / "env"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(environment)],
                   check=True, timeout=300)
    python = str(environment / "bin" / "python")
    plain = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_INDEX_URL")}
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           str(base / "tree" / "python")], capture_output=True, text=True,
                          timeout=600, env=plain, cwd=str(base))
    assert done.returncode == 0, done.stdout + done.stderr
    check = subprocess.run([python, "-c", CHECK], capture_output=True, text=True, timeout=120,
                           env=plain, cwd=str(base))
    assert check.returncode == 0, check.stderr
    import json
    return json.loads(check.stdout), base


def test_installed_from_the_source_tree_offline(installed):
    found, base = installed
    assert found["file"].startswith(str(base / "env"))
    assert found["version"] == found["distribution"] == VERSION == brisel.__version__
    assert found["backend"] == ["brisel.backend:BriselBackendEntrypoint"]
    zenith, azimuth = brisel.solar_position("2017-05-05T12:00:00", 50.0, 0.0)
    assert (found["zenith"], found["azimuth"]) == (float(zenith).hex(), float(azimuth).hex())
    site = glob.glob(str(base / "env" / "lib" / "python3*" / "site-packages" / "brisel"))[0]
    assert package_modules(site) == package_modules(os.path.join(SOURCE, "python", "brisel"))
    assert glob.glob(os.path.join(site, "_native.*.so"))
    assert os.path.exists(os.path.join(site, "py.typed"))


def test_build_tree_package_is_the_source_package():
    """The build tree (what the tests and the Debian package use) holds every module of the
    source package, the version of pyproject.toml and the same backend entry point."""
    here = os.path.dirname(brisel.__file__)
    assert package_modules(here) == package_modules(os.path.join(SOURCE, "python", "brisel"))
    project = open(os.path.join(SOURCE, "python", "pyproject.toml")).read()
    assert f'version = "{VERSION}"' in project
    assert 'brisel = "brisel.backend:BriselBackendEntrypoint"' in project
    import importlib.metadata
    assert importlib.metadata.version("brisel") == VERSION
    points = [e for e in importlib.metadata.entry_points(group="xarray.backends")
              if e.name == "brisel"]
    assert [p.value for p in points] == ["brisel.backend:BriselBackendEntrypoint"]


def test_plain_pytest_runs_on_the_installed_package(installed):
    """pytest with nothing but the installed package: no build tree, none of CTest's
    variables, no Brisel program on the PATH. The tests that need no program pass; those
    that do are skipped, each saying which program it lacks."""
    _, base = installed
    plain = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "PIP_INDEX_URL") and not k.startswith("BRISEL_")}
    plain["PATH"] = "/usr/bin:/bin"
    tests = os.path.join(SOURCE, "tests", "python")
    done = subprocess.run([str(base / "env" / "bin" / "python"), "-B", "-m", "pytest", "-q",
                           "-rs", "-p", "no:cacheprovider", os.path.join(tests, "test_changes.py"),
                           os.path.join(tests, "test_read_daily.py"),
                           os.path.join(tests, "test_zen.py")],
                          capture_output=True, text=True, timeout=600, env=plain, cwd=str(base))
    assert done.returncode == 0, done.stdout + done.stderr
    summary = done.stdout.splitlines()[-1]
    assert " passed" in summary and " skipped" in summary and "failed" not in summary, summary
    skipped = [line for line in done.stdout.splitlines() if line.startswith("SKIPPED")]
    assert skipped and all("is neither on the PATH nor named by BRISEL_" in line
                           for line in skipped), skipped
