// The time and solar module of Brisel seen from Python: every routine of the ZEN_ calendar,
// time of day and solar position, applied element by element to NumPy arrays of any shape. The
// numbers are the C++ routines' own, bit for bit; the Python package broadcasts its inputs and
// names the results.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

#include "native.h"
#include "platform/system_reason.h"
#include "zen/calendar.h"
#include "zen/solar.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The lines the calendar printed while an array was converted: its two range errors. They are
// handed to Python, which turns them into one warning, instead of landing on the C library's
// standard output behind Python's own buffered output.
struct CalendarLines {
  brisel::FileReport report;
  py::list Lines() const {
    py::list lines;
    for (const brisel::FileReport::Piece& piece : report.pieces) {
      lines.append(py::str(piece.text));
    }
    return lines;
  }
};

// A result array of the shape of `like`.
py::array_t<double> DoublesLike(const py::array& like) {
  return py::array_t<double>(std::vector<py::ssize_t>(like.shape(), like.shape() + like.ndim()));
}
py::array_t<std::int64_t> IntsLike(const py::array& like) {
  return py::array_t<std::int64_t>(
      std::vector<py::ssize_t>(like.shape(), like.shape() + like.ndim()));
}

// The record's date and time fields as the record holds them: the low 16 bits of the year,
// the low 8 bits of the others (day and month signed, the clock numbers unsigned).
py::array_t<double> SecondsFromDate(const Ints& year, const Ints& month, const Ints& day,
                                    const Ints& hour, const Ints& minute, const Ints& second) {
  py::array_t<double> result = DoublesLike(year);
  const py::ssize_t n = year.size();
  const std::int64_t* y = year.data();
  const std::int64_t* mo = month.data();
  const std::int64_t* d = day.data();
  const std::int64_t* h = hour.data();
  const std::int64_t* mi = minute.data();
  const std::int64_t* s = second.data();
  double* out = result.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    SpectrumDate date{static_cast<std::int16_t>(y[i]), static_cast<std::int8_t>(d[i]),
                      static_cast<std::int8_t>(mo[i])};
    SpectrumTime time{static_cast<std::uint8_t>(mi[i]), static_cast<std::uint8_t>(h[i]), 0,
                      static_cast<std::uint8_t>(s[i])};
    out[i] = ZEN_SecondsFromDate(date, time, 0);
  }
  return result;
}

// One double in, one number out, for every element.
template <typename Result, Result (*Routine)(const double&)>
py::array_t<Result> Each(const Doubles& values) {
  py::array_t<Result> result(
      std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
  const double* in = values.data();
  Result* out = result.mutable_data();
  for (py::ssize_t i = 0; i < values.size(); ++i) {
    out[i] = Routine(in[i]);
  }
  return result;
}

// The month or the day of the month of (year, day of year), with the lines the calendar printed.
template <int (*Routine)(int, int)>
std::pair<py::array_t<std::int64_t>, py::list> MonthOrDay(const Ints& year, const Ints& dayOfYear) {
  py::array_t<std::int64_t> result = IntsLike(year);
  const std::int64_t* y = year.data();
  const std::int64_t* d = dayOfYear.data();
  std::int64_t* out = result.mutable_data();
  CalendarLines lines;
  {
    brisel::ReportCapture capture(lines.report);
    for (py::ssize_t i = 0; i < year.size(); ++i) {
      out[i] = Routine(static_cast<int>(y[i]), static_cast<int>(d[i]));
    }
  }
  return {result, lines.Lines()};
}

py::array ClockText(const Doubles& seconds) {
  py::array result(py::dtype("S5"),
                   std::vector<py::ssize_t>(seconds.shape(), seconds.shape() + seconds.ndim()));
  char* out = static_cast<char*>(result.mutable_data());
  const double* in = seconds.data();
  for (py::ssize_t i = 0; i < seconds.size(); ++i) {
    char text[6];
    ZEN_ClockTextFromSeconds(in[i], text);
    std::copy(text, text + 5, out + 5 * i);
  }
  return result;
}

py::array_t<double> AngleOf(const Doubles& x, const Doubles& y) {
  py::array_t<double> result = DoublesLike(x);
  double* out = result.mutable_data();
  for (py::ssize_t i = 0; i < x.size(); ++i) {
    out[i] = ZEN_AngleFromComponents(x.data()[i], y.data()[i]);
  }
  return result;
}

std::pair<py::array_t<double>, py::array_t<double>> SunEcliptic(const Doubles& dayNumber) {
  py::array_t<double> longitude = DoublesLike(dayNumber);
  py::array_t<double> latitude = DoublesLike(dayNumber);
  for (py::ssize_t i = 0; i < dayNumber.size(); ++i) {
    ZEN_SunEclipticLongitude(dayNumber.data()[i], longitude.mutable_data()[i],
                             latitude.mutable_data()[i]);
  }
  return {longitude, latitude};
}

std::pair<py::array_t<double>, py::array_t<double>> Equatorial(const Doubles& longitude,
                                                               const Doubles& latitude) {
  py::array_t<double> declination = DoublesLike(longitude);
  py::array_t<double> rightAscension = DoublesLike(longitude);
  for (py::ssize_t i = 0; i < longitude.size(); ++i) {
    ZEN_EquatorialFromEcliptic(longitude.data()[i], latitude.data()[i],
                               declination.mutable_data()[i], rightAscension.mutable_data()[i]);
  }
  return {declination, rightAscension};
}

py::array_t<double> Sidereal(const Doubles& dayNumber, const Doubles& fraction) {
  py::array_t<double> result = DoublesLike(dayNumber);
  for (py::ssize_t i = 0; i < dayNumber.size(); ++i) {
    result.mutable_data()[i] = ZEN_SiderealAngle(dayNumber.data()[i], fraction.data()[i]);
  }
  return result;
}

py::array_t<double> Zenith(const Doubles& hourAngle, const Doubles& declination,
                           const Doubles& latitude) {
  py::array_t<double> result = DoublesLike(hourAngle);
  for (py::ssize_t i = 0; i < hourAngle.size(); ++i) {
    result.mutable_data()[i] =
        ZEN_ZenithAngle(hourAngle.data()[i], declination.data()[i], latitude.data()[i]);
  }
  return result;
}

// Zenith angle and azimuth (from the south toward the west) as ZEN_SolarPosition gives them;
// without `withAzimuth` the routine is called without its azimuth output.
std::pair<py::array_t<double>, py::object> SolarPosition(const Doubles& dayNumber,
                                                         const Doubles& longitudeWest,
                                                         const Doubles& latitude,
                                                         bool withAzimuth) {
  py::array_t<double> zenith = DoublesLike(dayNumber);
  py::array_t<double> azimuth = DoublesLike(withAzimuth ? dayNumber : Doubles(0));
  for (py::ssize_t i = 0; i < dayNumber.size(); ++i) {
    zenith.mutable_data()[i] =
        ZEN_SolarPosition(dayNumber.data()[i], longitudeWest.data()[i], latitude.data()[i],
                          withAzimuth ? azimuth.mutable_data() + i : nullptr);
  }
  if (!withAzimuth) {
    return {zenith, py::none()};
  }
  return {zenith, azimuth};
}

}  // namespace

