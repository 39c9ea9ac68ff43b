"""Brisel daily files from Python.

- :func:`read_daily` reads one daily file: its state, its records as a NumPy structured array
  (:data:`WIDE_RECORD_DTYPE`), their times, and its spectra, read from the file when used.
- ``xarray.open_dataset(path, engine="brisel")`` gives daily files as the Dataset that
  ``Brisel_Inspect --netcdf`` writes, with the spectra loaded lazily; :func:`open_archive` opens
  many days at once in one pass, and :func:`combine_attrs` joins the attributes of days opened
  by ``xarray.open_mfdataset``.
- :func:`export_zarr` (``python3 -m brisel zarr``) exports daily files to a Zarr store, and
  adds only what is new when run again.
- :func:`solar_position` and the module :mod:`brisel.zen` compute with Brisel's own time and
  solar routines.

Every rule (what a daily file is, its state, the times of its records, the metadata and
wavelength files, the exported variables) is Brisel's C++ code's, through the extension.
"""
from __future__ import annotations

import collections
from typing import Any, Union

import numpy as np

from . import _native, zen
from ._daily import (HEADER_SIZE, MEAS_DARK, MEAS_LAMP, MEAS_OFFSET, MEAS_SPECTRUM, MEAS_ZENITH,
                     MEASUREMENT_TYPES, RECORD_DTYPE, RECORD_SIZE, WIDE_RECORD_DTYPE,
                     DailyFile, DailyFileChangedError, DailyFileError, DailySpectra, DailyState,
                     DamagedDailyFileError, LockTimeoutError, NotDailyFileError, daily_state,
                     map_spectra, measurement_type_name, read_daily, record_text, record_times)
from ._files import LOCK_TIMEOUT, close_all as close_files
from ._version import __version__

__all__ = ["read_daily", "daily_state", "record_text", "record_times", "measurement_type_name",
           "map_spectra", "solar_position", "seconds_since_1970", "day_number", "open_archive",
           "combine_attrs", "export_zarr", "close_files", "DailyFile", "DailySpectra",
           "DailyState", "DailyFileError", "NotDailyFileError", "DamagedDailyFileError",
           "DailyFileChangedError", "LockTimeoutError", "LOCK_TIMEOUT", "RECORD_DTYPE",
           "WIDE_RECORD_DTYPE", "RECORD_SIZE", "HEADER_SIZE", "MEASUREMENT_TYPES",
           "MEAS_SPECTRUM", "MEAS_ZENITH", "MEAS_DARK", "MEAS_LAMP", "MEAS_OFFSET",
           "DAY_NUMBER_OF_1970", "SolarPosition", "zen", "__version__"]

#: DayNumber (days from 1900-12-31 00:00:00) of 1970-01-01 00:00:00, the solar module's.
DAY_NUMBER_OF_1970: float = _native.export.DAY_NUMBER_OF_1970
_SECONDS_PER_DAY = 86400.0

SolarPosition = collections.namedtuple("SolarPosition", ["zenith", "azimuth"])
SolarPosition.__doc__ = """Solar zenith angle and azimuth, in degrees."""

TimeLike = Any  # datetime64 of any unit, datetime, ISO 8601 strings, a DataArray of times


def seconds_since_1970(time: TimeLike) -> np.ndarray:
    """Seconds since 1970-01-01 00:00:00 as float64 of datetime-like values.

    Parameters
    ----------
    time : array-like
        NumPy datetime64 of any unit, datetime objects, ISO 8601 strings, or an xarray
        DataArray of times.

    Returns
    -------
    numpy.ndarray
        float64 seconds, NaN for NaT.
    """
    values = getattr(time, "values", time)
    times = np.asarray(values)
    if times.dtype.kind != "M":
        times = times.astype("datetime64[ns]")
    ns = times.astype("datetime64[ns]").astype(np.int64)
    whole, part = np.divmod(ns, 1_000_000_000)
    seconds = whole.astype(np.float64) + part.astype(np.float64) / 1e9
    return np.where(np.isnat(times), np.nan, seconds)


def day_number(time: TimeLike) -> np.ndarray:
    """The solar module's DayNumber of datetime-like values taken as UTC.

    Parameters
    ----------
    time : array-like
        As :func:`seconds_since_1970` takes it.

    Returns
    -------
    numpy.ndarray
        Days from 1900-12-31 00:00:00 with the time of day as fraction (float64).
    """
    return DAY_NUMBER_OF_1970 + seconds_since_1970(time) / _SECONDS_PER_DAY


def solar_position(time: TimeLike, latitude: Any, longitude: Any, *,
                   longitude_positive: str = "east") -> SolarPosition:
    """The Sun seen from a site, computed by Brisel's ``ZEN_SolarPosition``.

    Parameters
    ----------
    time : array-like
        Datetime-like, taken as UTC.
    latitude : array-like
        Degrees north.
    longitude : array-like
        Degrees, positive toward the east (or the west with ``longitude_positive="west"``).
    longitude_positive : {"east", "west"}
        The sense of ``longitude``.

    Returns
    -------
    SolarPosition
        ``(zenith, azimuth)`` in degrees, arrays of the broadcast shape of the inputs; the
        azimuth counted from the north, clockwise (90 east, 180 south): the numbers
        ``Brisel_Inspect --sza`` writes.

    Raises
    ------
    ValueError
        ``longitude_positive`` is neither "east" nor "west".
    """
    if longitude_positive not in ("east", "west"):
        raise ValueError(f"longitude_positive must be 'east' or 'west', not {longitude_positive!r}")
    longitudes = np.asarray(longitude, dtype=np.float64)
    west = -longitudes if longitude_positive == "east" else longitudes
    zenith, azimuth = zen.solar_position(day_number(time), west, latitude)
    # The module counts the azimuth from the south toward the west; turned to north, clockwise.
    # (np.asarray: a ufunc gives a 0-d array back as a scalar; both angles keep one type.)
    return SolarPosition(zenith, np.asarray(np.fmod(azimuth + 180.0, 360.0)))


def open_archive(paths_or_pattern: Union[str, Any], **options: Any) -> Any:
    """Many daily files as one xarray Dataset, in one pass (see :func:`brisel.backend.open_archive`,
    which takes the same arguments); needs xarray."""
    from .backend import open_archive as opener
    return opener(paths_or_pattern, **options)


def combine_attrs(variable_attrs: list, context: Any = None) -> dict:
    """The attributes of daily files' Datasets joined by ``xarray.open_mfdataset``: pass it as
    ``combine_attrs=brisel.combine_attrs`` (see :func:`brisel.backend.combine_attrs`)."""
    from .backend import combine_attrs as combine
    return combine(variable_attrs, context)


def export_zarr(paths_or_pattern: Union[str, Any], store: Any, **options: Any) -> Any:
    """Exports daily files to a Zarr store, adding only what is new (see
    :func:`brisel.zarr_store.export_zarr`); needs xarray and zarr."""
    from .zarr_store import export_zarr as export
    return export(paths_or_pattern, store, **options)
