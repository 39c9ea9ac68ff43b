"""The export to a Zarr store: xr.open_zarr of it equals the netCDF export of the same files,
variable for variable (a differential test against Brisel_Inspect --netcdf); run again it adds
nothing; new days and new entries of a day that grew are added; an export killed part way is
taken back to what it committed, so that the next one leaves no entry doubled or missing; a
daily file whose exported entries changed is refused; the command line does the same."""
import json
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import brisel
from conftest import INSPECT, convert, make_tree, program, record_bytes, write_daily

xr = pytest.importorskip("xarray")
zarr = pytest.importorskip("zarr")
pytest.importorskip("netCDF4")

from test_export import expect_same  # noqa: E402

DIFFERING = ("date_created", "history")


def netcdf_of(paths, out, *options):
    # The fixtures' records name a site an hour (test_a_day_that_grows): one station's export
    # would refuse them (the store's export is told mixed_sites=True), and what is compared
    # here is the layout.
    done = subprocess.run([program(INSPECT), "--netcdf", out, "--mixed-sites", *options, *paths],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return xr.open_dataset(out)


def expect_store_is_export(store, paths, tmp_path, *options):
    """The store's Dataset is the netCDF export's of `paths`, variable for variable."""
    theirs = netcdf_of(paths, str(tmp_path / f"export{len(paths)}.nc"), *options)
    mine = xr.open_zarr(store).load()
    # Zarr keeps texts as variable-length strings, not as characters of a fixed width.
    for name in mine.variables:
        mine[name].encoding.pop("dtype", None) if mine[name].dtype == object else None
        theirs[name].encoding.pop("dtype", None) if theirs[name].dtype == object else None
    expect_same(mine, theirs, json_attributes=True)


def days_of(base, name, days, per_day=6, start="2017-07-01", first_index=0):
    return convert(make_tree(str(base / name), days=days, per_day=per_day, start=start,
                             first_index=first_index), str(base / "out"))


def test_first_export_then_nothing_then_a_new_day_then_a_grown_day(tmp_path):
    store = str(tmp_path / "roof.zarr")
    days = days_of(tmp_path, "first", 3)
    done = brisel.export_zarr(days, store, sza="east", checksums=True)
    assert (done.added, done.new_files, done.rows) == (18, 3, 18)
    expect_store_is_export(store, days, tmp_path, "--sza", "east")
    again = brisel.export_zarr(days, store, sza="east", checksums=True)
    assert (again.added, again.unchanged, again.rows) == (0, 3, 18)
    # A new day; then more entries of that day (a later run of the converter).
    days = days_of(tmp_path, "new", 1, start="2017-07-04", first_index=100)
    assert len(days) == 4
    added = brisel.export_zarr(days, store, sza="east", checksums=True)
    assert (added.added, added.new_files, added.unchanged, added.rows) == (6, 1, 3, 24)
    expect_store_is_export(store, days, tmp_path, "--sza", "east")
    store_chunks = zarr.open_group(store)["spectrum"].chunks
    assert store_chunks == (6, 16)  # the fullest day of the first export, all pixels
    assert zarr.open_group(store)["spectrum"].compressor is not None


def test_a_day_that_grows(tmp_path):
    """Today's file, exported while it grows: each export adds the entries appended since."""
    store = str(tmp_path / "today.zarr")
    path = str(tmp_path / "obs_20170705.spe")
    records = [record_bytes(startHour=h, endHour=h, endMinute=5, site=b"%d" % h)
               for h in range(6, 20)]
    for count, added in ((5, 5), (5, 0), (9, 4), (14, 5)):
        write_daily(path, records[:count], 4)
        done = brisel.export_zarr(path, store, checksums=True, mixed_sites=True)
        assert (done.added, done.rows, done.rewritten) == (added, count, False)
        expect_store_is_export(store, [path], tmp_path)


def test_new_entries_before_the_last_rewrite_the_store(tmp_path):
    store = str(tmp_path / "roof.zarr")
    later = days_of(tmp_path, "later", 1, start="2017-07-10")
    later += [d for d in days_of(tmp_path, "later2", 1, per_day=4, start="2017-07-11",
                                 first_index=20) if d not in later]
    brisel.export_zarr(later, store, checksums=True)
    earlier = [d for d in days_of(tmp_path, "earlier", 1, start="2017-07-01", first_index=50)
               if d not in later]
    done = brisel.export_zarr(earlier, store, checksums=True)
    assert done.rewritten and done.rows == 16
    # (the provenance in the order the files were first exported)
    expect_store_is_export(store, later + earlier, tmp_path)


def test_a_killed_export_leaves_no_entry_doubled_or_missing(tmp_path, monkeypatch):
    """The export stops after its rows were appended and before it committed them (as a kill
    there would); the next one takes the store back and appends them once."""
    store = str(tmp_path / "roof.zarr")
    days = days_of(tmp_path, "first", 2)
    brisel.export_zarr(days, store, checksums=True)
    days = days_of(tmp_path, "new", 2, start="2017-07-03", first_index=100)
    from brisel import zarr_store

    def killed(*arguments, **options):
        raise KeyboardInterrupt("killed before the commit")
    monkeypatch.setattr(zarr_store, "_commit", killed)
    with pytest.raises(KeyboardInterrupt):
        brisel.export_zarr(days, store, checksums=True)
    assert zarr.open_group(store)["spectrum"].shape[0] == 24  # appended, not committed
    monkeypatch.undo()
    done = brisel.export_zarr(days, store, checksums=True)
    assert (done.added, done.rows) == (12, 24)
    expect_store_is_export(store, days, tmp_path)


def test_kills_at_any_moment(tmp_path):
    """Exports killed by SIGKILL at moments spread over one export's time: each next export
    ends with the store of one uninterrupted export."""
    days = days_of(tmp_path, "first", 6, per_day=8)

    def started(store):
        brisel.export_zarr(days[:2], store)
        return subprocess.Popen([sys.executable, "-m", "brisel", "zarr", store, *days],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    began = time.monotonic()
    started(str(tmp_path / "whole.zarr")).wait(timeout=300)
    whole = time.monotonic() - began
    expected = sorted((d, k) for d in days for k in range(8))
    for fraction in (0.55, 0.7, 0.85, 0.95):
        store = str(tmp_path / f"killed{fraction}.zarr")
        child = started(store)
        try:
            child.wait(timeout=fraction * whole)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        done = brisel.export_zarr(days, store)
        assert done.rows == 48, fraction
        mine = xr.open_zarr(store)
        assert sorted(zip(mine.source_file.values, mine.entry_index.values)) == expected
        uninterrupted = xr.open_zarr(str(tmp_path / "whole.zarr"))
        for name in ("time_coverage_start", "time_coverage_end", "provenance"):
            assert mine.attrs[name] == uninterrupted.attrs[name], (fraction, name)
        mine.attrs, uninterrupted.attrs = {}, {}
        xr.testing.assert_identical(mine, uninterrupted)


def test_a_file_given_by_another_path_is_the_file_exported(tmp_path):
    """Through a link, an exported file is still the one exported: nothing is added twice."""
    store = str(tmp_path / "roof.zarr")
    days = days_of(tmp_path, "first", 2)
    brisel.export_zarr(days, store)
    (tmp_path / "links").mkdir()
    for day in days:
        os.symlink(day, tmp_path / "links" / os.path.basename(day))
    again = brisel.export_zarr(str(tmp_path / "links" / "*.spe"), store)
    assert (again.added, again.unchanged, again.rows) == (0, 2, 12)
    assert sorted(set(xr.open_zarr(store).source_file.values)) == days


def test_a_changed_file_is_refused(tmp_path):
    store = str(tmp_path / "roof.zarr")
    path = write_daily(str(tmp_path / "day.spe"), [record_bytes(startHour=h, endHour=h)
                                                   for h in (8, 9, 10)], 4)
    brisel.export_zarr(path, store)
    write_daily(path, [record_bytes(startHour=h, endHour=h) for h in (8, 11, 10, 12)], 4)
    with pytest.raises(ValueError, match="records of its exported entries changed"):
        brisel.export_zarr(path, store)
    with pytest.raises(ValueError, match="exported with"):
        brisel.export_zarr(path, store, sza="east")


def test_the_command_line(tmp_path):
    store = str(tmp_path / "roof.zarr")
    days = days_of(tmp_path, "first", 2)
    run = [sys.executable, "-m", "brisel", "zarr", store, str(tmp_path / "out" / "2017" / "*")]
    first = subprocess.run(run, capture_output=True, text=True, timeout=300)
    assert first.returncode == 0, first.stderr
    assert first.stdout == (f"{store}: 12 entries added from 2 new and 0 grown daily files, 0 "
                            "unchanged; 12 entries in the store\n")
    second = subprocess.run(run, capture_output=True, text=True, timeout=300)
    assert second.stdout == (f"{store}: 0 entries added from 0 new and 0 grown daily files, 2 "
                             "unchanged; 12 entries in the store\n")
    refused = subprocess.run(run + ["--sza", "east"], capture_output=True, text=True, timeout=300)
    assert refused.returncode == 1 and "exported with" in refused.stderr
    for option, kept in ((["--position", "station"], '"position": "station"'),
                         (["--mixed-sites"], '"mixed_sites": true'),
                         (["--quality-limits", "limits.txt"], '"quality_limits": "limits.txt"')):
        refused = subprocess.run(run + option, capture_output=True, text=True, timeout=300)
        assert refused.returncode == 1 and "not {" in refused.stderr, refused.stderr
        assert kept in refused.stderr.split("not {")[1], refused.stderr
    kept = json.loads(open(os.path.join(store, "_brisel", ".zattrs")).read())
    assert kept["rows"] == 12 and [s["path"] for s in kept["sources"]] == days
    assert np.array_equal(xr.open_zarr(store).spectrum.values,
                          brisel.open_archive(days).spectrum.values)


def test_quality_limits_position_and_sites_as_the_export_takes_them(tmp_path):
    """quality_limits, position and mixed_sites are --quality-limits, --position and
    --mixed-sites; the store keeps them as its other options, and a store made before they
    existed is one exported with their defaults."""
    store = str(tmp_path / "roof.zarr")
    days = days_of(tmp_path, "first", 2)
    limits = tmp_path / "limits.txt"
    limits.write_text("saturation_level = 3000\nduration_factor = 30\n")
    station = tmp_path / "station.txt"
    station.write_text("station_name=Roof lab\nlatitude=45.25\nlongitude=-169.5\n")
    options = dict(sza="east", metadata=str(station), quality_limits=str(limits),
                   position="station", checksums=True)
    done = brisel.export_zarr(days, store, **options)
    assert (done.added, done.new_files) == (12, 2)
    # (the values only: a store's time_bnds keeps no coordinates attribute when a station
    # gives the Dataset coordinates, a difference of the Zarr encoding, not of these options)
    theirs = netcdf_of(days, str(tmp_path / "export.nc"), "--sza", "east", "--metadata",
                       str(station), "--quality-limits", str(limits), "--position", "station")
    stored = xr.open_zarr(store)
    for name in ("quality_flag", "solar_zenith_angle", "solar_azimuth_angle"):
        assert np.array_equal(stored[name].values, theirs[name].values), name
    assert stored.quality_flag.attrs["comment"] == theirs.quality_flag.attrs["comment"]
    for name in ("geospatial_lat_min", "geospatial_lon_max"):
        assert stored.attrs[name] == theirs.attrs[name], name
    # The options move the values: the same days under the defaults differ.
    plain = brisel.open_archive(days, sza="east", metadata=str(station))
    assert not np.array_equal(stored.quality_flag.values, plain.quality_flag.values)
    assert not np.array_equal(stored.solar_zenith_angle.values, plain.solar_zenith_angle.values)
    for other in (dict(quality_limits=None), dict(position=None), dict(mixed_sites=True)):
        with pytest.raises(ValueError, match="exported with"):
            brisel.export_zarr(days, store, **dict(options, **other))
    assert brisel.export_zarr(days, store, **options).unchanged == 2
    # A store of an older export keeps no word of these options.
    old = str(tmp_path / "old.zarr")
    brisel.export_zarr(days[:1], old)
    group = zarr.open_group(old, mode="r+")["_brisel"]
    group.attrs["options"] = {k: v for k, v in group.attrs["options"].items()
                              if k not in ("quality_limits", "position", "mixed_sites")}
    zarr.consolidate_metadata(old)
    assert brisel.export_zarr(days, old).new_files == 1
    with pytest.raises(ValueError, match="exported with"):
        brisel.export_zarr(days, old, quality_limits=str(limits))
