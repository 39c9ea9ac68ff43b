#include "inspect/plot/day_overview.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

#include "inspect/common/output_text.h"
#include "inspect/plot/spectrum_plot.h"

namespace brisel {

namespace {

constexpr double kWidth = 900;
constexpr double kHeight = 680;
constexpr double kLeft = 90;
constexpr double kRight = 810;
constexpr double kLegendY = 66;
constexpr double kMeanTop = 80;  // the top panel
constexpr double kMeanBottom = 330;
constexpr double kAngleTop = 390;  // the bottom panel
constexpr double kAngleBottom = 600;
constexpr int kTickCount = 8;
constexpr double kSecondsPerDay = 86400;
constexpr double kReach = 12;   // hours an axis reaches at most into a neighbouring day
constexpr double kBreak = 1.5;  // hours between two entries that break a line joining them
constexpr double kLargestOffset = 2 * 86400.0;  // of a clock from UTC, in seconds, taken

enum class Shape { kCircle, kTriangle, kSquare, kDiamond, kDownTriangle, kCross };

struct TypeStyle {
  std::int32_t code;
  const char* name;  // also the marks' class
  const char* colour;
  Shape shape;
  bool looksAtSky;  // drawn at its viewing elevation
};
constexpr TypeStyle kTypeStyles[] = {{MEAS_SPECTRUM, "spectrum", "#1f77b4", Shape::kCircle, true},
                                     {MEAS_ZENITH, "zenith", "#2ca02c", Shape::kTriangle, true},
                                     {MEAS_DARK, "dark", "#444444", Shape::kSquare, false},
                                     {MEAS_OFFSET, "offset", "#9467bd", Shape::kDiamond, false},
                                     {MEAS_LAMP, "lamp", "#ff7f0e", Shape::kDownTriangle, false}};
constexpr TypeStyle kOtherStyle = {0, "other", "#d62728", Shape::kCross, false};
constexpr const char* kSunColour = "#e6a000";
constexpr const char* kSunTextColour = "#9a6a00";

const TypeStyle& StyleOf(std::int32_t type) {
  for (const TypeStyle& style : kTypeStyles) {
    if (style.code == type) {
      return style;
    }
  }
  return kOtherStyle;
}

// A coordinate or size of the picture, in the two decimals SVG needs here. Every caller passes
// a finite value; one that is not would make the document invalid.
std::string SvgNumber(double value) {
  assert(std::isfinite(value));
  if (!std::isfinite(value)) {
    value = 0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A mark of `style` centred on (x, y), of about 6 units across.
std::string MarkSvg(const TypeStyle& style, double x, double y) {
  const auto at = [&](double dx, double dy) { return SvgNumber(x + dx) + " " + SvgNumber(y + dy); };
  const std::string head = std::string("class=\"mark ") + style.name + "\" ";
  const std::string fill = std::string("fill=\"") + style.colour + "\"";
  switch (style.shape) {
    case Shape::kCircle:
      return "<circle " + head + "cx=\"" + SvgNumber(x) + "\" cy=\"" + SvgNumber(y) +
             "\" r=\"3\" " + fill + "/>";
    case Shape::kTriangle:
      return "<path " + head + "d=\"M" + at(0, -4) + " L" + at(3.6, 2.6) + " L" + at(-3.6, 2.6) +
             " Z\" " + fill + "/>";
    case Shape::kSquare:
      return "<rect " + head + "x=\"" + SvgNumber(x - 2.8) + "\" y=\"" + SvgNumber(y - 2.8) +
             "\" width=\"5.60\" height=\"5.60\" " + fill + "/>";
    case Shape::kDiamond:
      return "<path " + head + "d=\"M" + at(0, -4) + " L" + at(4, 0) + " L" + at(0, 4) + " L" +
             at(-4, 0) + " Z\" " + fill + "/>";
    case Shape::kDownTriangle:
      return "<path " + head + "d=\"M" + at(0, 4) + " L" + at(3.6, -2.6) + " L" + at(-3.6, -2.6) +
             " Z\" " + fill + "/>";
    case Shape::kCross:
      return "<path " + head + "d=\"M" + at(-3, -3) + " L" + at(3, 3) + " M" + at(-3, 3) + " L" +
             at(3, -3) + "\" fill=\"none\" stroke=\"" + style.colour + "\" stroke-width=\"1.6\"/>";
  }
  return "";
}

// "YYYY-MM-DD" of the day `day` days after 1970-01-01.
std::string DayText(std::int64_t day) {
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<std::int32_t>(day)))};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// "UTC+08:00" of an offset in seconds, to the minute.
std::string OffsetText(double seconds) {
  const long minutes = std::lround(std::fabs(seconds) / 60.0);
  char text[32];
  std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// A longitude (positive east) as "120.00\u00b0 E" or "100.00\u00b0 W".
std::string LongitudeText(double east) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::fabs(east));
  return std::string(text) + "\u00b0 " + (east < 0 ? "W" : "E");
}

// The median of the records' finite longitudes, turned to positive toward the east and into
// -180 to 180; none when no record has one.
std::optional<double> StationLongitude(const std::vector<OverviewEntry>& entries,
                                       LongitudeSense sense) {
  std::vector<double> longitudes;
  for (const OverviewEntry& entry : entries) {
    const double longitude = static_cast<double>(entry.record.longitude);
    if (std::isfinite(longitude)) {
      double east = std::remainder(longitude, 360.0);
      east = sense == LongitudeSense::kWest ? -east : east;
      longitudes.push_back(east == -180 ? 180 : east);
    }
  }
  if (longitudes.empty()) {
    return std::nullopt;
  }
  std::sort(longitudes.begin(), longitudes.end());
  const std::size_t middle = longitudes.size() / 2;
  return longitudes.size() % 2 == 1 ? longitudes[middle]
                                    : (longitudes[middle - 1] + longitudes[middle]) / 2;
}

// A vertical axis: linear with its ticks, or logarithmic over whole decades.
struct ValueAxis {
  AxisTicks ticks;
  bool logarithmic = false;
  double top = 0;
  double bottom = 0;

