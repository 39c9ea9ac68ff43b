"""The xarray backend (engine="brisel") against the netCDF layout of the export, as the layout
document states it, on converted days and on daily files built byte by byte: the dimensions and
coordinates, every variable's values and attributes, the order of the entries, the options
(utc_offset, metadata, wavelengths, sza), what a damaged or odd file gives, guess_can_open,
open_mfdataset over a year, and what the walk of a directory says of entries it cannot
examine."""
import datetime
import json
import os
import re
import struct
import subprocess
import sys
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pytest.importorskip("dask")

import brisel  # noqa: E402
from brisel.backend import (BriselBackendEntrypoint, DailyFileWarning,  # noqa: E402
                            MetadataWarning, WalkWarning)
from conftest import SOURCE, VERSION, convert, make_tree, record_bytes, write_daily  # noqa: E402


# name: (dtype, units or None, long_name, standard_name or None, can be missing)
ALONG_TIME = {
    "measurement_duration": ("float32", "s", "duration of the measurement", None, False),
    "measurement_type": ("int32", None, "measurement type", None, False),
    "scans": ("int32", "1", "number of scans", None, False),
    "exposure_time": ("float32", "s", "exposure time of one scan", None, True),
    "total_time": ("float32", "s", "total time as recorded", None, True),
    "viewing_elevation_angle": ("float32", "degree", "viewing elevation angle", None, True),
    "viewing_zenith_angle": ("float32", "degree", "viewing zenith angle", "zenith_angle", True),
    "viewing_azimuth_angle": ("float32", "degree", "viewing azimuth angle", None, True),
    "temperature": ("float32", None, "temperature", None, True),
    "site_latitude": ("float32", "degrees_north", "latitude of the site as recorded", None,
                      True),
    "site_longitude": ("float32", "degrees_east", "longitude of the site", None, True),
    "site": ("object", None, "site", None, False),
    "info_text_1": ("object", None, "first information text", None, False),
    "info_text_2": ("object", None, "second information text", None, False),
    "file_name": ("object", None, "file name of the measurement", None, False),
    "source_file": ("object", None, "daily file of the entry", None, False),
    "entry_index": ("int32", "1", "index of the entry in its daily file", None, False),
    "quality_flag": ("int32", None, "quality flags of the measurement", "quality_flag", False),
    "solar_zenith_angle": ("float64", "degree", "solar zenith angle", "solar_zenith_angle",
                           True),
    "solar_azimuth_angle": ("float64", "degree", "solar azimuth angle", "solar_azimuth_angle",
                            True),
}


def utc(record, part):
    t = record[part]
    date = record["date"]
    return datetime.datetime(int(date["year"]), int(date["month"]), int(date["day"]),
                             int(t["hour"]), int(t["minute"]), int(t["second"]))


def start_and_end(record):
    start, end = utc(record, "startTime"), utc(record, "endTime")
    return start, end + datetime.timedelta(days=1) if end < start else end


def as_datetime64(moment):
    return np.datetime64(moment, "ns")


@pytest.fixture(scope="module")
def days(tmp_path_factory):
    base = tmp_path_factory.mktemp("days")
    return convert(make_tree(str(base / "bin"), days=2, per_day=9), str(base / "out"))


