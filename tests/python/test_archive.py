"""Many daily files as one Dataset: brisel.open_archive (its equality with the netCDF export is
in test_export.py), xr.open_mfdataset with brisel.combine_attrs, and what either keeps of the
attributes of every file; the spectra one chunk per daily file, each chunk's array small and
free of open files, so that it pickles for another process."""
import os
import pickle
import warnings

import numpy as np
import pytest

import brisel
from conftest import convert, make_tree, write_daily, record_bytes

xr = pytest.importorskip("xarray")
dask = pytest.importorskip("dask")

DIFFERING = ("date_created", "history")


@pytest.fixture(scope="module")
def month(tmp_path_factory):
    base = tmp_path_factory.mktemp("month")
    days = convert(make_tree(str(base / "in"), days=5, per_day=7, start="2017-06-28"),
                   str(base / "out"))
    return base, days


def test_open_mfdataset_with_combine_attrs_has_every_days_attributes(month):
    base, days = month
    pattern = str(base / "out" / "2017" / "obs_*.spe")
    joined = xr.open_mfdataset(pattern, engine="brisel", combine_attrs=brisel.combine_attrs,
                               sza="east")
    plain = xr.open_mfdataset(pattern, engine="brisel", sza="east")
    archive = brisel.open_archive(pattern, sza="east")
    # Without it, xarray keeps the first day's: the fault this guards against.
    assert plain.attrs["time_coverage_end"] < joined.attrs["time_coverage_end"]
    assert plain.attrs["provenance"].count("\n") == 0
    assert joined.attrs["provenance"].split("\n") == \
        [f"{day}: {os.path.getsize(day)} bytes" for day in days]
    for key in archive.attrs:
        if key not in DIFFERING:
            assert np.array_equal(joined.attrs[key], archive.attrs[key]), key
    starts = archive.time_bnds.values[:, 0]
    ends = archive.time_bnds.values[:, 1]
    assert joined.attrs["time_coverage_start"] == \
        np.datetime_as_string(starts.min(), unit="s") + "Z"
    assert joined.attrs["time_coverage_end"] == np.datetime_as_string(ends.max(), unit="s") + "Z"
    assert joined.attrs["time_coverage_duration"] == "P4DT12H51S"
    # The variables keep their own attributes, the first day's.
    assert joined.spectrum.attrs == plain.spectrum.attrs == archive.spectrum.attrs
    xr.testing.assert_equal(joined.drop_vars("source_file").load(),
                            archive.drop_vars("source_file").load())


def test_combine_attrs_widens_the_bounds_and_joins_the_lines():
    first = {"time_coverage_start": "2017-05-05T06:00:00Z", "time_coverage_end":
             "2017-05-05T18:00:00Z", "geospatial_lat_min": 45.0, "geospatial_lat_max": 45.0,
             "provenance": "a: 1 bytes", "history": "h1", "title": "first"}
    second = {"time_coverage_start": "2017-05-04T06:00:00Z", "time_coverage_end":
              "2017-05-06T00:00:01Z", "geospatial_lat_min": 44.5, "geospatial_lat_max": 46.0,
              "provenance": "b: 2 bytes\na: 1 bytes", "history": "h2", "title": "second"}
    combined = brisel.combine_attrs([first, second])
    assert combined == {
        "time_coverage_start": "2017-05-04T06:00:00Z", "time_coverage_end":
        "2017-05-06T00:00:01Z", "time_coverage_duration": "P1DT18H1S",
        "geospatial_lat_min": 44.5, "geospatial_lat_max": 46.0,
        "provenance": "a: 1 bytes\nb: 2 bytes", "history": "h1\nh2", "title": "first"}
    # A variable's attributes: the first ones.
    assert brisel.combine_attrs([{"units": "s"}, {"units": "h"}]) == {"units": "s"}


def test_inputs_as_patterns_directories_files_and_lists(month):
    base, days = month
    out = str(base / "out")
    june_30 = [d for d in days if "obs_20170630" in d]
    cases = [  # what is given, the files taken in that order
        (os.path.join(out, "2017", "*.spe"), days),
        (out, days),
        (days[::-1], days[::-1]),
        ([days[-1], os.path.join(out, "2017", "obs_2017063*.spe"), days[0]],
         [days[-1]] + june_30 + [days[0]]),
    ]
    for given, expected in cases:
        opened = brisel.open_archive(given)
        assert [line.split(": ")[0] for line in opened.attrs["provenance"].split("\n")] == \
            expected, given
        assert opened.sizes["time"] == sum(len(brisel.read_daily(d)) for d in expected)
    with pytest.raises(FileNotFoundError, match="no file matches"):
        brisel.open_archive(os.path.join(out, "2017", "roof_*.spe"))


def test_one_chunk_per_daily_file_each_pickling_small(month):
    base, days = month
    archive = brisel.open_archive(days)
    counts = [len(brisel.read_daily(d)) for d in days]
    assert archive.spectrum.chunks == (tuple(counts), (16,))
    tasks = list(dict(archive.spectrum.data.__dask_graph__()).values())
    assert len(tasks) == len(days)
    for task in tasks:
        assert isinstance(task[1], brisel.backend.DailySpectrumArray)
        assert len(pickle.dumps(task)) < 1024
    day = xr.open_dataset(days[0], engine="brisel", chunks={})
    assert day.spectrum.chunks == ((counts[0],), (16,))
    assert day.spectrum.encoding["preferred_chunks"] == {"time": (counts[0],), "pixel": 16}
    lazy = brisel.open_archive(days, chunks=None)
    assert lazy.spectrum.chunks is None
    assert np.array_equal(lazy.spectrum.values, archive.spectrum.values)


def test_a_files_rows_out_of_time_order_read_back_in_place(tmp_path):
    """A day whose entries are not in time order: one chunk still, its entries as runs."""
    path = write_daily(str(tmp_path / "d.spe"), [
        record_bytes(startHour=h, endHour=h, site=b"%d" % h) for h in (9, 7, 8, 12, 10, 11)], 3)
    archive = brisel.open_archive(path, mixed_sites=True)
    assert archive.site.values.tolist() == ["7", "8", "9", "10", "11", "12"]
    spectra = np.asarray(brisel.read_daily(path).spectra)
    assert np.array_equal(archive.spectrum.values, spectra[[1, 2, 0, 4, 5, 3]])
    assert np.array_equal(archive.spectrum[[5, 0], 1:].values, spectra[[3, 1], 1:])


def test_damaged_files_warn_where_the_caller_is(tmp_path):
    tail = write_daily(str(tmp_path / "tail.spe"), [record_bytes(), record_bytes()], 2,
                       record_count=1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        brisel.open_archive(tail)
        xr.open_dataset(tail, engine="brisel")
    assert [w.filename for w in caught] == [__file__, __file__]
    assert all(issubclass(w.category, brisel.backend.DailyFileWarning) for w in caught)