  double Position(double value) const {
    const double v = logarithmic ? std::log10(value) : value;
    return bottom - (v - ticks.low) / (ticks.high - ticks.low) * (bottom - top);
  }
  std::vector<std::pair<double, std::string>> Labels() const {
    std::vector<std::pair<double, std::string>> labels;
    for (const double tick : TickValues(ticks)) {
      if (logarithmic) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", std::pow(10.0, tick));
        labels.emplace_back(std::pow(10.0, tick), text);
      } else {
        labels.emplace_back(tick, TickLabel(tick, ticks));
      }
    }
    return labels;
  }
};

// The axis of the means: their range with round ticks, or whole decades.
ValueAxis MeanAxis(const std::vector<double>& values) {
  ValueAxis axis;
  axis.top = kMeanTop;
  axis.bottom = kMeanBottom;
  if (values.empty()) {
    axis.ticks = NiceTicks(0, 1, kTickCount / 2 + 2, true);
    return axis;
  }
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  const double low = *lowest;
  const double high = *highest;
  if (low > 0 && high / low >= 100) {
    axis.logarithmic = true;
    axis.ticks = AxisTicks{std::floor(std::log10(low)), std::ceil(std::log10(high)), 1, 0};
    return axis;
  }
  axis.ticks = NiceTicks(low, high, kTickCount / 2 + 2, true);
  return axis;
}

// The elevation axis over `low` to `high` degrees (finite), in steps of 15 or 30 degrees while
// the range is that of angles.
ValueAxis AngleAxis(double low, double high) {
  ValueAxis axis;
  axis.top = kAngleTop;
  axis.bottom = kAngleBottom;
  const double span = high - low;
  if (!(span <= 540)) {
    axis.ticks = NiceTicks(low, high, kTickCount / 2 + 2, true);
    return axis;
  }
  const double step = span <= 120 ? 15 : span <= 240 ? 30 : 90;
  axis.ticks = AxisTicks{std::floor(low / step) * step, std::ceil(high / step) * step, step, 0};
  return axis;
}

std::string Horizontal(double y) {
  return "<line x1=\"" + SvgNumber(kLeft) + "\" y1=\"" + SvgNumber(y) + "\" x2=\"" +
         SvgNumber(kRight) + "\" y2=\"" + SvgNumber(y) + "\"/>";
}

