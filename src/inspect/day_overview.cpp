#include "inspect/day_overview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "inspect/entry_time.h"
#include "inspect/output_text.h"
#include "inspect/spectrum_plot.h"

namespace {

constexpr double kWidth = 900;
constexpr double kHeight = 640;
constexpr double kLeft = 90;
constexpr double kRight = 810;
constexpr double kMeanTop = 80;  // the top panel
constexpr double kMeanBottom = 330;
constexpr double kAngleTop = 390;  // the bottom panel
constexpr double kAngleBottom = 570;
constexpr int kTickCount = 8;

struct TypeStyle {
  std::int32_t code;
  const char* colour;
};
constexpr TypeStyle kTypeStyles[] = {{MEAS_SPECTRUM, "#1f77b4"},
                                     {MEAS_ZENITH, "#2ca02c"},
                                     {MEAS_DARK, "#444444"},
                                     {MEAS_LAMP, "#ff7f0e"},
                                     {MEAS_OFFSET, "#9467bd"}};
constexpr const char* kOtherColour = "#d62728";
constexpr const char* kSunColour = "#e6a000";

const char* ColourOf(std::int32_t type) {
  for (const TypeStyle& style : kTypeStyles) {
    if (style.code == type) {
      return style.colour;
    }
  }
  return kOtherColour;
}

// A coordinate or size of the picture, in the two decimals SVG needs here.
std::string SvgNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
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

ValueAxis AxisOver(const std::vector<double>& values, double top, double bottom, bool allowLog) {
  ValueAxis axis;
  axis.top = top;
  axis.bottom = bottom;
  double low = 0;
  double high = 1;
  bool positive = !values.empty();
  for (std::size_t i = 0; i < values.size(); ++i) {
    low = i == 0 ? values[i] : std::min(low, values[i]);
    high = i == 0 ? values[i] : std::max(high, values[i]);
    positive = positive && values[i] > 0;
  }
  if (allowLog && positive && high / low >= 100) {
    axis.logarithmic = true;
    axis.ticks = AxisTicks{std::floor(std::log10(low)), std::ceil(std::log10(high)), 1, 0};
    return axis;
  }
  axis.ticks = NiceTicks(low, high, kTickCount / 2 + 2, true);
  return axis;
}

// Grid, tick labels and frame of one panel; labels on the left, or on the right for `right`.
void AppendPanel(std::string& svg, const AxisTicks& time, const ValueAxis& axis, bool right,
                 bool frame) {
  std::string grid;
  std::string labels;
  for (const auto& [value, label] : axis.Labels()) {
    const std::string y = SvgNumber(axis.Position(value));
    if (!right) {
      grid += "<line x1=\"" + SvgNumber(kLeft) + "\" y1=\"" + y + "\" x2=\"" + SvgNumber(kRight) +
              "\" y2=\"" + y + "\"/>";
    }
    labels += "<text x=\"" + SvgNumber(right ? kRight + 8 : kLeft - 8) + "\" y=\"" + y +
              "\" dy=\"0.35em\">" + label + "</text>";
  }
  if (frame) {
    for (const double hour : TickValues(time)) {
      const std::string x =
          SvgNumber(kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft));
      grid += "<line x1=\"" + x + "\" y1=\"" + SvgNumber(axis.top) + "\" x2=\"" + x + "\" y2=\"" +
              SvgNumber(axis.bottom) + "\"/>";
    }
    svg += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">" + grid + "</g>\n";
    svg += "<rect x=\"" + SvgNumber(kLeft) + "\" y=\"" + SvgNumber(axis.top) + "\" width=\"" +
           SvgNumber(kRight - kLeft) + "\" height=\"" + SvgNumber(axis.bottom - axis.top) +
           "\" fill=\"none\" stroke=\"#000000\"/>\n";
  }
  svg += std::string("<g text-anchor=\"") + (right ? "start" : "end") + "\"" +
         (right ? " fill=\"#9a6a00\"" : "") + ">" + labels + "</g>\n";
}

void AppendTimeLabels(std::string& svg, const AxisTicks& time, double y) {
  std::string labels;
  for (const double hour : TickValues(time)) {
    const std::string x =
        SvgNumber(kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft));
    labels +=
        "<text x=\"" + x + "\" y=\"" + SvgNumber(y) + "\">" + TickLabel(hour, time) + "</text>";
  }
  svg += "<g text-anchor=\"middle\">" + labels + "</g>\n";
}

void AppendAxisTitle(std::string& svg, const std::string& text, double x, double top, double bottom,
                     const char* colour) {
  const std::string cx = SvgNumber(x);
  const std::string cy = SvgNumber((top + bottom) / 2);
  svg += "<text x=\"" + cx + "\" y=\"" + cy + "\" transform=\"rotate(-90 " + cx + " " + cy +
         ")\" text-anchor=\"middle\" font-size=\"13\" fill=\"" + colour + "\">" +
         XmlText(FitText(text, bottom - top, 13, false)) + "</text>\n";
}

