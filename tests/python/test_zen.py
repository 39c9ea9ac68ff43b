"""brisel.zen and brisel.solar_position against the C++ time and solar module: the module's
worked values, then sweeps over years, times of day and sites, compared bit for bit with the
values the C++ routines print."""
import subprocess
import warnings

import numpy as np
import pytest

import brisel
from brisel import zen
from conftest import ZEN_VALUES, program


def exact(value):
    """A double as its bit pattern, so that equal means bit for bit ("nan" for every NaN)."""
    value = float(value)
    return "nan" if value != value else int(np.float64(value).view(np.uint64))


def cpp(lines):
    """The C++ module's results, one list per input line: a hexadecimal float as its bit
    pattern (see exact), any other word as it is."""
    done = subprocess.run([program(ZEN_VALUES)], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, timeout=300, check=True)

    def words(line):
        return [exact(float.fromhex(w)) if "0x" in w or w.endswith(("inf", "nan")) else w
                for w in line.split()]
    return [words(line) for line in done.stdout.splitlines()]


def hexes(values):
    """The bit patterns of values, to compare with cpp()."""
    return [exact(v) for v in np.ravel(values)]


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


WORKED_DATES = [  # date and time, JulianSeconds, day count, year, day of year, month, day
    ((1980, 1, 1, 0, 0, 0), 211182336000, 0, 1980, 1, 1, 1),
    ((1980, 12, 31, 0, 0, 0), 211213872000, 365, 1980, 366, 12, 31),
    ((2000, 2, 29, 12, 34, 56), 211818630896, 7364, 2000, 60, 2, 29),
    ((2015, 12, 31, 23, 59, 59), 212318409599, 13148, 2015, 365, 12, 31),
    ((2016, 2, 29, 0, 0, 0), 212323507200, 13208, 2016, 60, 2, 29),
    ((2016, 3, 1, 0, 0, 0), 212323593600, 13209, 2016, 61, 3, 1),
    ((2016, 12, 31, 23, 59, 59), 212350031999, 13514, 2016, 366, 12, 31),
    ((2017, 1, 1, 0, 0, 0), 212350032000, 13515, 2017, 1, 1, 1),
    ((2017, 5, 5, 12, 0, 0), 212360788800, 13639, 2017, 125, 5, 5),
    ((2100, 3, 1, 0, 0, 0), 214974432000, 43890, 2100, 61, 3, 1),
    # No validation: 29 February of a common year, month 13, hour 25.
    ((2017, 2, 29, 0, 0, 0), 212355129600, None, 2017, 60, 3, 1),
    ((2017, 13, 5, 0, 0, 0), 212350377600, None, 2017, 5, 1, 5),
    ((2017, 5, 5, 25, 0, 0), 212360835600, None, 2017, 126, 5, 6),
]


def test_calendar_worked_values_as_one_array():
    dates = np.array([row[0] for row in WORKED_DATES]).T
    seconds = zen.seconds_from_date(*dates)
    assert seconds.tolist() == [row[1] for row in WORKED_DATES]
    counts = zen.day_count(seconds)
    assert [c for c, row in zip(counts, WORKED_DATES) if row[2] is not None] == \
        [row[2] for row in WORKED_DATES if row[2] is not None]
    years = zen.year_from_seconds(seconds)
    days = zen.day_of_year_from_seconds(seconds)
    assert years.tolist() == [row[3] for row in WORKED_DATES]
    assert days.tolist() == [row[4] for row in WORKED_DATES]
    assert zen.month_of_day(years, days).tolist() == [row[5] for row in WORKED_DATES]
    assert zen.day_of_month(years, days).tolist() == [row[6] for row in WORKED_DATES]


def test_fraction_of_a_second_stays_on_its_day():
    assert zen.year_from_seconds(212350031999.9) == 2016
    assert zen.day_of_year_from_seconds(212350031999.9) == 366


@pytest.mark.parametrize("year, day_of_year, month, day", [
    (2016, 60, 2, 29), (2017, 60, 3, 1), (2016, 366, 12, 31), (2017, 365, 12, 31),
    (2017, 1, 1, 1)])
