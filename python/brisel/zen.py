"""Brisel's time and solar module (the ``ZEN_`` routines of the C++ library) over NumPy arrays.

Every routine takes array-like inputs of any shape, broadcasts them against each other and
returns arrays of the broadcast shape (a 0-d input gives a 0-d array). The numbers are those of
the C++ routines, bit for bit: the work is done by the extension module ``brisel._native``, which is
compiled from the same sources as the library.

The time scale is JulianSeconds: seconds from the start of chronological Julian day 0, so that
1980-01-01 00:00:00 is 211182336000, in a calendar where every year divisible by 4 is a leap
year (2100 included). DayNumber counts days with their fraction from 1900-12-31 00:00:00.
Angles are in degrees. As in the C++ module, the site longitude of :func:`solar_position` counts
positive toward the west and the azimuth runs from the south toward the west; the friendlier
:func:`brisel.solar_position` takes datetimes and east longitudes.
"""
from __future__ import annotations

from typing import Any, Callable, Tuple

import numpy as np

from . import _native
from ._warnings import warn

_zen = _native.zen

ORIGIN_SECONDS = _zen.ORIGIN_SECONDS  # JulianSeconds of 1980-01-01 00:00:00


class CalendarWarning(UserWarning):
    """A day of the year outside its year was given to month_of_day or day_of_month; the C++
    routine printed its "[Halvor] " line and gave 0 for that element."""


def _flat(arrays: list) -> Tuple[list, Callable[[Any], Any]]:
    """The broadcast inputs as contiguous 1-D arrays, and a function that gives a result of the
    extension (1-D) the broadcast shape."""
    arrays = np.broadcast_arrays(*arrays)
    shape = arrays[0].shape
    flat = [np.ascontiguousarray(a).reshape(-1) for a in arrays]

    def shaped(result: Any) -> Any:
        if isinstance(result, tuple):
            return tuple(shaped(r) for r in result)
        return None if result is None else result.reshape(shape)
    return flat, shaped


def _call(routine: Callable[..., Any], values: tuple, kind: Any = np.float64,
          *extra: Any) -> Any:
    arrays = [np.asarray(v).astype(kind, casting="unsafe") for v in values]
    flat, shaped = _flat(arrays)
    return shaped(routine(*flat, *extra))


def _doubles(routine: Callable[..., Any], *values: Any) -> Any:
    return _call(routine, values, np.float64)


def _warn(lines: list) -> None:
    if lines:
        count = len(lines)
        warn(f"{lines[0].strip()} ({count} {'element' if count == 1 else 'elements'} gave 0)",
             CalendarWarning)


def _calendar(routine: Callable[..., Any], year: Any, day_of_year: Any) -> Any:
    flat, shaped = _flat([np.asarray(v).astype(np.int64, casting="unsafe")
                          for v in (year, day_of_year)])
    result, lines = routine(*flat)
    _warn(lines)
    return shaped(result)


def seconds_from_date(year: Any, month: Any, day: Any, hour: Any = 0, minute: Any = 0,
                      second: Any = 0) -> Any:
    """JulianSeconds of dates and clock times (``ZEN_SecondsFromDate``).

    Parameters
    ----------
    year, month, day : array-like of int
        Each taken as a daily file's record holds it: the low 16 bits of the year, the low 8
        bits of the others; nothing is checked (month 13 counts as January).
    hour, minute, second : array-like of int, optional
        The clock time, 0 by default (hour 25 runs into the next day).

    Returns
    -------
    numpy.ndarray
        float64 JulianSeconds, of the broadcast shape.
    """
    return _call(_zen.seconds_from_date, (year, month, day, hour, minute, second), np.int64)


def day_count(seconds: Any) -> Any:
    """Whole days from 1980-01-01 00:00:00, floored (``ZEN_DayCount``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        int64 days.
    """
    return _doubles(_zen.day_count, seconds)


def year_from_seconds(seconds: Any) -> Any:
    """Calendar year of JulianSeconds values (``ZEN_YearFromSeconds``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        The years.
    """
    return _doubles(_zen.year_from_seconds, seconds)


def day_of_year_from_seconds(seconds: Any) -> Any:
    """Day of the year, 1 to 366 (``ZEN_DayOfYearFromSeconds``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        The days of the year.
    """
    return _doubles(_zen.day_of_year_from_seconds, seconds)


def month_of_day(year: Any, day_of_year: Any) -> Any:
    """Month, 1 to 12, of a day of the year (``ZEN_FNCaljmon``).

    Parameters
    ----------
    year : array-like
        The years.
    day_of_year : array-like
        Days of the year, 1 to 365 or 366.

    Returns
    -------
    numpy.ndarray
        int64 months; 0 for a day outside its year, with one :class:`CalendarWarning` for the
        whole call.
    """
    return _calendar(_zen.month_of_day, year, day_of_year)