// Grid, tick labels and frame of one panel, its labels on the left.
void AppendPanel(std::string& svg, const OverviewTimeAxis& time, const ValueAxis& axis) {
  std::string grid;
  std::string labels;
  for (const auto& [value, label] : axis.Labels()) {
    const double y = axis.Position(value);
    grid += Horizontal(y);
    labels += "<text x=\"" + SvgNumber(kLeft - 8) + "\" y=\"" + SvgNumber(y) + "\" dy=\"0.35em\">" +
              label + "</text>";
  }
  for (double hour = time.low; hour <= time.high + 1e-9; hour += time.step) {
    const std::string x =
        SvgNumber(kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft));
    grid += "<line x1=\"" + x + "\" y1=\"" + SvgNumber(axis.top) + "\" x2=\"" + x + "\" y2=\"" +
            SvgNumber(axis.bottom) + "\"/>";
  }
  svg += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">" + grid + "</g>\n";
  svg += "<rect x=\"" + SvgNumber(kLeft) + "\" y=\"" + SvgNumber(axis.top) + "\" width=\"" +
         SvgNumber(kRight - kLeft) + "\" height=\"" + SvgNumber(axis.bottom - axis.top) +
         "\" fill=\"none\" stroke=\"#000000\"/>\n";
  svg += "<g text-anchor=\"end\">" + labels + "</g>\n";
}

// The hour labels under a panel: the hours of the day shown, and those of the neighbouring days
// as their own clock hours.
void AppendTimeLabels(std::string& svg, const OverviewTimeAxis& time, double y) {
  std::string labels;
  for (double hour = time.low; hour <= time.high + 1e-9; hour += time.step) {
    const double x = kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft);
    const double clock = hour < 0 ? hour + 24 : hour > 24 ? hour - 24 : hour;
    labels += "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(y) + "\">" +
              std::to_string(std::lround(clock)) + "</text>";
  }
  svg += "<g class=\"time-axis\" text-anchor=\"middle\">" + labels + "</g>\n";
}

// Where the day shown begins and ends, when the axis reaches beyond it: a dashed line with the
// dates of the days on either side.
void AppendDayBounds(std::string& svg, const OverviewTimeAxis& time, double top, double bottom,
                     bool dated) {
  for (const double hour : {0.0, 24.0}) {
    if (hour <= time.low || hour >= time.high) {
      continue;
    }
    const double x = kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft);
    svg += "<line class=\"day-bound\" x1=\"" + SvgNumber(x) + "\" y1=\"" + SvgNumber(top) +
           "\" x2=\"" + SvgNumber(x) + "\" y2=\"" + SvgNumber(bottom) +
           "\" stroke=\"#888888\" stroke-dasharray=\"4 3\"/>\n";
    if (dated) {
      // The date of each side, beside the line where there is room.
      const std::string before = DayText(time.day + (hour == 0 ? -1 : 0));
      const std::string after = DayText(time.day + (hour == 0 ? 0 : 1));
      const double width = TextWidth(after, 11, false) + 8;
      const std::string y = SvgNumber(top + 14);
      if (x - kLeft >= width) {
        svg += "<text x=\"" + SvgNumber(x - 4) + "\" y=\"" + y +
               "\" text-anchor=\"end\" font-size=\"11\" fill=\"#666666\">" + before + "</text>\n";
      }
      if (kRight - x >= width) {
        svg += "<text x=\"" + SvgNumber(x + 4) + "\" y=\"" + y +
               "\" text-anchor=\"start\" font-size=\"11\" fill=\"#666666\">" + after + "</text>\n";
      }
    }
  }
}

void AppendAxisTitle(std::string& svg, const std::string& text, double x, double top, double bottom,
                     const char* colour) {
  const std::string cx = SvgNumber(x);
  const std::string cy = SvgNumber((top + bottom) / 2);
  svg += "<text x=\"" + cx + "\" y=\"" + cy + "\" transform=\"rotate(-90 " + cx + " " + cy +
         ")\" text-anchor=\"middle\" font-size=\"13\" fill=\"" + colour + "\">" +
         XmlText(FitText(text, bottom - top, 13, false)) + "</text>\n";
}