def test_month_and_day_of_a_day_of_year(year, day_of_year, month, day):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert zen.month_of_day(year, day_of_year) == month
        assert zen.day_of_month(year, day_of_year) == day


def test_day_outside_its_year_gives_zero_and_one_warning_per_call():
    with pytest.warns(zen.CalendarWarning, match=r"\[Halvor\] ZEN_FNCaljmon error \(4 elements"):
        months = zen.month_of_day([2017, 2017, 2016, 2016, 2016], [366, 0, -5, 367, 100])
    assert months.tolist() == [0, 0, 0, 0, 4]
    with pytest.warns(zen.CalendarWarning, match=r"\[Halvor\] ZEN_FNCaljday error \(1 element "):
        assert zen.day_of_month(2017, 366) == 0


def test_time_of_day_worked_values():
    seconds = np.array([211182336000, 212350031999, 212360788800 + 34 * 60 + 59.9,
                        212360788800 + 1800, 212360788800 - 5 * 3600 - 14 * 60 - 24])
    assert zen.clock_text_from_seconds(seconds).tolist() == [b"00:00", b"23:59", b"12:34",
                                                             b"12:30", b"06:45"]
    assert zen.decimal_hours_from_seconds(seconds[3]) == 12.5
    assert zen.decimal_hours_from_seconds(seconds[4]) == pytest.approx(6.76, abs=1e-12)
    assert zen.day_number_from_seconds([211182336000, 212360788800, 211434710400]).tolist() == \
        [28855, 42494.5, 31776]
    assert zen.seconds_from_day_number([0, 42494.5]).tolist() == [208689264000, 212360788800]


@pytest.mark.parametrize("x, y, angle", [
    (1, 1, 45), (1, 0, 0), (-1, 0, 180), (-1, -1, 225), (1, -1, 315), (0, -1, 270),
    (0.0000005, -3, 270), (0, 0, 90)])
def test_angle_from_components(x, y, angle):
    assert zen.angle_from_components(x, y) == pytest.approx(angle, abs=1e-12)


def test_sun_worked_values():
    longitude, latitude = zen.sun_ecliptic_longitude([0, 42494.5])
    assert longitude == pytest.approx([278.8877, 45.1915], abs=5e-5)
    assert latitude.tolist() == [0, 0]
    # The last row is the longitude of T = 42494.5 itself, not its rounded value.
    declination, ascension = zen.equatorial_from_ecliptic([0, 90, 270, 45, longitude[1]], 0)
    assert declination == pytest.approx([0, 23.45, 336.55, 16.3433, 16.3994], abs=5e-5)
    assert ascension == pytest.approx([0, 90, 270, 42.5335, 42.7243], abs=5e-5)
    assert zen.sidereal_angle([0, 42494.5], [0, 0.5]) == \
        pytest.approx([98.965, 43.5560], abs=5e-5)
    assert zen.zenith_angle([0, 90, 180], 0, [50, 0, 50]) == \
        pytest.approx([50, 90, 130], abs=1e-9)


@pytest.mark.parametrize("day_number, west, latitude, zenith, azimuth", [
    (42494.5, 0, 50, 33.6074, 1.4415), (42494.25, 0, 50, 77.0402, 259.9472),
    (42494.5, -4.35, 50.8, 34.6511, 8.7648), (42494.5, 0, -30, 46.4063, 178.8984)])
def test_solar_position_worked_values(day_number, west, latitude, zenith, azimuth):
    z, a = zen.solar_position(day_number, west, latitude)
    assert (float(z), float(a)) == pytest.approx((zenith, azimuth), abs=5e-5)
    only, none = zen.solar_position(day_number, west, latitude, azimuth=False)
    assert none is None and float(only) == float(z)


def test_inputs_broadcast_to_their_common_shape():
    z, a = zen.solar_position(np.full((2, 3), 42494.5), np.array([0.0, 10.0, 20.0]), 50.0)
    assert z.shape == a.shape == (2, 3)
    assert np.array_equal(z[0], z[1])
    assert zen.seconds_from_date(2017, 5, 5).shape == ()


