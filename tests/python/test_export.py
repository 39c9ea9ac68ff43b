"""The backend's Dataset and brisel.open_archive's against xr.open_dataset of Brisel_Inspect
--netcdf of the same files with the same options: every variable (values, dtype, dimensions,
attributes and the encoding that the netCDF file carries: _FillValue, units, calendar,
coordinates) and every global attribute, so that the ways of opening daily files stay one
layout.

Two global attributes differ by what they are: date_created (the time the file was written or
the Dataset opened) and history (which says how). They are checked for their form and left out
of the comparison. The backend reads every byte only when asked (checksums=True), which these
comparisons do, so that provenance is compared too."""
import itertools
import os
import re
import subprocess
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("netCDF4")

import brisel  # noqa: E402
from conftest import SOURCE, INSPECT, convert, make_tree, program, record_bytes, write_daily  # noqa

DIFFERING = ("date_created", "history")
ENCODED = ("_FillValue", "units", "calendar", "coordinates", "dtype")


def export(paths, options, out):
    done = subprocess.run([program(INSPECT), "--netcdf", out, *options, *paths],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode in (0, 1), done.stderr
    assert os.path.exists(out), done.stderr
    return done


def backend_options(options):
    """The backend's keywords of the inspector's options."""
    names = {"--sza": "sza", "--utc-offset": "utc_offset", "--metadata": "metadata",
             "--wavelengths": "wavelengths", "--quality-limits": "quality_limits",
             "--position": "position"}
    keywords = {"mixed_sites": True} if "--mixed-sites" in options else {}
    options = [o for o in options if o != "--mixed-sites"]
    keywords.update({names[options[i]]: options[i + 1] for i in range(0, len(options), 2)})
    keywords["checksums"] = True
    return keywords


def expect_same(mine, theirs, json_attributes=False):
    """`mine` is `theirs`: every variable and attribute, of the same types and in the same
    order; with `json_attributes`, the attributes by their values only (a Zarr store keeps
    them as JSON: its numbers have no width, its keys no order)."""
    assert set(mine.variables) == set(theirs.variables)
    assert set(mine.coords) == set(theirs.coords)
    assert dict(mine.sizes) == dict(theirs.sizes)
    for name in theirs.variables:
        a, b = mine[name], theirs[name]
        assert a.dims == b.dims, name
        assert a.dtype == b.dtype, name
        assert a.attrs.keys() == b.attrs.keys(), name
        for key in b.attrs:
            assert np.array_equal(a.attrs[key], b.attrs[key]), (name, key)
            assert json_attributes or \
                np.asarray(a.attrs[key]).dtype == np.asarray(b.attrs[key]).dtype, (name, key)
        for key in ENCODED:
            left, right = a.encoding.get(key), b.encoding.get(key)
            if key == "_FillValue" and left is not None and right is not None:
                assert np.isnan(left) == np.isnan(right), (name, key)
                assert json_attributes or \
                    np.asarray(left).dtype == np.asarray(right).dtype, (name, key)
            else:
                assert left == right, (name, key)
        if a.dtype.kind == "f":
            # Bit for bit, NaN included.
            assert np.array_equal(a.values.view(f"u{a.dtype.itemsize}"),
                                  b.values.view(f"u{b.dtype.itemsize}")), name
        else:
            assert np.array_equal(a.values, b.values), name
    assert (sorted(mine.attrs) if json_attributes else list(mine.attrs)) == \
        (sorted(theirs.attrs) if json_attributes else list(theirs.attrs))
    for key in theirs.attrs:
        if key in DIFFERING:
            continue
        assert np.array_equal(mine.attrs[key], theirs.attrs[key]), key
        assert json_attributes or \
            type(mine.attrs[key]) is type(theirs.attrs[key]), key  # noqa: E721 (exactly)
    for key in DIFFERING:
        assert mine.attrs[key][:4].isdigit() and theirs.attrs[key][:4].isdigit()
    xr.testing.assert_identical(mine.assign_attrs({k: 0 for k in DIFFERING}),
                                theirs.assign_attrs({k: 0 for k in DIFFERING}))


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    base = tmp_path_factory.mktemp("export")
    binary = convert(make_tree(str(base / "bin"), days=3, per_day=9, pixels=16),
                     str(base / "out-bin"))
    text = convert(make_tree(str(base / "std"), days=2, per_day=6, pixels=16,
                             start="2016-02-28", std=True, first_index=500),
                   str(base / "out-std"), std=True)
    station = base / "station.txt"
    station.write_text("title=Roof spectra\nstation_name=Roof lab\nlatitude=45.25\n"
                       "longitude=10.5\naltitude=212\ninstitution=Tarvik\n")
    odd_station = base / "odd-station.txt"
    odd_station.write_bytes(
        b"  # a comment after blanks\n\t; and one after a tab\n"
        b"\tTitle \t=\t Roof\tspectra \r\n"
        b"title=second title\n"
        b"institution=Tarvik Genf\xe8ve\n"
        b"creator_name = J\xc3\xb6rg = operator\n"
        b"no equals sign\n"
        b"altitud=3\n"
        b"latitude= 45.25e0 \n"
        b"longitude=0x1.5p3\n"
        b"altitude=12km\n"
        b"station_name=\n"
        b"keywords=a;b, c\n")
    # Half the globe from the records of "placed": night there while they have the day.
    night_station = base / "night-station.txt"
    night_station.write_text("station_name=Roof lab\nlatitude=45.25\nlongitude=-169.5\n")
    limits = base / "limits.txt"
    # Limits that flip flags of make_mfc days: every spectrum saturated, no timing fault.
    limits.write_text("saturation_level = 3000\nduration_factor = 30\n")
    calibration = base / "calibration.txt"
    calibration.write_text("# nm\n" + "".join(f"{400 + p * 0.5}\n" for p in range(16)))
    odd = write_daily(str(base / "odd.spe"), [
        record_bytes(site="Zürich".encode(), infoText1="Genève".encode("latin-1"),
                     startHour=23, startMinute=59, endHour=0, endMinute=1, latitude=float("nan"),
                     elevation=float("inf"), temperature=float("-inf")),
        record_bytes(month=2, day=30),
        record_bytes(startHour=5, endHour=5, site=b"a much longer site name than the others"),
        record_bytes(startHour=5, endHour=5, fileName=b"tie"),
        # Dated outside the years a daily file's first record may have: no time, left out.
        record_bytes(year=1899, month=12, day=31), record_bytes(year=2201),
        record_bytes(year=32767, month=12, day=31, startHour=23, endHour=0),
        record_bytes(year=1, month=1, day=1)], 16)
    # One site, 4.75 degrees north of the station's file "station", with a noon in between.
    placed = write_daily(str(base / "placed.spe"), [
        record_bytes(startHour=h, endHour=h, site=b"Roof lab", latitude=50.0, longitude=10.5)
        for h in (6, 11, 17)], 16)
    tail = write_daily(str(base / "tail.spe"), [record_bytes(), record_bytes()], 16,
                       record_count=1)
    # A tree whose links lead the walk astray: a link back up, a second link to a directory
    # walked already, and one that leads nowhere; each is passed over.
    linked = base / "linked"
    (linked / "2017").mkdir(parents=True)
    for day in binary[:2]:
        (linked / "2017" / os.path.basename(day)).write_bytes(open(day, "rb").read())
    os.symlink("..", linked / "2017" / "up")
    os.symlink("2017", linked / "again")
    os.symlink("missing", linked / "nowhere")
    return {"binary": binary, "text": text, "dir": str(base / "out-bin"), "odd": odd,
            "linked": str(linked), "placed": placed,
            "tail": tail, "station": str(station), "calibration": str(calibration),
            "limits": str(limits),
            "odd station": str(odd_station), "night station": str(night_station),
            "base": base}


CASES = [  # name, the inputs, the inspector's options
    ("one binary day", lambda t: [t["binary"][0]], []),
    ("one STD day with the solar angles", lambda t: [t["text"][0]], ["--sza", "east"]),
    ("a tree, west longitudes, station clock at UTC+01:00", lambda t: [t["dir"]],
     ["--sza", "west", "--utc-offset", "+01:00"]),
    ("days of both kinds with the station's metadata", lambda t: t["binary"] + t["text"],
     ["--metadata", "station"]),
    ("the shipped station description, every key", lambda t: [t["binary"][2]],
     ["--sza", "east", "--metadata", "example"]),
    ("a station description of odd lines", lambda t: [t["binary"][0]],
     ["--metadata", "odd station"]),
    ("a calibration file", lambda t: [t["binary"][1]], ["--wavelengths", "calibration"]),
    ("quality limits of a file", lambda t: [t["binary"][1]], ["--quality-limits", "limits"]),
    ("polynomial wavelengths", lambda t: [t["binary"][1]], ["--wavelengths", "350,0.25,-1e-4"]),
    ("texts, ties, missing values, an entry without a date", lambda t: [t["odd"]],
     ["--sza", "east", "--mixed-sites"]),
    ("records far from the station, their own positions", lambda t: [t["placed"]],
     ["--sza", "east", "--metadata", "station"]),
    ("records far from the station, the station's position asked", lambda t: [t["placed"]],
     ["--sza", "east", "--metadata", "station", "--position", "station"]),
    ("the station's position asked, half the globe away", lambda t: [t["placed"]],
     ["--sza", "east", "--metadata", "night station", "--position", "station"]),
    ("the station's position asked for records that hold none", lambda t: t["binary"][:2],
     ["--sza", "west", "--metadata", "station", "--position", "station"]),
    ("a file with an uncounted entry", lambda t: [t["tail"], t["binary"][0]], []),
    ("a tree with links back up, twice to one directory and to nowhere",
     lambda t: [t["linked"]], []),
]


@pytest.mark.parametrize("opener", ["backend", "open_archive"])
@pytest.mark.parametrize("name, inputs, options", CASES, ids=[c[0] for c in CASES])
def test_backend_dataset_equals_the_export(trees, tmp_path, name, inputs, options, opener):
    paths = inputs(trees)
    trees = dict(trees, example=os.path.join(SOURCE, "examples", "station-metadata.txt"))
    # (the files' names stand for their paths; "--position station" is the option's value)
    options = [trees.get(o, o) if o in ("station", "odd station", "night station",
                                        "calibration", "example", "limits")
               and options[i - 1] != "--position"
               else o for i, o in enumerate(options)]
    out = str(tmp_path / "export.nc")
    export(paths, options, out)
    theirs = xr.open_dataset(out)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", brisel.backend.DailyFileWarning)
        warnings.simplefilter("ignore", brisel.backend.MetadataWarning)
        if opener == "open_archive":
            mine = brisel.open_archive(paths, **backend_options(options))
        elif len(paths) == 1:
            mine = xr.open_dataset(paths[0], engine="brisel", **backend_options(options))
        else:
            mine = brisel.backend.open_daily_dataset(paths, **{
                k: v for k, v in backend_options(options).items()})
    expect_same(mine, theirs)


def test_the_comparison_sees_a_difference(trees, tmp_path):
    """The comparison fails for a Dataset that differs in one value or one attribute."""
    out = str(tmp_path / "export.nc")
    export([trees["binary"][0]], [], out)
    theirs = xr.open_dataset(out)
    mine = xr.open_dataset(trees["binary"][0], engine="brisel", checksums=True)
    expect_same(mine, theirs)
    changed = mine.load().copy(deep=True)
    value = changed["spectrum"].values[0, 0]
    changed["spectrum"].values[0, 0] = np.nextafter(value, np.float32(np.inf))
    assert changed["spectrum"].values[0, 0] != theirs["spectrum"].values[0, 0]
    with pytest.raises(AssertionError):
        expect_same(changed, theirs)
    missing = mine.copy()
    missing.attrs["provenance"] = mine.attrs["provenance"].split(", SHA-256")[0]
    with pytest.raises(AssertionError):
        expect_same(missing, theirs)
    renamed = mine.copy()
    renamed.scans.attrs["long_name"] = "scans"
    with pytest.raises(AssertionError):
        expect_same(renamed, theirs)


SITES = [  # (site, latitude, longitude) of each of two files' records; refused as mixed?
    ("one site", (b"Roof lab", 50.0, 10.5), (b"Roof lab", 50.0, 10.5), False),
    ("positions within a site's 0.01 degrees", (b"Roof lab", 50.0, 10.5),
     (b"Roof lab", 50.005, 10.495), False),
    ("one site on both sides of the date line", (b"Roof lab", 50.0, 179.998),
     (b"Roof lab", 50.0, -179.998), False),
    ("a record that names no site", (b"Roof lab", 50.0, 10.5), (b"", 50.0, 10.5), False),
    ("a record that holds no position", (b"Roof lab", 50.0, 10.5), (b"Roof lab", 0.0, 0.0),
     False),
    ("two site names", (b"Roof lab", 50.0, 10.5), (b"Lake hut", 50.0, 10.5), True),
    ("one name, latitudes 0.02 degrees apart", (b"Roof lab", 50.0, 10.5),
     (b"Roof lab", 50.02, 10.5), True),
    ("no names, longitudes 1 degree apart", (b"", 50.0, 10.5), (b"", 50.0, 11.5), True),
]


@pytest.mark.parametrize("first, second, mixed", [c[1:] for c in SITES],
                         ids=[c[0] for c in SITES])
def test_entries_of_several_sites_are_refused_as_the_export_refuses_them(tmp_path, first,
                                                                         second, mixed):
    """The backend refuses what the inspector's export refuses without --mixed-sites, with the
    same account of the sites, and mixed_sites=True opens what --mixed-sites exports."""
    (tmp_path / "days").mkdir()
    paths = []
    for k, (site, latitude, longitude) in enumerate((first, second)):
        paths.append(write_daily(str(tmp_path / "days" / f"{'ab'[k]}.spe"), [
            record_bytes(startHour=9 + k, endHour=9 + k, site=site, latitude=latitude,
                         longitude=longitude)], 2))
    out = str(tmp_path / "export.nc")
    done = subprocess.run([program(INSPECT), "--netcdf", out, *paths], capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, os.path.exists(out)) == ((1, False) if mixed else (0, True)), \
        done.stderr
    openers = [lambda **k: xr.open_dataset(str(tmp_path / "days"), engine="brisel", **k),
               lambda **k: brisel.open_archive(paths, **k),
               # (a new store each time: a store keeps the options it was made with)
               lambda **k: brisel.export_zarr(paths, str(tmp_path / f"{next(stores)}.zarr"),
                                              **k)]
    stores = itertools.count()
    for opener in openers[:2] + ([openers[2]] if zarr_present() else []):
        if mixed:
            told = done.stderr.split("the entries come from more than one site: ")[1]
            sites = told.split("; nothing written (--mixed-sites exports them together)\n")[0]
            assert sites and "\n" not in sites, done.stderr
            with pytest.raises(brisel.backend.MixedSitesError) as refused:
                opener()
            assert str(refused.value) == ("the entries come from more than one site: " + sites +
                                          "; mixed_sites=True opens them together")
            assert isinstance(refused.value, ValueError)
        else:
            opener()
        opener(mixed_sites=True)
    allowed = subprocess.run([program(INSPECT), "--netcdf", out, "--mixed-sites", *paths],
                             capture_output=True, text=True, timeout=60)
    assert allowed.returncode == 0, allowed.stderr


def zarr_present():
    try:
        import zarr  # noqa: F401
    except ImportError:
        return False
    return True


@pytest.mark.parametrize("options, message", [
    ({"position": "station"},
     "position='station' takes the station's position from metadata, whose latitude and "
     "longitude are not both given"),
    ({"position": "station", "metadata": "no longitude"},
     "position='station' takes the station's position from metadata"),
    ({"position": "the roof"}, "position must be None, 'records' or 'station', not 'the roof'"),
])
def test_the_stations_position_needs_a_station(trees, tmp_path, options, message):
    """As --position station without a latitude and longitude in --metadata: refused."""
    if "metadata" in options:
        partial = tmp_path / "partial.txt"
        partial.write_text("station_name=Roof lab\nlatitude=45.25\n")
        options = dict(options, metadata=str(partial))
        done = subprocess.run([program(INSPECT), "--netcdf", str(tmp_path / "x.nc"),
                               "--metadata", str(partial), "--position", "station",
                               trees["placed"]], capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and "latitude and longitude are not both given" in \
            done.stderr, done.stderr
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        xr.open_dataset(trees["placed"], engine="brisel", **options)
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        brisel.open_archive(trees["placed"], **options)