namespace brisel::python {

void BindZen(py::module_& module) {
  module.doc() =
      "Brisel's time and solar module (the ZEN_ routines) over NumPy arrays of equal shape; "
      "brisel.zen broadcasts the inputs and is the documented interface.";
  module.attr("ORIGIN_SECONDS") = ZEN_ORIGIN_SECONDS;
  module.def("seconds_from_date", &SecondsFromDate, "ZEN_SecondsFromDate of each element");
  module.def("day_count", &Each<std::int64_t, ZEN_DayCount>, "ZEN_DayCount of each element");
  module.def("year_from_seconds", &Each<int, ZEN_YearFromSeconds>,
             "ZEN_YearFromSeconds of each element");
  module.def("day_of_year_from_seconds", &Each<int, ZEN_DayOfYearFromSeconds>,
             "ZEN_DayOfYearFromSeconds of each element");
  module.def("month_of_day", &MonthOrDay<ZEN_FNCaljmon>,
             "ZEN_FNCaljmon of each element, and the lines it printed");
  module.def("day_of_month", &MonthOrDay<ZEN_FNCaljday>,
             "ZEN_FNCaljday of each element, and the lines it printed");
  module.def("clock_text_from_seconds", &ClockText, "ZEN_ClockTextFromSeconds of each element");
  module.def("decimal_hours_from_seconds", &Each<double, ZEN_DecimalHoursFromSeconds>,
             "ZEN_DecimalHoursFromSeconds of each element");
  module.def("day_number_from_seconds", &Each<double, ZEN_DayNumberFromSeconds>,
             "ZEN_DayNumberFromSeconds of each element");
  module.def("seconds_from_day_number", &Each<double, ZEN_SecondsFromDayNumber>,
             "ZEN_SecondsFromDayNumber of each element");
  module.def("angle_from_components", &AngleOf, "ZEN_AngleFromComponents of each element");
  module.def("sun_ecliptic_longitude", &SunEcliptic,
             "ZEN_SunEclipticLongitude of each element: (longitude, latitude)");
  module.def("equatorial_from_ecliptic", &Equatorial,
             "ZEN_EquatorialFromEcliptic of each element: (declination, right ascension)");
  module.def("sidereal_angle", &Sidereal, "ZEN_SiderealAngle of each element");
  module.def("zenith_angle", &Zenith, "ZEN_ZenithAngle of each element");
  module.def("solar_position", &SolarPosition,
             "ZEN_SolarPosition of each element: (zenith angle, azimuth or None)");
}

}  // namespace brisel::python