def test_calendar_sweep_bit_for_bit():
    """Every day from 1980 to 2401 at a changing time of day, and times before 1980: the
    extension's results against the C++ routines', and the round trip of every date."""
    rng = np.random.default_rng(5)
    days = np.arange(0, 153_000, 1)
    seconds = 211182336000.0 + days * 86400.0 + rng.integers(0, 86400, days.size)
    seconds = np.concatenate([seconds, 211182336000.0 - rng.uniform(0, 4e9, 2000),
                              seconds[:3000] + rng.uniform(0, 1, 3000)])
    years = zen.year_from_seconds(seconds)
    days_of_year = zen.day_of_year_from_seconds(seconds)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zen.CalendarWarning)
        months = zen.month_of_day(years, days_of_year)
        days_of_month = zen.day_of_month(years, days_of_year)
    sample = np.arange(0, seconds.size, 7)
    expected = cpp([f"Calendar {seconds[i].hex()}" for i in sample])
    got = [[str(zen.day_count(seconds[i])), str(years[i]), str(days_of_year[i]),
            str(months[i]), str(days_of_month[i])] for i in sample]
    assert got == expected
    # From the origin on, every date converts back to itself.
    since = seconds[:days.size]
    whole = zen.seconds_from_date(years[:days.size], months[:days.size],
                                  days_of_month[:days.size])
    assert np.array_equal(zen.day_count(whole), zen.day_count(since))


def test_seconds_from_date_sweep_bit_for_bit():
    rng = np.random.default_rng(7)
    fields = np.stack([rng.integers(-40000, 70000, 4000), rng.integers(-5, 260, 4000),
                       rng.integers(-130, 130, 4000), rng.integers(0, 300, 4000),
                       rng.integers(0, 300, 4000), rng.integers(0, 300, 4000)])
    got = hexes(zen.seconds_from_date(*fields))
    expected = cpp(["SecondsFromDate " + " ".join(str(v) for v in column)
                    for column in fields.T])
    assert got == [line[0] for line in expected]


def test_time_of_day_and_sun_sweep_bit_for_bit():
    rng = np.random.default_rng(11)
    seconds = np.concatenate([211182336000.0 + rng.uniform(-1e9, 4e9, 3000),
                              [np.nan, np.inf, 2.0 ** 60]])
    texts = zen.clock_text_from_seconds(seconds)
    hours = zen.decimal_hours_from_seconds(seconds)
    day_numbers = zen.day_number_from_seconds(seconds)
    expected = cpp([f"TimeOfDay {s.hex()}" for s in seconds])
    got = [[t.decode(), exact(h), exact(d)] for t, h, d in zip(texts, hours, day_numbers)]
    assert got == expected
    finite = day_numbers[np.isfinite(day_numbers)]
    back = zen.seconds_from_day_number(finite)
    assert hexes(back) == [line[0] for line in cpp([f"SecondsFromDayNumber {d.hex()}"
                                                    for d in finite])]
    fractions = rng.uniform(-1, 2, finite.size)
    longitude, latitude = zen.sun_ecliptic_longitude(finite)
    declination, ascension = zen.equatorial_from_ecliptic(longitude, latitude)
    sidereal = zen.sidereal_angle(finite, fractions)
    got = [hexes(values) for values in zip(longitude, latitude, declination, ascension, sidereal)]
    assert got == cpp([f"Sun {d.hex()} {f.hex()}" for d, f in zip(finite, fractions)])


def test_angles_sweep_bit_for_bit():
    rng = np.random.default_rng(13)
    x = np.concatenate([rng.uniform(-2, 2, 2000), [0, 5e-7, -5e-7, 1e-6]])
    y = np.concatenate([rng.uniform(-2, 2, 2000), [0, -1, 1, -1]])
    assert hexes(zen.angle_from_components(x, y)) == \
        [line[0] for line in cpp([f"AngleFromComponents {a.hex()} {b.hex()}"
                                  for a, b in zip(x, y)])]
    h, d, lat = rng.uniform(-400, 400, (3, 2000))
    assert hexes(zen.zenith_angle(h, d, lat)) == \
        [line[0] for line in cpp([f"ZenithAngle {a.hex()} {b.hex()} {c.hex()}"
                                  for a, b, c in zip(h, d, lat)])]


