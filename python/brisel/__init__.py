"""Brisel daily files from Python.

- :func:`read_daily` reads one daily file: its state, its records as a NumPy structured array
  (:data:`RECORD_DTYPE`) and its spectra mapped from the file.
- ``xarray.open_dataset(path, engine="brisel")`` and ``xarray.open_mfdataset`` give daily files
  as the Dataset that ``Brisel_Inspect --netcdf`` writes, with the spectra loaded lazily.
- :func:`solar_position` and the module :mod:`brisel.zen` compute with Brisel's own time and
  solar routines.
"""
import collections

import numpy as np

from . import zen
from ._daily import (MEAS_DARK, MEAS_LAMP, MEAS_OFFSET, MEAS_SPECTRUM, MEAS_ZENITH,
                     MEASUREMENT_TYPES, RECORD_DTYPE, RECORD_SIZE, HEADER_SIZE, DailyFile,
                     DailyFileError, DailyState, DamagedDailyFileError, NotDailyFileError,
                     daily_state, measurement_type_name, read_daily, record_text)

__version__ = "1.0.0"

__all__ = ["read_daily", "daily_state", "record_text", "measurement_type_name", "solar_position",
           "seconds_since_1970", "day_number", "DailyFile", "DailyState", "DailyFileError",
           "NotDailyFileError", "DamagedDailyFileError", "RECORD_DTYPE", "RECORD_SIZE",
           "HEADER_SIZE", "MEASUREMENT_TYPES", "MEAS_SPECTRUM", "MEAS_ZENITH", "MEAS_DARK",
           "MEAS_LAMP", "MEAS_OFFSET", "SolarPosition", "zen"]

# DayNumber of 1970-01-01 00:00:00 (1980-01-01 is day 28855, 3652 days later).
_DAY_NUMBER_OF_1970 = 25203.0
_SECONDS_PER_DAY = 86400.0

SolarPosition = collections.namedtuple("SolarPosition", ["zenith", "azimuth"])
SolarPosition.__doc__ = """Solar zenith angle and azimuth, in degrees."""


def seconds_since_1970(time):
    """Seconds since 1970-01-01 00:00:00 as float64 of datetime-like values (NumPy datetime64 of
    any unit, datetime objects, ISO 8601 strings, an xarray DataArray of times); NaT gives NaN."""
    values = getattr(time, "values", time)
    times = np.asarray(values)
    if times.dtype.kind != "M":
        times = times.astype("datetime64[ns]")
    ns = times.astype("datetime64[ns]").astype(np.int64)
    whole, part = np.divmod(ns, 1_000_000_000)
    seconds = whole.astype(np.float64) + part.astype(np.float64) / 1e9
    return np.where(np.isnat(times), np.nan, seconds)


def day_number(time):
    """The solar module's DayNumber (days from 1900-12-31 00:00:00, with the time of day as
    fraction) of datetime-like values taken as UTC."""
    return _DAY_NUMBER_OF_1970 + seconds_since_1970(time) / _SECONDS_PER_DAY


def solar_position(time, latitude, longitude, *, longitude_positive="east"):
    """The Sun seen from a site: ``SolarPosition(zenith, azimuth)`` in degrees, arrays of the
    broadcast shape of the inputs.

    ``time`` is datetime-like, taken as UTC; ``latitude`` in degrees north; ``longitude`` in
    degrees, positive toward the east (``longitude_positive="west"`` for the other sense). The
    azimuth is counted from the north, clockwise (90 east, 180 south). Computed by Brisel's
    ``ZEN_SolarPosition`` (through :func:`brisel.zen.solar_position`, which has the C++
    routine's own conventions); the numbers are the ones ``Brisel_Inspect --sza`` writes.
    """
    if longitude_positive not in ("east", "west"):
        raise ValueError(f"longitude_positive must be 'east' or 'west', not {longitude_positive!r}")
    longitude = np.asarray(longitude, dtype=np.float64)
    west = -longitude if longitude_positive == "east" else longitude
    zenith, azimuth = zen.solar_position(day_number(time), west, latitude)
    # The module counts the azimuth from the south toward the west; turned to north, clockwise.
    # (np.asarray: a ufunc gives a 0-d array back as a scalar; both angles keep one type.)
    return SolarPosition(zenith, np.asarray(np.fmod(azimuth + 180.0, 360.0)))
