"""The backend on a Dask cluster of worker processes (Debian's python3-distributed): the
Datasets and their spectra pickle without open files, locks or data, the workers open the
daily files themselves, and a reduction over many days of two stations gives, bit for bit,
what one process computes."""
import pickle

import numpy as np
import pytest

import brisel
from conftest import convert, make_tree

xr = pytest.importorskip("xarray")
distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def stations(tmp_path_factory):
    """Twelve days of two stations (one binary, one STD) in one output tree."""
    base = tmp_path_factory.mktemp("stations")
    convert(make_tree(str(base / "roof"), days=12, per_day=10, start="2017-06-01"),
            str(base / "out"))
    config_out = str(base / "out")
    assert len(list((base / "out" / "2017").glob("*.spe"))) == 12
    convert(make_tree(str(base / "hill"), days=12, per_day=6, start="2017-06-01", std=True,
                      first_index=400), config_out, std=True, prefix="hill")
    return base


def daily_means(pattern, **opening):
    """The daily mean spectrum of the spectrum measurements of the files of `pattern`."""
    ds = xr.open_mfdataset(pattern, engine="brisel", combine_attrs=brisel.combine_attrs,
                           **opening)
    spectra = ds.spectrum.where(ds.measurement_type == brisel.MEAS_SPECTRUM)
    return spectra.resample(time="1D").mean()


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as local:
        with distributed.Client(local) as client:
            yield client


def test_arrays_pickle_small_without_files_or_locks(stations):
    day = sorted((stations / "out" / "2017").glob("*.spe"))[0]
    ds = xr.open_dataset(day, engine="brisel", chunks={})
    array = ds.spectrum.variable._data
    data = pickle.dumps(ds)
    assert len(data) < 64 * 1024
    for key, value in dict(ds.spectrum.data.__dask_graph__()).items():
        if "Adapter" in type(value).__name__ or "Lazily" in type(value).__name__:
            assert len(pickle.dumps(value)) < 1024, key
    again = pickle.loads(data)
    assert np.array_equal(again.spectrum.values, ds.spectrum.values)
    assert array is not None


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_a_reduction_on_worker_processes_is_the_one_of_one_process(stations, cluster):
    pattern = str(stations / "out" / "2017" / "{}_*.spe")
    workers = set(cluster.scheduler_info()["workers"])
    assert len(workers) == 3
    for station in ("obs", "hill"):
        expected = daily_means(pattern.format(station)).compute(scheduler="synchronous")
        assert expected.sizes["time"] == 12 and np.isfinite(expected.values).any()
        on_cluster = daily_means(pattern.format(station), parallel=True).compute()
        assert on_cluster.values.tobytes() == expected.values.tobytes()
        xr.testing.assert_identical(on_cluster, expected)
    # Every worker read daily files: the work was spread, not done by the client.
    opened = cluster.run(lambda: len(__import__("brisel._files")._files._CACHE.files))
    assert sum(1 for count in opened.values() if count) >= 2