def test_solar_position_sweep_bit_for_bit():
    """Days of 1980 to 2100 at every hour, sites over the globe; both outputs, and the zenith
    angle without the azimuth output."""
    rng = np.random.default_rng(17)
    n = 20000
    day_numbers = np.concatenate([28855 + rng.uniform(0, 44000, n),
                                  28855 + np.arange(0, 30, 1 / 24)])
    west = rng.uniform(-180, 180, day_numbers.size)
    latitude = rng.uniform(-90, 90, day_numbers.size)
    latitude[:50] = [90, -90, 0, 66.5, -66.5] * 10
    zenith, azimuth = zen.solar_position(day_numbers, west, latitude)
    only, _ = zen.solar_position(day_numbers, west, latitude, azimuth=False)
    expected = cpp([f"SolarPosition {t.hex()} {lo.hex()} {la.hex()}"
                    for t, lo, la in zip(day_numbers, west, latitude)])
    assert [hexes(v) for v in zip(zenith, azimuth, only)] == expected


def test_solar_position_of_times_is_the_inspector_convention():
    """brisel.solar_position takes datetimes as UTC and east longitudes, and gives the azimuth
    from north clockwise: the C++ routine's numbers after the same two turns the inspector
    makes, bit for bit."""
    times = np.array(["2017-05-05T12:00:00", "2017-05-05T06:00:00", "1999-12-31T23:59:59",
                      "2030-06-21T04:30:30"], dtype="datetime64[s]")
    latitude = np.array([50.0, 50.0, -30.0, 78.9])
    east = np.array([0.0, 4.35, -120.25, 11.9])
    zenith, azimuth = brisel.solar_position(times, latitude, east)
    seconds = times.astype(np.int64).astype(np.float64)
    day_numbers = 25203.0 + seconds / 86400.0
    expected = cpp([f"SolarPosition {t.hex()} {(-lo).hex()} {la.hex()}"
                    for t, lo, la in zip(day_numbers, east, latitude)])
    assert hexes(zenith) == [line[0] for line in expected]
    south = np.array([line[1] for line in expected], dtype=np.uint64).view(np.float64)
    assert hexes(azimuth) == hexes(np.fmod(south + 180.0, 360.0))
    # 2017-05-05 12:00 UTC is DayNumber 42494.5: 50 N on the meridian has the Sun due south.
    assert float(zenith[0]) == pytest.approx(33.6074, abs=5e-5)
    assert float(azimuth[0]) == pytest.approx(181.4415, abs=5e-5)
    west_zenith, west_azimuth = brisel.solar_position(times, latitude, -east,
                                                      longitude_positive="west")
    assert np.array_equal(bits(west_zenith), bits(zenith))
    assert np.array_equal(bits(west_azimuth), bits(azimuth))


def test_solar_position_takes_any_datetime_unit_and_not_a_time():
    minutes = np.array(["2017-05-05T12:00", "NaT"], dtype="datetime64[m]")
    zenith, _ = brisel.solar_position(minutes, 50.0, 0.0)
    assert float(zenith[0]) == float(brisel.solar_position(
        np.datetime64("2017-05-05T12:00:00.000000000"), 50.0, 0.0).zenith)
    assert np.isnan(zenith[1])
    with pytest.raises(ValueError, match="longitude_positive"):
        brisel.solar_position(minutes, 50.0, 0.0, longitude_positive="north")


def test_solar_position_gives_two_arrays_of_the_broadcast_shape():
    cases = [  # times, latitudes, longitudes, shape
        (np.datetime64("2017-05-05T12:00"), 50.0, 0.0, ()),
        (np.array(["2017-05-05T06", "2017-05-05T12"], dtype="datetime64[h]"),
         np.array([[10.0], [20.0], [30.0]]), 0.0, (3, 2)),
    ]
    for times, latitude, longitude, shape in cases:
        position = brisel.solar_position(times, latitude, longitude)
        for angle in position:
            assert isinstance(angle, np.ndarray) and angle.shape == shape, (shape, type(angle))