// The legend of the measurement types present, in one row above the top panel; when they do
// not all fit, the last item says how many more there are.
void AppendTypeLegend(std::string& svg, const std::vector<OverviewEntry>& entries) {
  std::vector<std::int32_t> types;
  for (const OverviewEntry& entry : entries) {
    if (std::find(types.begin(), types.end(), entry.record.measurementType) == types.end()) {
      types.push_back(entry.record.measurementType);
    }
  }
  // The known types in their usual order, then the other codes by value.
  const auto rank = [](std::int32_t type) {
    for (std::size_t i = 0; i < std::size(kTypeStyles); ++i) {
      if (kTypeStyles[i].code == type) {
        return static_cast<std::int64_t>(i) - 10;
      }
    }
    return static_cast<std::int64_t>(type) - INT32_MIN;
  };
  std::sort(types.begin(), types.end(),
            [&](std::int32_t a, std::int32_t b) { return rank(a) < rank(b); });
  constexpr double kEnd = kWidth - 10;
  const auto width = [](const std::string& name) { return 16 + TextWidth(name, 12, false) + 14; };
  double x = kLeft;
  svg += "<g class=\"legend\" font-size=\"12\">";
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string name = MeasurementTypeText(types[i]);
    const bool last = i + 1 == types.size();
    const std::string more = "and " + std::to_string(types.size() - i) + " more";
    // Room for this item, and for the "more" item after it unless it is the last.
    if (x + width(name) + (last ? 0 : TextWidth(more, 12, false)) > kEnd) {
      svg += "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(kLegendY) + "\" dy=\"0.35em\">" +
             more + "</text>";
      break;
    }
    svg += MarkSvg(StyleOf(types[i]), x + 4, kLegendY);
    svg += "<text x=\"" + SvgNumber(x + 12) + "\" y=\"" + SvgNumber(kLegendY) +
           "\" dy=\"0.35em\">" + XmlText(name) + "</text>";
    x += width(name);
  }
  svg += "</g>\n";
}

// The x of an hour of the time axis.
[[nodiscard]] double XOf(const OverviewTimeAxis& time, double hour) {
  return kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft);
}

// Path data through `points` (hour, y) in the order given, a new subpath after a gap of more
// than kBreak hours.
std::string PathThrough(const OverviewTimeAxis& time,
                        const std::vector<std::pair<double, double>>& points) {
  std::string d;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool joined = i > 0 && points[i].first - points[i - 1].first <= kBreak;
    d += std::string(d.empty() ? "" : " ") + (joined ? "L" : "M") +
         SvgNumber(XOf(time, points[i].first)) + " " + SvgNumber(points[i].second);
  }
  return d;
}

// The shift, in seconds, from the records' clock to the clock of the axis: the offset of the
// records' clock from UTC, and with local solar time four minutes a degree of the station's
// longitude east, as the days are filed. Sets axis.localSolar and axis.longitudeEast.
[[nodiscard]] double ClockShift(const std::vector<OverviewEntry>& entries,
                                const OverviewOptions& options, OverviewTimeAxis& axis) {
  const double offset = options.utcOffsetSeconds;
  double shift = std::fabs(offset) <= kLargestOffset ? -offset : 0.0;
  if (options.clock == OverviewClock::kLocalSolar &&
      options.longitudeSense != LongitudeSense::kNone) {
    if (const std::optional<double> east = StationLongitude(entries, options.longitudeSense)) {
      axis.localSolar = true;
      axis.longitudeEast = *east;
      shift += *east * 240.0;
    }
  }
  return shift;
}

// The day on which most of `times` fall (the earliest of equals), in days since 1970-01-01;
// sets axis.day and axis.dated.
void ChooseDay(const std::vector<double>& times, OverviewTimeAxis& axis) {
  std::map<std::int64_t, std::size_t> perDay;
  for (const double t : times) {
    if (std::isfinite(t)) {
      ++perDay[static_cast<std::int64_t>(std::floor(t / kSecondsPerDay))];
    }
  }
  axis.dated = !perDay.empty();
  std::size_t most = 0;
  for (const auto& [day, count] : perDay) {
    if (count > most) {
      most = count;
      axis.day = day;
    }
  }
}

// The hour of each of `times` on axis.day, the counts of those left off, and the axis's range
// and step, which reach out by whole ticks to the hours shown.
void PlaceHours(const std::vector<double>& times, OverviewTimeAxis& axis) {
  double first = 0;
  double last = 24;
  for (const double t : times) {
    if (!std::isfinite(t)) {
      axis.hours.emplace_back();
      ++axis.timeless;
      continue;
    }
    const double hour = (t - static_cast<double>(axis.day) * kSecondsPerDay) / 3600;
    if (hour < -kReach || hour > 24 + kReach) {
      axis.hours.emplace_back();
      ++axis.outside;
      continue;
    }
    axis.hours.emplace_back(hour);
    first = std::min(first, hour);
    last = std::max(last, hour);
  }
  const double span = std::ceil(last) - std::floor(first);
  axis.step = span <= 26 ? 2 : span <= 36 ? 3 : 4;
  axis.low = std::floor(first / axis.step) * axis.step;
  axis.high = std::ceil(last / axis.step) * axis.step;
}