def test_a_day_has_the_layout_of_the_export(days):
    path = days[0]
    day = brisel.read_daily(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds = xr.open_dataset(path, engine="brisel", sza="east")
    n, pixels = len(day), day.pixel_count
    assert dict(ds.sizes) == {"time": n, "nv": 2, "pixel": pixels}
    assert set(ds.coords) == {"time", "pixel"}
    assert ds.time.dtype == np.dtype("datetime64[ns]")
    assert np.all(np.diff(ds.time.values) >= np.timedelta64(0))
    assert ds.pixel.values.tolist() == list(range(pixels)) and ds.pixel.dtype == np.int32
    assert ds.pixel.attrs == {"units": "1", "long_name": "pixel index"}
    assert ds.time.attrs == {
        "long_name": "start of the measurement", "standard_name": "time", "axis": "T",
        "bounds": "time_bnds",
        "comment": "the record's date and start time, the station clock taken as UTC"}
    assert ds.time.encoding["units"] == "seconds since 1970-01-01 00:00:00 UTC"
    assert ds.time.encoding["calendar"] == "standard"
    assert ds.time_bnds.dims == ("time", "nv")
    assert ds.time_bnds.attrs == {"long_name": "start and end of the measurement",
                                  "comment": "an end time before the start time is on the next day"}
    for name, (dtype, units, long_name, standard_name, missing) in ALONG_TIME.items():
        variable = ds[name]
        assert variable.dims == ("time",), name
        assert variable.dtype == np.dtype(dtype), name
        assert variable.attrs.get("units") == units, name
        assert variable.attrs["long_name"] == long_name, name
        assert variable.attrs.get("standard_name") == standard_name, name
        fill = variable.encoding.get("_FillValue")
        assert (fill is not None and np.isnan(fill)) == missing, name
        assert "coordinates" not in variable.encoding, name
    assert ds.spectrum.dims == ("time", "pixel") and ds.spectrum.dtype == np.float32
    assert ds.spectrum.attrs == {
        "units": "1", "long_name": "spectrum",
        "comment": "raw detector counts: the 4-byte values of the daily file read as float32, "
                   "unchanged", "ancillary_variables": "quality_flag"}
    # Every row is the entry that source_file and entry_index name, field by field.
    for row in range(n):
        source = brisel.read_daily(ds.source_file.values[row])
        k = int(ds.entry_index.values[row])
        record = source.records[k]
        assert ds.spectrum.values[row].tobytes() == source.spectra[k].tobytes()
        start, end = start_and_end(record)
        assert ds.time.values[row] == as_datetime64(start)
        assert np.array_equal(ds.time_bnds.values[row], [as_datetime64(start), as_datetime64(end)])
        assert ds.measurement_duration.values[row] == (end - start).total_seconds()
        assert ds.measurement_type.values[row] == record["measurementType"]
        assert ds.scans.values[row] == record["scans"]
        for name, field in (("exposure_time", "exposureTime"), ("total_time", "totalTime"),
                            ("viewing_elevation_angle", "elevation"),
                            ("viewing_azimuth_angle", "azimuth"), ("temperature", "temperature"),
                            ("site_latitude", "latitude"), ("site_longitude", "longitude")):
            assert ds[name].values[row] == record[field], name
        assert ds.viewing_zenith_angle.values[row] == np.float32(90.0 - float(record["elevation"]))
        for name, field in (("site", "site"), ("info_text_1", "infoText1"),
                            ("info_text_2", "infoText2"), ("file_name", "fileName")):
            assert ds[name].values[row] == brisel.record_text(record[field]), name
        middle = start + (end - start) / 2
        zenith, azimuth = brisel.solar_position(np.datetime64(middle, "ms"),
                                                float(record["latitude"]),
                                                float(record["longitude"]))
        assert ds.solar_zenith_angle.values[row] == zenith
        assert ds.solar_azimuth_angle.values[row] == azimuth
    assert sorted(ds.entry_index.values.tolist()) == list(range(n))
    assert ds.measurement_type.attrs["flag_values"].tolist() == [1, 3, 4, 5, 8]
    assert ds.measurement_type.attrs["flag_meanings"] == "spectrum zenith dark lamp offset"


def test_global_attributes_of_a_day(days):
    path = days[0]
    ds = xr.open_dataset(path, engine="brisel", sza="east", checksums=True)
    attrs = ds.attrs
    assert list(attrs)[:3] == ["Conventions", "title", "summary"]
    assert attrs["Conventions"] == "CF-1.8, ACDD-1.3"
    assert attrs["title"] == "Spectra from Brisel daily files"
    assert attrs["product_version"] == VERSION
    assert attrs["record_clock_utc_offset"] == "+00:00"
    start = ds.time_bnds.values[:, 0].min()
    end = ds.time_bnds.values[:, 1].max()

    def iso(t):
        return np.datetime_as_string(t, unit="s") + "Z"
    assert (attrs["time_coverage_start"], attrs["time_coverage_end"]) == (iso(start), iso(end))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", attrs["date_created"])
    assert attrs["history"].startswith(attrs["date_created"] + ": ")
    assert attrs["geospatial_lat_min"] == attrs["geospatial_lat_max"] == 45.25
    assert attrs["geospatial_lon_min"] == attrs["geospatial_lon_max"] == 10.5
    import hashlib
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    assert attrs["provenance"] == f"{path}: {os.path.getsize(path)} bytes, SHA-256 {digest}"
    lazy = xr.open_dataset(path, engine="brisel")
    assert lazy.attrs["provenance"] == f"{path}: {os.path.getsize(path)} bytes"
    assert "featureType" not in attrs and "geospatial_vertical_min" not in attrs
    assert lazy.site_longitude.attrs["units"] == "degree"
    assert "solar_zenith_angle" not in lazy


@pytest.mark.parametrize("seconds, text", [
    (0, "PT0S"), (90, "PT1M30S"), (3600, "PT1H"), (86400, "P1D"), (93605, "P1DT2H5S"),
    (2 * 86400 + 59, "P2DT59S")])
def test_coverage_duration(tmp_path, seconds, text):
    records = [record_bytes(startHour=0, endHour=0, endMinute=0)]
    end = datetime.datetime(2017, 5, 5) + datetime.timedelta(seconds=seconds)
    records.append(record_bytes(day=end.day, startHour=0, endHour=end.hour, endMinute=end.minute,
                                endSecond=end.second))
    path = write_daily(str(tmp_path / "d.spe"), records, 2)
    assert xr.open_dataset(path, engine="brisel").attrs["time_coverage_duration"] == text


def test_entries_sorted_by_start_ties_in_file_and_entry_order(tmp_path):
    first = write_daily(str(tmp_path / "a.spe"), [
        record_bytes(startHour=12, endHour=12, site=b"a0"),
        record_bytes(startHour=9, endHour=9, site=b"a1"),
        record_bytes(startHour=12, endHour=12, site=b"a2")], 2)
    second = write_daily(str(tmp_path / "b.spe"), [
        record_bytes(startHour=12, endHour=12, site=b"b0"),
        record_bytes(startHour=8, endHour=8, site=b"b1")], 2)
    ds = xr.open_dataset(str(tmp_path), engine="brisel", mixed_sites=True)
    assert ds.site.values.tolist() == ["b1", "a1", "a0", "a2", "b0"]
    assert ds.entry_index.values.tolist() == [1, 1, 0, 2, 0]
    assert ds.source_file.values.tolist() == [second, first, first, first, second]
    assert ds.spectrum.values[0].tolist() == [1000.0, 1001.0]
    assert ds.sel(time=slice("2017-05-05T08:30", "2017-05-05T11:00")).site.values.tolist() == \
        ["a1"]


def test_end_before_start_is_on_the_next_day(tmp_path):
    path = write_daily(str(tmp_path / "d.spe"), [
        record_bytes(startHour=23, startMinute=58, endHour=0, endMinute=2)], 2)
    ds = xr.open_dataset(path, engine="brisel")
    assert np.array_equal(ds.time_bnds.values[0],
                          [as_datetime64(datetime.datetime(2017, 5, 5, 23, 58)),
                           as_datetime64(datetime.datetime(2017, 5, 6, 0, 2))])
    assert ds.measurement_duration.values[0] == 240


@pytest.mark.parametrize("offset, shift, comment", [
    ("+01:00", -3600, "the record's date and start time, the station clock taken as "
                      "UTC+01:00 and converted to UTC"),
    ("-05:30", 19800, "the record's date and start time, the station clock taken as "
                      "UTC-05:30 and converted to UTC"),
    ("+00:00", 0, "the record's date and start time, the station clock taken as UTC"),
    ("-00:00", 0, "the record's date and start time, the station clock taken as UTC")])
def test_utc_offset_converts_the_station_clock(days, offset, shift, comment):
    plain = xr.open_dataset(days[0], engine="brisel", sza="east")
    shifted = xr.open_dataset(days[0], engine="brisel", sza="east", utc_offset=offset)
    assert np.array_equal(shifted.time.values - plain.time.values,
                          np.full(plain.sizes["time"], np.timedelta64(shift, "s")))
    assert shifted.time.attrs["comment"] == comment
    assert shifted.attrs["record_clock_utc_offset"] == offset
    if shift:
        assert not np.array_equal(shifted.solar_zenith_angle.values,
                                  plain.solar_zenith_angle.values)


@pytest.mark.parametrize("offset", ["+1:00", "01:00", "+24:00", "+01:60", "+01:00:00", "UTC"])
def test_utc_offset_that_is_not_an_offset_is_refused(days, offset):
    with pytest.raises(ValueError, match="utc_offset"):
        xr.open_dataset(days[0], engine="brisel", utc_offset=offset)


def test_sza_senses_of_the_longitude(tmp_path):
    records = [record_bytes(startHour=h, endHour=h, endMinute=30, latitude=lat, longitude=lon)
               for h, lat, lon in ((6, 50.0, 120.0), (12, -30.0, -100.0), (15, float("nan"), 5.0),
                                   (16, 20.0, float("inf")))]
    path = write_daily(str(tmp_path / "d.spe"), records, 2)
    east = xr.open_dataset(path, engine="brisel", sza="east", mixed_sites=True)
    west = xr.open_dataset(path, engine="brisel", sza="west", mixed_sites=True)
    middle = east.time.values + np.timedelta64(15, "m")
    latitude = np.array([50.0, -30.0])
    for ds, sense, longitude in ((east, "east", [120.0, -100.0]), (west, "west", [120.0, -100.0])):
        zenith, azimuth = brisel.solar_position(middle[:2], latitude, longitude,
                                                longitude_positive=sense)
        assert ds.solar_zenith_angle.values[:2].tolist() == zenith.tolist()
        assert ds.solar_azimuth_angle.values[:2].tolist() == azimuth.tolist()
        assert np.isnan(ds.solar_zenith_angle.values[2:]).all()
        assert np.isnan(ds.solar_azimuth_angle.values[2:]).all()
        assert sense in ds.solar_zenith_angle.attrs["comment"]
    assert east.site_longitude.values[:2].tolist() == [120.0, -100.0]
    assert west.site_longitude.values[:2].tolist() == [-120.0, 100.0]
    assert west.site_longitude.attrs["comment"] == \
        "recorded as positive toward the west; negated here"
    assert np.isnan(east.site_latitude.values[2]) and np.isnan(east.site_longitude.values[3])
    assert (west.attrs["geospatial_lon_min"], west.attrs["geospatial_lon_max"]) == (-120.0, 100.0)
    with pytest.raises(ValueError, match="sza"):
        xr.open_dataset(path, engine="brisel", sza="north")


METADATA = """# the station
title = Zenith sky spectra of the roof station
Summary=Spectra of the roof
institution=Tarvik observatory
station_name = Roof lab
latitude = 45.25
longitude=10.5
altitude = 212.5
license=CC-BY-4.0
; comment line
comment=free text = with an equals sign\r
"""


def test_metadata_become_global_attributes_and_station_coordinates(days, tmp_path):
    station = tmp_path / "station.txt"
    station.write_text(METADATA)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds = xr.open_dataset(days[0], engine="brisel", metadata=str(station))
    attrs = ds.attrs
    assert attrs["title"] == "Zenith sky spectra of the roof station"
    assert attrs["summary"] == "Spectra of the roof"
    assert attrs["comment"] == "free text = with an equals sign"
    assert (attrs["featureType"], attrs["cdm_data_type"]) == ("timeSeries", "Station")
    assert (attrs["geospatial_vertical_min"], attrs["geospatial_vertical_max"]) == (212.5, 212.5)
    order = [k for k in attrs if k in ("title", "summary", "institution", "license", "comment",
                                       "featureType", "source")]
    assert order == ["title", "summary", "institution", "license", "comment", "featureType",
                     "source"]
    assert {"latitude", "longitude", "altitude", "station_name"} <= set(ds.coords)
    assert float(ds.latitude) == 45.25 and ds.latitude.attrs["standard_name"] == "latitude"
    assert float(ds.altitude) == 212.5 and ds.altitude.attrs["positive"] == "up"
    assert ds.station_name.values[()] == "Roof lab"
    assert ds.station_name.attrs["cf_role"] == "timeseries_id"
    assert ds.scans.encoding["coordinates"] == "latitude longitude altitude station_name"


@pytest.mark.parametrize("line, warning", [
    ("no equals sign here", 'line without "=" ignored'),
    ("=45", 'line ignored: no key before "="'),
    ("altitud=3", 'unknown key "altitud" ignored'),
    ("title=", '"title" has an empty value; ignored'),
    ("latitude=north", '"latitude" value "north" is not a number of degrees north'),
    ("latitude=45.2x", '"latitude" value "45.2x" is not a number'),
    ("latitude=45,25", '"latitude" value "45,25" is not a number'),
    ("latitude=91", '"latitude" value "91" is not a number of degrees north from -90 to 90'),
    ("longitude=-181", '"longitude" value "-181" is not a number of degrees east from -180'),
    ("altitude=inf", '"altitude" value "inf" is not a number of metres'),
])
def test_metadata_line_that_cannot_be_used_is_a_warning_with_file_and_line(days, tmp_path, line,
                                                                           warning):
    station = tmp_path / "station.txt"
    station.write_text(f"title=Roof\n\n{line}\n")
    where = re.escape(f"{station}:3: {warning}")
    with pytest.warns(MetadataWarning, match=f"^{where}"):
        ds = xr.open_dataset(days[0], engine="brisel", metadata=str(station))
    assert ds.attrs["title"] == "Roof"
    assert "latitude" not in ds.coords and "altitude" not in ds.coords


def test_metadata_key_given_twice_keeps_the_later_value(days, tmp_path):
    station = tmp_path / "station.txt"
    station.write_text("TITLE=first\ntitle=second\n")
    with pytest.warns(MetadataWarning, match=r':2: "title" given again: the earlier value'):
        ds = xr.open_dataset(days[0], engine="brisel", metadata=str(station))
    assert ds.attrs["title"] == "second"


def test_wavelengths_from_a_calibration_file_and_from_coefficients(days, tmp_path):
    pixels = brisel.read_daily(days[0]).pixel_count
    calibration = tmp_path / "calibration.txt"
    lines = ["; calibration of the roof instrument", "", "# nm"]
    lines += [f"  {300 + 0.25 * p} \r" for p in range(pixels)]
    calibration.write_text("\n".join(lines) + "\n")
    ds = xr.open_dataset(days[0], engine="brisel", wavelengths=str(calibration))
    assert ds.wavelength.dims == ("pixel",) and "wavelength" in ds.coords
    assert ds.wavelength.values.tolist() == [300 + 0.25 * p for p in range(pixels)]
    assert ds.wavelength.attrs == {"units": "nm", "long_name": "wavelength of the pixel",
                                   "standard_name": "radiation_wavelength",
                                   "comment": f"from the calibration file {calibration}"}
    assert ds.spectrum.encoding["coordinates"] == "wavelength"
    poly = xr.open_dataset(days[0], engine="brisel", wavelengths="300,0.5,1e-3")
    p = np.arange(pixels, dtype=np.float64)
    assert poly.wavelength.values.tolist() == ((1e-3 * p + 0.5) * p + 300).tolist()
    assert poly.wavelength.attrs["comment"] == \
        "c0 + c1 p + c2 p^2 + ... of the pixel index p, with c0, c1, ... = 300,0.5,1e-3"


@pytest.mark.parametrize("content, message", [
    ("300\n301\n", "holds 2 wavelengths; the daily files have 16 pixels"),
    ("300\n301 302\n", ":2: not one wavelength in nm (a file holds one number a line)"),
    ("\n".join(["300"] * 15 + ["inf"]) + "\n", ":16: not one wavelength in nm"),
])
def test_wavelength_file_that_does_not_fit_is_an_error(days, tmp_path, content, message):
    calibration = tmp_path / "calibration.txt"
    calibration.write_text(content)
    with pytest.raises(ValueError, match=re.escape(message)):
        xr.open_dataset(days[0], engine="brisel", wavelengths=str(calibration))


def test_wavelength_coefficients_that_are_not_numbers_are_an_error(days):
    with pytest.raises(ValueError, match="^wavelengths: 300,a: cannot read this file: No such "
                                         "file or directory; nor is it polynomial coefficients"):
        xr.open_dataset(days[0], engine="brisel", wavelengths="300,a")


def test_damaged_and_tail_files_give_a_warning_and_their_counted_entries(tmp_path):
    tail = write_daily(str(tmp_path / "tail.spe"), [record_bytes(), record_bytes()], 2,
                       record_count=1)
    with pytest.warns(DailyFileWarning, match=f"^{re.escape(tail)}: tail of 1272 bytes beyond the "
                      "counted entries, holding 1 complete entry; 1 entry taken: the counted "
                      "entries it holds whole$"):
        assert xr.open_dataset(tail, engine="brisel").sizes["time"] == 1
    damaged = write_daily(str(tmp_path / "damaged.spe"), [record_bytes(), record_bytes()], 2,
                          record_count=3)
    with pytest.warns(DailyFileWarning, match=f"^{re.escape(damaged)}: damaged: the header "
                      "counts 3 entries, the file holds 2 complete ones; 2 entries taken"):
        assert xr.open_dataset(damaged, engine="brisel").sizes["time"] == 2
    text = tmp_path / "notes.spe"
    text.write_bytes(b"detector size=2048\n")
    with pytest.raises(brisel.NotDailyFileError, match="not a daily file"):
        xr.open_dataset(str(text), engine="brisel")


def test_entries_without_a_calendar_date_time_are_left_out(tmp_path):
    path = write_daily(str(tmp_path / "d.spe"), [
        record_bytes(), record_bytes(month=2, day=30), record_bytes(startHour=24),
        record_bytes(endMinute=60), record_bytes(year=2016, month=2, day=29)], 2)
    with pytest.warns(DailyFileWarning, match=f"^{re.escape(path)}: 3 entries have no valid date "
                      "and time and are left out$"):
        ds = xr.open_dataset(path, engine="brisel")
    assert ds.entry_index.values.tolist() == [4, 0]


def test_files_of_different_pixel_counts_cannot_be_opened_together(tmp_path):
    write_daily(str(tmp_path / "a.spe"), [record_bytes()], 2)
    write_daily(str(tmp_path / "b.spe"), [record_bytes()], 3)
    with pytest.raises(ValueError, match="pixel count 3, not the 2"):
        xr.open_dataset(str(tmp_path), engine="brisel")


def test_guess_can_open_by_the_daily_file_size(tmp_path, days):
    entry = BriselBackendEntrypoint()
    cases = {
        "consistent": write_daily(str(tmp_path / "a.spe"), [record_bytes()] * 2, 3),
        "no entry": write_daily(str(tmp_path / "empty.spe"), [], 3),
        "tail": write_daily(str(tmp_path / "t.spe"), [record_bytes()], 3, tail=b"\0"),
        "damaged": write_daily(str(tmp_path / "d.spe"), [record_bytes()], 3, record_count=2),
        "pixel count 0": write_daily(str(tmp_path / "p.spe"), [], 0),
    }
    (tmp_path / "text.nc").write_bytes(b"\x89HDF\r\n\x1a\n" + b"\0" * 100)
    (tmp_path / "short").write_bytes(b"\0\0\0\0")
    expected = {"consistent": True, "no entry": True, "tail": False, "damaged": False,
                "pixel count 0": False}
    for name, path in cases.items():
        assert entry.guess_can_open(path) == expected[name], name
    assert not entry.guess_can_open(str(tmp_path / "text.nc"))
    assert not entry.guess_can_open(str(tmp_path / "short"))
    assert not entry.guess_can_open(str(tmp_path))
    assert not entry.guess_can_open(str(tmp_path / "missing.spe"))
    # Without an engine, xarray asks every backend and takes this one.
    assert xr.open_dataset(days[0]).sizes["time"] == len(brisel.read_daily(days[0]))


def test_open_mfdataset_joins_a_year_of_days_along_time(tmp_path):
    out = convert(make_tree(str(tmp_path / "year"), days=366, per_day=3, pixels=8,
                            start="2016-01-01"), str(tmp_path / "out"), pixels=8, longitude=0)
    days = [p for p in out if "/2016/" in p]
    assert len(days) == 366
    year = xr.open_mfdataset(os.path.join(str(tmp_path / "out"), "2016", "*.spe"),
                             engine="brisel", sza="east")
    assert year.sizes["time"] == 3 * 366
    assert np.all(np.diff(year.time.values) > np.timedelta64(0))
    assert year.time.values[0] == np.datetime64("2016-01-01T06:00:00")
    assert year.time.values[-1] >= np.datetime64("2016-12-31T06:00:00")
    import dask.array
    assert isinstance(year.spectrum.data, dask.array.Array)
    leap = year.sel(time="2016-02-29")
    assert leap.sizes["time"] == 3
    source = brisel.read_daily(leap.source_file.values[1])
    assert leap.spectrum.values[1].tobytes() == \
        source.spectra[int(leap.entry_index.values[1])].tobytes()
    means = year.spectrum.resample(time="1D").mean().compute()
    assert means.sizes["time"] == 366
    assert (year.source_file.to_series().str.contains("/2016/obs_2016")).all()


def test_closed_dataset_no_longer_reads_its_files(days):
    ds = xr.open_dataset(days[0], engine="brisel")
    ds.close()
    with pytest.raises(ValueError, match="closed"):
        ds.spectrum.values


def test_texts_are_strings_read_as_the_inspector_reads_them(tmp_path):
    """Up to the first NUL, UTF-8 kept, anything else read as Latin-1; the char arrays in the
    file as wide as the longest text in UTF-8."""
    path = write_daily(str(tmp_path / "texts.spe"), [
        record_bytes(site="Zürich".encode("utf-8"), fileName=b"short\0rest of an older name"),
        record_bytes(site="Genève".encode("latin-1"), fileName=b"M0000001"),
        record_bytes(site=b"", fileName=b"x" * 1024)], 2)
    ds = xr.open_dataset(path, engine="brisel", mixed_sites=True)
    assert ds.site.values.tolist() == ["Zürich", "Genève", ""]
    assert ds.file_name.values.tolist() == ["short", "M0000001", "x" * 1024]
    raw, _, _ = brisel.backend.build_raw_dataset([path], mixed_sites=True)
    assert raw["site"].dims == ("time", "site_strlen") and raw["site"].shape == (3, 7)
    assert raw["file_name"].shape == (3, 1024) and raw["info_text_1"].shape == (3, 1)
    assert raw["site"].values[1].tobytes() == "Genève".encode("utf-8")
    ascii_only = write_daily(str(tmp_path / "ascii.spe"), [record_bytes(site=b"Roof lab")], 2)
    raw, _, _ = brisel.backend.build_raw_dataset([ascii_only])
    assert raw["site"].values.tobytes() == b"Roof lab" and raw["site"].dtype == np.dtype("S1")


NOBODY_OPENS = """import json, sys, warnings
sys.path.insert(0, sys.argv[2])
import xarray as xr, brisel.backend
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    ds = xr.open_dataset(sys.argv[1], engine="brisel")
print(json.dumps({"entries": ds.sizes["time"], "files": sorted(set(ds.source_file.values)),
                  "warnings": [[w.category.__name__, str(w.message)] for w in caught]}))
"""


def test_an_entry_whose_status_cannot_be_had_is_said(tmp_path):
    """A directory that can be listed but not searched (mode 644): its entries' status cannot
    be had, and the walk says so for each, as nobody sees it (root sees through modes)."""
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    import nobody
    top = tmp_path / "top"
    (top / "closed").mkdir(parents=True)
    good = write_daily(str(top / "good.spe"), [record_bytes()], 2)
    write_daily(str(top / "closed" / "hidden.spe"), [record_bytes()], 2)
    package = nobody.reachable(os.path.dirname(os.path.dirname(brisel.__file__)))
    top = nobody.reachable(str(top))
    os.chmod(os.path.join(top, "closed"), 0o644)
    done = subprocess.run([sys.executable, "-c", NOBODY_OPENS, top, package],
                          capture_output=True, text=True, timeout=120,
                          **nobody.child_arguments())
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["files"] == [os.path.join(top, os.path.basename(good))]
    hidden = os.path.join(top, "closed", "hidden.spe")
    assert got["warnings"] == [["WalkWarning", f"{hidden}: its status cannot be had "
                                               "(Permission denied); passed over"]]


def test_a_path_too_long_for_the_system_is_said(tmp_path):
    """A daily file more than 4,096 bytes of path below the walked directory."""
    level = "d" * 200
    fd = os.open(str(tmp_path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(22):
            os.mkdir(level, dir_fd=fd)
            deeper = os.open(level, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        out = os.open("deep.spe", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, struct.pack("<ii", 1, 2) + record_bytes() + b"\0" * 8)
        os.close(out)
    finally:
        os.close(fd)
    write_daily(str(tmp_path / "near.spe"), [record_bytes()], 2)
    with pytest.warns(WalkWarning) as caught:
        ds = xr.open_dataset(str(tmp_path), engine="brisel")
    assert ds.source_file.values.tolist() == [str(tmp_path / "near.spe")]
    said = [str(w.message) for w in caught if w.category is WalkWarning]
    assert len(said) == 1 and "(File name too long); passed over" in said[0], said
    assert said[0].startswith(str(tmp_path) + "/" + level + "/")