// The legend of the measurement types present, in one row above the top panel.
void AppendTypeLegend(std::string& svg, const std::vector<OverviewEntry>& entries) {
  std::vector<std::int32_t> types;
  for (const OverviewEntry& entry : entries) {
    if (std::find(types.begin(), types.end(), entry.record.measurementType) == types.end()) {
      types.push_back(entry.record.measurementType);
    }
  }
  std::sort(types.begin(), types.end());
  double x = kLeft;
  svg += "<g font-size=\"12\">";
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::string name = MeasurementTypeText(types[i]);
    const double width = 16 + TextWidth(name, 12, false) + 14;
    if (x + width > kWidth - 10) {
      svg += "<text x=\"" + SvgNumber(x) + "\" y=\"" + SvgNumber(kMeanTop - 14) +
             "\" dy=\"0.35em\">and " + std::to_string(types.size() - i) + " more</text>";
      break;
    }
    svg += "<circle cx=\"" + SvgNumber(x + 4) + "\" cy=\"" + SvgNumber(kMeanTop - 14) +
           "\" r=\"4\" fill=\"" + ColourOf(types[i]) + "\"/>";
    svg += "<text x=\"" + SvgNumber(x + 12) + "\" y=\"" + SvgNumber(kMeanTop - 14) +
           "\" dy=\"0.35em\">" + XmlText(name) + "</text>";
    x += width;
  }
  svg += "</g>\n";
}

}  // namespace

std::string DayOverviewSvg(const std::string& path, const std::vector<OverviewEntry>& entries) {
  // Hours from midnight of the earliest date, at the middle of each measurement.
  double midnight = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double start = StartSeconds(entries[i].record);
    const double day = std::floor(start / 86400.0) * 86400.0;
    midnight = i == 0 ? day : std::min(midnight, day);
  }
  std::vector<double> hours, means, elevations, zeniths;
  for (const OverviewEntry& entry : entries) {
    hours.push_back(((StartSeconds(entry.record) + EndSeconds(entry.record)) / 2 - midnight) /
                    3600.0);
    if (std::isfinite(entry.mean)) {
      means.push_back(entry.mean);
    }
    if (std::isfinite(entry.record.elevation)) {
      elevations.push_back(entry.record.elevation);
    }
    if (entry.solarZenith.has_value()) {
      zeniths.push_back(*entry.solarZenith);
    }
  }
  const double first = hours.empty() ? 0 : *std::min_element(hours.begin(), hours.end());
  const double last = hours.empty() ? 24 : *std::max_element(hours.begin(), hours.end());
  const AxisTicks time = NiceTicks(std::floor(first), std::ceil(last), kTickCount, true);
  const auto xOf = [&](double hour) {
    return kLeft + (hour - time.low) / (time.high - time.low) * (kRight - kLeft);
  };
  const ValueAxis meanAxis = AxisOver(means, kMeanTop, kMeanBottom, true);
  const ValueAxis angleAxis = AxisOver(elevations, kAngleTop, kAngleBottom, false);
  const ValueAxis sunAxis = AxisOver(zeniths, kAngleTop, kAngleBottom, false);

  const std::string date =
      entries.empty() ? std::string("no entries") : DateText(entries[0].record.date);
  const std::string title =
      date + ", " + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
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
         XmlText(FitText(path, kWidth - 20, 12, false)) + "</text>\n";
  AppendTypeLegend(svg, entries);

  AppendPanel(svg, time, meanAxis, false, true);
  AppendTimeLabels(svg, time, kMeanBottom + 18);
  AppendAxisTitle(svg, meanAxis.logarithmic ? "mean of the spectrum (log)" : "mean of the spectrum",
                  24, kMeanTop, kMeanBottom, "#000000");
  std::string points;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!std::isfinite(entries[i].mean) || (meanAxis.logarithmic && entries[i].mean <= 0)) {
      continue;
    }
    points += "<circle cx=\"" + SvgNumber(xOf(hours[i])) + "\" cy=\"" +
              SvgNumber(meanAxis.Position(entries[i].mean)) + "\" r=\"3\" fill=\"" +
              ColourOf(entries[i].record.measurementType) + "\"/>";
  }
  svg += "<g>" + points + "</g>\n";

  AppendPanel(svg, time, angleAxis, false, true);
  AppendTimeLabels(svg, time, kAngleBottom + 18);
  svg += "<text x=\"" + SvgNumber((kLeft + kRight) / 2) + "\" y=\"" + SvgNumber(kAngleBottom + 42) +
         "\" text-anchor=\"middle\" font-size=\"13\">hour of the day (as recorded)</text>\n";
  AppendAxisTitle(svg, "viewing elevation (\u00b0)", 24, kAngleTop, kAngleBottom, "#000000");
  // The lines join the entries in the order of their times.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return hours[a] < hours[b]; });
  std::string line;
  std::string marks;
  for (const std::size_t i : order) {
    if (!std::isfinite(entries[i].record.elevation)) {
      continue;
    }
    const std::string x = SvgNumber(xOf(hours[i]));
    const std::string y = SvgNumber(angleAxis.Position(entries[i].record.elevation));
    line += (line.empty() ? "M" : " L") + x + " " + y;
    marks += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"2.5\"/>";
  }
  svg += "<path d=\"" + line + "\" fill=\"none\" stroke=\"#777777\" stroke-width=\"1\"/>\n";
  svg += "<g fill=\"#000000\">" + marks + "</g>\n";
  if (!zeniths.empty()) {
    AppendPanel(svg, time, sunAxis, true, false);
    AppendAxisTitle(svg, "solar zenith (\u00b0)", kWidth - 24, kAngleTop, kAngleBottom, "#9a6a00");
    std::string sun;
    for (const std::size_t i : order) {
      if (entries[i].solarZenith.has_value()) {
        sun += (sun.empty() ? "M" : " L") + SvgNumber(xOf(hours[i])) + " " +
               SvgNumber(sunAxis.Position(*entries[i].solarZenith));
      }
    }
    svg += "<path d=\"" + sun + "\" fill=\"none\" stroke=\"" + std::string(kSunColour) +
           "\" stroke-width=\"2\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}