// The value axes of the two panels: the finite means, and in elevation degrees the finite
// elevations of the entries that look at the sky and the finite solar zenith angles, of the
// entries the time axis places.
struct OverviewScales {
  ValueAxis mean;
  ValueAxis angle;
  bool sun = false;  // some entry has a solar zenith angle
};

OverviewScales ScalesOf(const std::vector<OverviewEntry>& entries, const OverviewTimeAxis& time) {
  std::vector<double> means;
  double angleLow = 0;
  double angleHigh = 90;
  OverviewScales scales;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!time.hours[i].has_value()) {
      continue;
    }
    const OverviewEntry& entry = entries[i];
    if (std::isfinite(entry.mean)) {
      means.push_back(entry.mean);
    }
    const double elevation = entry.record.elevation;
    if (StyleOf(entry.record.measurementType).looksAtSky && std::isfinite(elevation)) {
      angleLow = std::min(angleLow, elevation);
      angleHigh = std::max(angleHigh, elevation);
    }
    if (entry.solarZenith.has_value() && std::isfinite(*entry.solarZenith)) {
      scales.sun = true;
      angleLow = std::min(angleLow, 90 - *entry.solarZenith);
      angleHigh = std::max(angleHigh, 90 - *entry.solarZenith);
    }
  }
  scales.mean = MeanAxis(means);
  // With the Sun, the horizon lies inside the panel, not on its frame.
  scales.angle = AngleAxis(scales.sun ? std::min(angleLow, -1.0) : angleLow, angleHigh);
  return scales;
}

// "2017-05-05, 180 entries": the day shown and the number of entries.
std::string OverviewTitle(const std::vector<OverviewEntry>& entries, const OverviewTimeAxis& time) {
  return (entries.empty() ? std::string("no entries")
          : time.dated    ? DayText(time.day)
                          : std::string("no valid date")) +
         ", " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
}

// The file, and the entries the time axis leaves out, when there are any.
std::string OverviewSubtitle(const std::string& path, const OverviewTimeAxis& time) {
  std::string notShown;
  if (time.outside > 0) {
    notShown = std::to_string(time.outside) + (time.outside == 1 ? " entry lies" : " entries lie") +
               " more than 12 hours off this day";
  }
  if (time.timeless > 0) {
    notShown += (notShown.empty() ? "" : " and ") + std::to_string(time.timeless) +
                (time.timeless == 1 ? " entry has" : " entries have") + " no valid date and time";
  }
  return notShown.empty() ? path : path + " (" + notShown + ", not shown)";
}

// The title of the time axis: which clock its hours are of.
std::string ClockTitle(const OverviewTimeAxis& time, const OverviewOptions& options) {
  std::string clock = "hour of the day, ";
  if (time.localSolar) {
    clock += "local mean solar time at " + LongitudeText(time.longitudeEast) + " (h)";
  } else {
    clock += "UTC (h)";
    if (options.clock == OverviewClock::kLocalSolar) {
      clock += ": no record gives a longitude";
    }
  }
  if (std::fabs(options.utcOffsetSeconds) <= kLargestOffset && options.utcOffsetSeconds != 0) {
    clock += ", from records kept at " + OffsetText(options.utcOffsetSeconds);
  }
  return clock;
}

// The document's start: the canvas, its title for viewers, and the title and subtitle drawn.
void AppendHead(std::string& svg, const std::string& title, const std::string& subtitle) {
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + SvgNumber(kWidth) + "\" height=\"" +
         SvgNumber(kHeight) + "\" viewBox=\"0 0 " + SvgNumber(kWidth) + " " + SvgNumber(kHeight) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + XmlText(title) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + SvgNumber(kWidth) + "\" height=\"" +
         SvgNumber(kHeight) + "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + SvgNumber(kWidth / 2) +
         "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">" +
         XmlText(FitText(title, kWidth - 20, 15, true)) + "</text>\n";
  svg += "<text x=\"" + SvgNumber(kWidth / 2) +
         "\" y=\"44\" text-anchor=\"middle\" font-size=\"12\" fill=\"#444444\">" +
         XmlText(FitText(subtitle, kWidth - 20, 12, false)) + "</text>\n";
}