def day_of_month(year: Any, day_of_year: Any) -> Any:
    """Day of the month, 1 to 31, of a day of the year (``ZEN_FNCaljday``).

    Parameters
    ----------
    year : array-like
        The years.
    day_of_year : array-like
        Days of the year, 1 to 365 or 366.

    Returns
    -------
    numpy.ndarray
        int64 days of the month; 0 for a day outside its year, with one :class:`CalendarWarning`
        for the whole call.
    """
    return _calendar(_zen.day_of_month, year, day_of_year)


def clock_text_from_seconds(seconds: Any) -> Any:
    """Clock texts "hh:mm", seconds dropped (``ZEN_ClockTextFromSeconds``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        Bytes of dtype S5.
    """
    return _doubles(_zen.clock_text_from_seconds, seconds)


def decimal_hours_from_seconds(seconds: Any) -> Any:
    """Time of day in hours, 0 to below 24 (``ZEN_DecimalHoursFromSeconds``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        float64 hours.
    """
    return _doubles(_zen.decimal_hours_from_seconds, seconds)


def day_number_from_seconds(seconds: Any) -> Any:
    """DayNumber of JulianSeconds values (``ZEN_DayNumberFromSeconds``).

    Parameters
    ----------
    seconds : array-like
        JulianSeconds.

    Returns
    -------
    numpy.ndarray
        float64 DayNumbers.
    """
    return _doubles(_zen.day_number_from_seconds, seconds)


def seconds_from_day_number(day_number: Any) -> Any:
    """JulianSeconds of DayNumbers (``ZEN_SecondsFromDayNumber``).

    Parameters
    ----------
    day_number : array-like
        DayNumbers.

    Returns
    -------
    numpy.ndarray
        float64 JulianSeconds.
    """
    return _doubles(_zen.seconds_from_day_number, day_number)


def angle_from_components(x: Any, y: Any) -> Any:
    """Direction of components, 0 to 360 degrees (``ZEN_AngleFromComponents``).

    Parameters
    ----------
    x : array-like
        The component toward 0 degrees.
    y : array-like
        The component toward 90 degrees.

    Returns
    -------
    numpy.ndarray
        float64 degrees.
    """
    return _doubles(_zen.angle_from_components, x, y)


def sun_ecliptic_longitude(day_number: Any) -> Any:
    """The Sun's ecliptic position on DayNumbers (``ZEN_SunEclipticLongitude``).

    Parameters
    ----------
    day_number : array-like
        DayNumbers.

    Returns
    -------
    tuple of numpy.ndarray
        (longitude, latitude) in degrees.
    """
    return _doubles(_zen.sun_ecliptic_longitude, day_number)


def equatorial_from_ecliptic(longitude: Any, latitude: Any) -> Any:
    """Equatorial coordinates of ecliptic ones (``ZEN_EquatorialFromEcliptic``).

    Parameters
    ----------
    longitude, latitude : array-like
        Ecliptic coordinates, degrees.

    Returns
    -------
    tuple of numpy.ndarray
        (declination, right ascension) in degrees, a southern declination raised by 360.
    """
    return _doubles(_zen.equatorial_from_ecliptic, longitude, latitude)


def sidereal_angle(day_number: Any, day_fraction: Any) -> Any:
    """Sidereal angle of a DayNumber plus a fraction of a day (``ZEN_SiderealAngle``).

    Parameters
    ----------
    day_number : array-like
        DayNumbers.
    day_fraction : array-like
        Fractions of a day.

    Returns
    -------
    numpy.ndarray
        float64 degrees.
    """
    return _doubles(_zen.sidereal_angle, day_number, day_fraction)


def zenith_angle(hour_angle: Any, declination: Any, latitude: Any) -> Any:
    """Zenith angle, 0 to 180, of a body seen from a latitude (``ZEN_ZenithAngle``).

    Parameters
    ----------
    hour_angle : array-like
        Hour angles, degrees.
    declination : array-like
        Declinations, degrees.
    latitude : array-like
        Latitudes of the site, degrees north.

    Returns
    -------
    numpy.ndarray
        float64 degrees.
    """
    return _doubles(_zen.zenith_angle, hour_angle, declination, latitude)


def solar_position(day_number: Any, longitude_west: Any, latitude: Any,
                   azimuth: bool = True) -> Any:
    """The Sun's zenith angle and azimuth (``ZEN_SolarPosition``).

    Parameters
    ----------
    day_number : array-like
        DayNumbers whose fraction is the time of day at longitude 0.
    longitude_west : array-like
        Site longitudes, degrees positive toward the west.
    latitude : array-like
        Site latitudes, degrees positive toward the north.
    azimuth : bool
        Without it, the routine is called without its azimuth output.

    Returns
    -------
    tuple
        (zenith, azimuth) in degrees, the azimuth from the south toward the west (90 west, 180
        north); None in the azimuth's place without ``azimuth``.
    """
    return _call(_zen.solar_position, (day_number, longitude_west, latitude), np.float64,
                 bool(azimuth))