// The top panel: the mean of every entry placed in time, by type.
void AppendMeanPanel(std::string& svg, const std::vector<OverviewEntry>& entries,
                     const OverviewTimeAxis& time, const ValueAxis& axis) {
  AppendPanel(svg, time, axis);
  AppendDayBounds(svg, time, kMeanTop, kMeanBottom, true);
  AppendTimeLabels(svg, time, kMeanBottom + 18);
  AppendAxisTitle(svg, axis.logarithmic ? "spectrum mean (counts, log)" : "spectrum mean (counts)",
                  24, kMeanTop, kMeanBottom, "#000000");
  std::string marks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float mean = entries[i].mean;
    if (!time.hours[i].has_value() || !std::isfinite(mean) || (axis.logarithmic && mean <= 0)) {
      continue;
    }
    marks += MarkSvg(StyleOf(entries[i].record.measurementType), XOf(time, *time.hours[i]),
                     axis.Position(mean));
  }
  svg += "<g class=\"means\">" + marks + "</g>\n";
}

// The entries placed in time, in the order of their hours (file order among equals).
std::vector<std::size_t> TimeOrder(const OverviewTimeAxis& time) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < time.hours.size(); ++i) {
    if (time.hours[i].has_value()) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return *time.hours[a] < *time.hours[b]; });
  return order;
}

// A point of the bottom panel: the hour of an entry and its height in the picture.
using PanelPoint = std::pair<double, double>;

// The entries of the bottom panel, in the order of their times: the elevations of those that
// look at the sky, with their styles, and the Sun's height of those with a solar zenith angle.
struct BottomPanel {
  std::vector<PanelPoint> viewing;
  std::vector<const TypeStyle*> styles;  // of each viewing point
  std::vector<PanelPoint> sun;
};

BottomPanel BottomPanelOf(const std::vector<OverviewEntry>& entries, const OverviewTimeAxis& time,
                          const ValueAxis& axis) {
  BottomPanel panel;
  for (const std::size_t i : TimeOrder(time)) {
    const TypeStyle& style = StyleOf(entries[i].record.measurementType);
    const double elevation = entries[i].record.elevation;
    if (style.looksAtSky && std::isfinite(elevation)) {
      panel.viewing.emplace_back(*time.hours[i], axis.Position(elevation));
      panel.styles.push_back(&style);
    }
    const std::optional<double>& zenith = entries[i].solarZenith;
    if (zenith.has_value() && std::isfinite(*zenith)) {
      panel.sun.emplace_back(*time.hours[i], axis.Position(90 - *zenith));
    }
  }
  return panel;
}

// The bottom panel: the elevations of the entries that look at the sky, joined in the order of
// their times, with the time axis's title under it.
void AppendViewingPanel(std::string& svg, const BottomPanel& panel, const OverviewTimeAxis& time,
                        const ValueAxis& axis, const std::string& clock) {
  AppendPanel(svg, time, axis);
  AppendDayBounds(svg, time, kAngleTop, kAngleBottom, false);
  AppendTimeLabels(svg, time, kAngleBottom + 18);
  svg += "<text x=\"" + SvgNumber((kLeft + kRight) / 2) + "\" y=\"" + SvgNumber(kAngleBottom + 42) +
         "\" text-anchor=\"middle\" font-size=\"13\">" +
         XmlText(FitText(clock, kWidth - 20, 13, false)) + "</text>\n";
  AppendAxisTitle(svg, "viewing elevation (\u00b0)", 24, kAngleTop, kAngleBottom, "#000000");
  if (!panel.viewing.empty()) {
    svg += "<path class=\"elevations\" d=\"" + PathThrough(time, panel.viewing) +
           "\" fill=\"none\" stroke=\"#999999\" stroke-width=\"1\"/>\n";
  }
  std::string marks;
  for (std::size_t i = 0; i < panel.viewing.size(); ++i) {
    marks += MarkSvg(*panel.styles[i], XOf(time, panel.viewing[i].first), panel.viewing[i].second);
  }
  svg += "<g class=\"viewing\">" + marks + "</g>\n";
}

// A rectangle of the picture: what a label covers.
struct Box {
  double left, top, right, bottom;
};

// True when the segment from (x1, y1) to (x2, y2) touches `box` (Liang and Barsky's clip).
[[nodiscard]] bool SegmentMeets(double x1, double y1, double x2, double y2, const Box& box) {
  const double dx = x2 - x1;
  const double dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - box.left, box.right - x1, y1 - box.top, box.bottom - y1};
  double enter = 0;
  double leave = 1;
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) {
        return false;  // parallel to this side and outside it
      }
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0) {
      enter = std::max(enter, t);
    } else {
      leave = std::min(leave, t);
    }
  }
  return enter <= leave;
}

// `box` grown by `margin` on every side.
[[nodiscard]] Box Grown(const Box& box, double margin) {
  return Box{box.left - margin, box.top - margin, box.right + margin, box.bottom + margin};
}

// True when `box` stays clear of everything the bottom panel draws: the lines through its
// points as PathThrough joins them, their marks and the Sun's lone dots, and the day's bounds.
[[nodiscard]] bool LeavesRoom(const Box& box, const BottomPanel& panel,
                              const OverviewTimeAxis& time) {
  constexpr double kLineMargin = 2;  // half the widest stroke, and a gap
  constexpr double kMarkMargin = 5;  // the marks' half size, and a gap
  const Box nearLine = Grown(box, kLineMargin);
  const Box nearMark = Grown(box, kMarkMargin);
  for (const std::vector<PanelPoint>* points : {&panel.viewing, &panel.sun}) {
    for (std::size_t i = 0; i < points->size(); ++i) {
      const auto [hour, y] = (*points)[i];
      const double x = XOf(time, hour);
      if (SegmentMeets(x, y, x, y, nearMark)) {
        return false;
      }
      if (i > 0 && hour - (*points)[i - 1].first <= kBreak &&
          SegmentMeets(XOf(time, (*points)[i - 1].first), (*points)[i - 1].second, x, y,
                       nearLine)) {
        return false;
      }
    }
  }
  for (const double hour : {0.0, 24.0}) {
    if (hour > time.low && hour < time.high &&
        SegmentMeets(XOf(time, hour), kAngleTop, XOf(time, hour), kAngleBottom, nearLine)) {
      return false;
    }
  }
  return true;
}

constexpr const char* kHorizonLabel = "horizon (solar zenith 90\u00b0)";
constexpr double kHorizonLabelSize = 11;

// The box of the horizon label ending at `right` with its baseline at `baseline`: the height
// of its letters above, their descent below.
[[nodiscard]] Box HorizonLabelBox(double right, double baseline) {
  const double width = TextWidth(kHorizonLabel, kHorizonLabelSize, false);
  return Box{right - width, baseline - 0.8 * kHorizonLabelSize, right,
             baseline + 0.25 * kHorizonLabelSize};
}

// Where the horizon label goes, as its right end and baseline: just above or below the horizon
// at `horizon`, inside the panel, where nothing drawn comes near it, tried from the right end
// of the panel leftward, above before below; none when the curves leave no room for it.
[[nodiscard]] std::optional<PanelPoint> PlaceHorizonLabel(double horizon, const BottomPanel& panel,
                                                          const OverviewTimeAxis& time) {
  constexpr double kStep = 6;
  const double width = TextWidth(kHorizonLabel, kHorizonLabelSize, false);
  for (double right = kRight - 4; right - width >= kLeft + 4; right -= kStep) {
    for (const double baseline : {horizon - 5, horizon + 4 + kHorizonLabelSize}) {
      const Box box = HorizonLabelBox(right, baseline);
      if (box.top >= kAngleTop + 2 && box.bottom <= kAngleBottom - 2 &&
          LeavesRoom(box, panel, time)) {
        return PanelPoint{right, baseline};
      }
    }
  }
  return std::nullopt;
}

// The horizon label where the curves leave room for it; when they leave none inside the panel,
// under the time axis's title, after a stretch of the horizon's dashed line, the two ending
// at the panel's right end.
void AppendHorizonLabel(std::string& svg, double horizon, const BottomPanel& panel,
                        const OverviewTimeAxis& time) {
  const std::optional<PanelPoint> place = PlaceHorizonLabel(horizon, panel, time);
  std::string at;
  if (place) {
    at = "x=\"" + SvgNumber(place->first) + "\" y=\"" + SvgNumber(place->second) +
         "\" text-anchor=\"end\"";
  } else {
    const double baseline = kAngleBottom + 62;
    const double start = kRight - TextWidth(kHorizonLabel, kHorizonLabelSize, false);
    svg += "<line class=\"horizon-key\" x1=\"" + SvgNumber(start - 30) + "\" y1=\"" +
           SvgNumber(baseline - 4) + "\" x2=\"" + SvgNumber(start - 6) + "\" y2=\"" +
           SvgNumber(baseline - 4) + "\" stroke=\"" + kSunTextColour +
           "\" stroke-width=\"1.2\" stroke-dasharray=\"6 3\"/>\n";
    at = "x=\"" + SvgNumber(start) + "\" y=\"" + SvgNumber(baseline) + "\" text-anchor=\"start\"";
  }
  svg += "<text class=\"horizon-label\" " + at + " font-size=\"11\" fill=\"" + kSunTextColour +
         "\">" + kHorizonLabel + "</text>\n";
}

// The solar zenith angle's axis on the right of the bottom panel, 90 degrees where the
// elevation is 0, and the horizon drawn there.
void AppendSolarZenithAxis(std::string& svg, const ValueAxis& axis) {
  std::string labels;
  for (const double tick : TickValues(axis.ticks)) {
    labels += "<text x=\"" + SvgNumber(kRight + 8) + "\" y=\"" + SvgNumber(axis.Position(tick)) +
              "\" dy=\"0.35em\">" + TickLabel(90 - tick, axis.ticks) + "</text>";
  }
  svg += "<g class=\"solar-zenith-axis\" text-anchor=\"start\" fill=\"" +
         std::string(kSunTextColour) + "\">" + labels + "</g>\n";
  AppendAxisTitle(svg, "solar zenith angle (\u00b0)", kWidth - 24, kAngleTop, kAngleBottom,
                  kSunTextColour);
  const double horizon = axis.Position(0);
  svg += "<line class=\"horizon\" x1=\"" + SvgNumber(kLeft) + "\" y1=\"" + SvgNumber(horizon) +
         "\" x2=\"" + SvgNumber(kRight) + "\" y2=\"" + SvgNumber(horizon) + "\" stroke=\"" +
         kSunTextColour + "\" stroke-width=\"1.2\" stroke-dasharray=\"6 3\"/>\n";
}

// The Sun's path through the bottom panel, in the order of the entries' times; a point joined
// to none draws no line, so it gets a dot.
void AppendSunPath(std::string& svg, const BottomPanel& panel, const OverviewTimeAxis& time) {
  const std::vector<PanelPoint>& solar = panel.sun;
  svg += "<path class=\"sun\" d=\"" + PathThrough(time, solar) + "\" fill=\"none\" stroke=\"" +
         kSunColour + "\" stroke-width=\"2\"/>\n";
  std::string dots;
  for (std::size_t i = 0; i < solar.size(); ++i) {
    const bool after = i + 1 < solar.size() && solar[i + 1].first - solar[i].first <= kBreak;
    const bool before = i > 0 && solar[i].first - solar[i - 1].first <= kBreak;
    if (!after && !before) {
      dots += "<circle cx=\"" + SvgNumber(XOf(time, solar[i].first)) + "\" cy=\"" +
              SvgNumber(solar[i].second) + "\" r=\"2.5\"/>";
    }
  }
  if (!dots.empty()) {
    svg += "<g class=\"sun-alone\" fill=\"" + std::string(kSunColour) + "\">" + dots + "</g>\n";
  }
}

}  // namespace

OverviewTimeAxis OverviewTime(const std::vector<OverviewEntry>& entries,
                              const OverviewOptions& options) {
  OverviewTimeAxis axis;
  const double shift = ClockShift(entries, options, axis);
  // Seconds since 1970-01-01 00:00:00 of the axis's clock, at the middle of each measurement;
  // NaN for a record without a valid date and time, which has no day and no place on the axis.
  std::vector<double> times;
  for (const OverviewEntry& entry : entries) {
    times.push_back((StartSeconds(entry.record) + EndSeconds(entry.record)) / 2 + shift);
  }
  ChooseDay(times, axis);
  PlaceHours(times, axis);
  return axis;
}

std::string DayOverviewSvg(const std::string& path, const std::vector<OverviewEntry>& entries,
                           const OverviewOptions& options) {
  const OverviewTimeAxis time = OverviewTime(entries, options);
  const OverviewScales scales = ScalesOf(entries, time);
  std::string svg;
  AppendHead(svg, OverviewTitle(entries, time), OverviewSubtitle(path, time));
  AppendTypeLegend(svg, entries);
  AppendMeanPanel(svg, entries, time, scales.mean);
  const BottomPanel panel = BottomPanelOf(entries, time, scales.angle);
  AppendViewingPanel(svg, panel, time, scales.angle, ClockTitle(time, options));
  if (scales.sun) {
    AppendSolarZenithAxis(svg, scales.angle);
    AppendSunPath(svg, panel, time);
    AppendHorizonLabel(svg, scales.angle.Position(0), panel, time);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace brisel
