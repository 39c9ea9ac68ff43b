#include "inspect/plot/spectrum_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inspect/common/output_text.h"

namespace brisel {

namespace {

// Sizes of the drawing, in SVG user units (pixels at 100%).
constexpr double kWidth = 860;
constexpr double kHeight = 520;
constexpr double kLeft = 90;  // plot area edges
constexpr double kRight = 830;
constexpr double kTop = 70;
constexpr double kBottom = 460;
constexpr int kTickCount = 8;
constexpr double kTitleSize = 15;  // font sizes
constexpr double kTextSize = 12;
constexpr double kLegendLine = 18;           // between two legend lines
constexpr double kLegendTop = kBottom + 66;  // of the legend's first line
constexpr double kLegendGap = 16;            // between two legend columns
constexpr double kLegendKey = 32;            // of a legend line: its stroke and the gap after it
constexpr std::size_t kLegendRows = 20;      // at most
constexpr std::size_t kLegendColumns = 4;    // at most

// Colours told apart on screen and in print; after each round of colours the curves take the
// next line style.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};
constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];
constexpr const char* kDashes[] = {"", "6 3", "2 2", "8 3 2 3"};
constexpr std::size_t kDashCount = sizeof kDashes / sizeof kDashes[0];

// The stroke attributes of curve `i`: its colour, and its dashes after the first round.
std::string StrokeOf(std::size_t i) {
  std::string stroke = "stroke=\"" + std::string(kColours[i % kColourCount]) + "\"";
  const char* dashes = kDashes[(i / kColourCount) % kDashCount];
  if (dashes[0] != '\0') {
    stroke += " stroke-dasharray=\"" + std::string(dashes) + "\"";
  }
  return stroke;
}

// The nearest of 1, 2, 5 and 10 times the power of ten at or below `x` (> 0).
[[nodiscard]] double NiceNumber(double x) {
  const double power = std::pow(10.0, std::floor(std::log10(x)));
  const double fraction = x / power;
  const double nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  return nice * power;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Finite range of the values of all curves; false when there is no finite value.
[[nodiscard]] bool ValueRange(const std::vector<PlotCurve>& curves, double& low, double& high) {
  bool found = false;
  for (const PlotCurve& curve : curves) {
    for (const float value : curve.values) {
      if (!std::isfinite(value)) {
        continue;
      }
      const double v = static_cast<double>(value);
      low = found ? std::min(low, v) : v;
      high = found ? std::max(high, v) : v;
      found = true;
    }
  }
  return found;
}

// Where a value lies between the ends of an axis, from 0 to 1.
[[nodiscard]] double Fraction(double value, const AxisTicks& axis) {
  return (value - axis.low) / (axis.high - axis.low);
}

// Path data of one curve: a new subpath after every value that is not finite. Points that
// stand alone get a dot, since a subpath of one point draws nothing.
void AppendCurve(std::string& svg, const PlotCurve& curve, std::size_t i, const AxisTicks& x,
                 const AxisTicks& y) {
  const char* colour = kColours[i % kColourCount];
  std::string path;
  std::string dots;
  bool inSegment = false;
  for (std::size_t pixel = 0; pixel < curve.values.size(); ++pixel) {
    const float value = curve.values[pixel];
    if (!std::isfinite(value)) {
      inSegment = false;
      continue;
    }
    const double px = kLeft + Fraction(static_cast<double>(pixel), x) * (kRight - kLeft);
    const double py = kBottom - Fraction(static_cast<double>(value), y) * (kBottom - kTop);
    const bool alone =
        !inSegment && (pixel + 1 == curve.values.size() || !std::isfinite(curve.values[pixel + 1]));
    if (alone) {
      dots += "<circle cx=\"" + Number(px) + "\" cy=\"" + Number(py) + "\" r=\"2\"/>";
    }
    path += (inSegment ? " L" : (path.empty() ? "M" : " M")) + Number(px) + " " + Number(py);
    inSegment = true;
  }
  if (!path.empty()) {
    svg += "<path " + StrokeOf(i) + " d=\"" + path + "\"/>\n";
  }
  if (!dots.empty()) {
    svg += "<g fill=\"" + std::string(colour) + "\" stroke=\"none\">" + dots + "</g>\n";
  }
}

void AppendAxes(std::string& svg, const AxisTicks& x, const AxisTicks& y) {
  const double middle = (kLeft + kRight) / 2;
  std::string grid, marks, xLabels, yLabels;
  for (const double value : TickValues(x)) {
    const std::string px = Number(kLeft + Fraction(value, x) * (kRight - kLeft));
    grid += "<line x1=\"" + px + "\" y1=\"" + Number(kTop) + "\" x2=\"" + px + "\" y2=\"" +
            Number(kBottom) + "\"/>";
    marks += "<line x1=\"" + px + "\" y1=\"" + Number(kBottom) + "\" x2=\"" + px + "\" y2=\"" +
             Number(kBottom + 5) + "\"/>";
    xLabels += "<text x=\"" + px + "\" y=\"" + Number(kBottom + 19) + "\">" + TickLabel(value, x) +
               "</text>";
  }
  for (const double value : TickValues(y)) {
    const std::string py = Number(kBottom - Fraction(value, y) * (kBottom - kTop));
    grid += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + py + "\" x2=\"" + Number(kRight) +
            "\" y2=\"" + py + "\"/>";
    marks += "<line x1=\"" + Number(kLeft - 5) + "\" y1=\"" + py + "\" x2=\"" + Number(kLeft) +
             "\" y2=\"" + py + "\"/>";
    yLabels += "<text x=\"" + Number(kLeft - 8) + "\" y=\"" + py + "\" dy=\"0.35em\">" +
               TickLabel(value, y) + "</text>";
  }
  svg += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">" + grid + "</g>\n";
  svg += "<g stroke=\"#000000\" stroke-width=\"1\">" + marks + "</g>\n";
  svg += "<g text-anchor=\"middle\">" + xLabels + "</g>\n";
  svg += "<g text-anchor=\"end\">" + yLabels + "</g>\n";
  svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
         Number(kRight - kLeft) + "\" height=\"" + Number(kBottom - kTop) +
         "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";
  svg += "<text x=\"" + Number(middle) + "\" y=\"" + Number(kBottom + 42) +
         "\" text-anchor=\"middle\" font-size=\"13\">pixel</text>\n";
  const std::string labelX = Number(24);
  const std::string labelY = Number((kTop + kBottom) / 2);
  svg += "<text x=\"" + labelX + "\" y=\"" + labelY + "\" transform=\"rotate(-90 " + labelX + " " +
         labelY + ")\" text-anchor=\"middle\" font-size=\"13\">value (counts)</text>\n";
}

// How the legend of `curves` is laid out under the plot, within the plot's width.
struct LegendLayout {
  std::size_t columns = 0;
  std::size_t rows = 0;
  std::size_t shown = 0;  // curves with a line of their own; the rest are "and N more"
  double columnWidth = 0;
  double top = 0;     // of the first curve's line, below the legend's title
  double bottom = 0;  // of the legend, the canvas's height
};

// As many columns as the longest label allows, up to kLegendColumns, filled downward; when
// kLegendRows rows of them cannot hold every curve, the last line says how many more there are.
LegendLayout LayOutLegend(const std::vector<PlotCurve>& curves, bool titled) {
  LegendLayout layout;
  if (curves.size() < 2) {
    layout.bottom = kHeight;
    return layout;
  }
  constexpr double kRoom = kRight - kLeft + kLegendGap;
  double longest = 0;
  for (const PlotCurve& curve : curves) {
    longest = std::max(longest, TextWidth(curve.label, kTextSize, false));
  }
  const double needed = kLegendKey + longest + kLegendGap;
  layout.columns =
      std::clamp<std::size_t>(static_cast<std::size_t>(kRoom / needed), 1, kLegendColumns);
  layout.columnWidth = kRoom / static_cast<double>(layout.columns);
  const std::size_t room = layout.columns * kLegendRows;
  layout.shown = curves.size() <= room ? curves.size() : room - 1;
  const std::size_t lines = std::min(curves.size(), room);
  layout.rows = (lines + layout.columns - 1) / layout.columns;
  layout.top = kLegendTop + (titled ? kLegendLine : 0);
  layout.bottom = layout.top + kLegendLine * static_cast<double>(layout.rows - 1) + 24;
  return layout;
}

void AppendLegend(std::string& svg, const std::vector<PlotCurve>& curves,
                  const std::string& legendTitle, const LegendLayout& layout) {
  svg += "<g class=\"legend\" font-size=\"" + Number(kTextSize) + "\">\n";
  if (!legendTitle.empty()) {
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"" + Number(kLegendTop) +
           "\" dy=\"0.35em\" fill=\"#444444\">" +
           XmlText(FitText(legendTitle, kRight - kLeft, kTextSize, false)) + "</text>\n";
  }
  const double labelWidth = layout.columnWidth - kLegendKey - kLegendGap;
  for (std::size_t i = 0; i <= layout.shown && i < curves.size(); ++i) {
    const double x = kLeft + layout.columnWidth * static_cast<double>(i / layout.rows);
    const double y = layout.top + kLegendLine * static_cast<double>(i % layout.rows);
    if (i == layout.shown) {
      svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" dy=\"0.35em\">and " +
             std::to_string(curves.size() - layout.shown) + " more</text>\n";
      break;
    }
    svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y) + "\" x2=\"" + Number(x + 24) +
           "\" y2=\"" + Number(y) + "\" " + StrokeOf(i) + " stroke-width=\"2\"/>";
    svg += "<text x=\"" + Number(x + kLegendKey) + "\" y=\"" + Number(y) + "\" dy=\"0.35em\">" +
           XmlText(FitText(curves[i].label, labelWidth, kTextSize, false)) + "</text>\n";
  }
  svg += "</g>\n";
}

// An angle in degrees; one that is not finite is a missing value, "\u2013", as the overview
// leaves such a value out.
std::string AngleText(float degrees) {
  return std::isfinite(degrees) ? FloatText(degrees) + "\u00b0" : "\u2013";
}

// The indices of the entries, runs of three or more consecutive ones as "first\u2013last".
std::string IndexList(const std::vector<PlottedEntry>& entries) {
  std::string list;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].index == entries[end - 1].index + 1) {
      ++end;
    }
    list += list.empty() ? "" : ", ";
    if (end - i >= 3) {
      list += std::to_string(entries[i].index) + "\u2013" + std::to_string(entries[end - 1].index);
    } else {
      list += std::to_string(entries[i].index);
      if (end - i == 2) {
        list += ", " + std::to_string(entries[i + 1].index);
      }
    }
    i = end;
  }
  return list;
}

// The document's start: the canvas of `height`, its title for viewers, and the title and
// subtitle drawn, each cut to fit and centred over the plot when it fits there, else over the
// whole canvas.
void AppendHead(std::string& svg, double height, const std::string& title,
                const std::string& subtitle) {
  const double textRoom = kWidth - 20;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(height) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + XmlText(title) + "</title>\n";
  const std::string shownTitle = FitText(title, textRoom, kTitleSize, true);
  const std::string shownSubtitle = FitText(subtitle, textRoom, kTextSize, false);
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Number(kWidth) + "\" height=\"" + Number(height) +
         "\" fill=\"#ffffff\"/>\n";
  const auto centre = [&](const std::string& text, double size, bool bold) {
    const double half = TextWidth(text, size, bold) / 2;
    const double over = (kLeft + kRight) / 2;
    return Number(over - half >= 10 && over + half <= kWidth - 10 ? over : kWidth / 2);
  };
  svg += "<text x=\"" + centre(shownTitle, kTitleSize, true) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">" +
         XmlText(shownTitle) + "</text>\n";
  svg += "<text x=\"" + centre(shownSubtitle, kTextSize, false) +
         "\" y=\"50\" text-anchor=\"middle\" font-size=\"12\" fill=\"#444444\">" +
         XmlText(shownSubtitle) + "</text>\n";
}

}  // namespace

double TextWidth(std::string_view text, double fontSize, bool bold) {
  return static_cast<double>(DisplayWidth(Utf8Text(text))) * fontSize *
         (bold ? kBoldCharWidth : kCharWidth);
}

std::string FitText(std::string_view text, double width, double fontSize, bool bold) {
  std::string fitted = Utf8Text(text);
  if (TextWidth(fitted, fontSize, bold) <= width) {
    return fitted;
  }
  // Cut whole characters (never inside a UTF-8 sequence) until the text and "…" fit.
  while (!fitted.empty() && TextWidth(fitted + "\u2026", fontSize, bold) > width) {
    do {
      fitted.pop_back();
    } while (!fitted.empty() && (static_cast<unsigned char>(fitted.back()) & 0xC0) == 0x80);
    if (!fitted.empty() && static_cast<unsigned char>(fitted.back()) >= 0xC0) {
      fitted.pop_back();
    }
  }
  return fitted + "\u2026";
}

AxisTicks NiceTicks(double low, double high, int count, bool widen) {
  if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(high - low)) {
    low = 0;  // no range to show: a plain one, never ticks computed from infinities
    high = 1;
  }
  if (!(high > low)) {
    const double margin = low == 0 ? 1 : std::fabs(low) * 0.05;
    low -= margin;
    high += margin;
  }
  const double step = NiceNumber((high - low) / std::max(count - 1, 1));
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  if (widen) {
    low = std::floor(low / step) * step;
    high = std::ceil(high / step) * step;
  }
  return AxisTicks{low, high, step, decimals};
}

std::vector<double> TickValues(const AxisTicks& ticks) {
  std::vector<double> values;
  const double slack = ticks.step * 1e-9;
  const double first = std::ceil(ticks.low / ticks.step - 1e-9);
  for (double k = first; k * ticks.step <= ticks.high + slack && values.size() < 1000; ++k) {
    values.push_back(k * ticks.step);
  }
  return values;
}

std::string TickLabel(double value, const AxisTicks& ticks) {
  if (std::fabs(value) < ticks.step * 1e-6) {
    value = 0;
  }
  char text[64];
  if (ticks.decimals > 6 || std::fabs(value) >= 1e9) {
    std::snprintf(text, sizeof text, "%.3g", value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", ticks.decimals, value);
  }
  return text;
}

std::string SpectrumPlotSvg(const std::string& title, const std::string& subtitle,
                            const std::vector<PlotCurve>& curves, const std::string& legendTitle) {
  std::size_t pixels = 0;
  for (const PlotCurve& curve : curves) {
    pixels = std::max(pixels, curve.values.size());
  }
  const LegendLayout legend = LayOutLegend(curves, !legendTitle.empty());
  // Without a finite value, low and high stay as they are: the value axis shows 0 to 1.
  double low = 0;
  double high = 1;
  [[maybe_unused]] const bool finite = ValueRange(curves, low, high);
  const AxisTicks x =
      NiceTicks(0, pixels > 0 ? static_cast<double>(pixels - 1) : 0, kTickCount, false);
  const AxisTicks y = NiceTicks(low, high, kTickCount, true);

  std::string svg;
  AppendHead(svg, legend.bottom, title, subtitle);
  AppendAxes(svg, x, y);
  svg += "<clipPath id=\"plot-area\"><rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) +
         "\" width=\"" + Number(kRight - kLeft) + "\" height=\"" + Number(kBottom - kTop) +
         "\"/></clipPath>\n";
  svg +=
      "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"1.5\" "
      "stroke-linejoin=\"round\">\n";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    AppendCurve(svg, curves[i], i, x, y);
  }
  svg += "</g>\n";
  if (legend.columns > 0) {
    AppendLegend(svg, curves, legendTitle, legend);
  }
  svg += "</svg>\n";
  return svg;
}

std::string EntriesPlotSvg(const std::string& path, const std::vector<PlottedEntry>& entries) {
  std::vector<PlotCurve> curves;
  for (const PlottedEntry& entry : entries) {
    const SpectrumRecord& r = entry.record;
    curves.push_back(PlotCurve{std::to_string(entry.index) + ": " + TimeText(r.startTime) + ", " +
                                   MeasurementTypeText(r.measurementType) + ", " +
                                   AngleText(r.elevation) + ", " + AngleText(r.azimuth),
                               entry.spectrum});
  }
  if (entries.size() == 1) {
    const SpectrumRecord& r = entries[0].record;
    const std::string title = DateText(r.date) + " " + TimeText(r.startTime) + "\u2013" +
                              TimeText(r.endTime) + ", " + MeasurementTypeText(r.measurementType) +
                              ", elevation " + AngleText(r.elevation) + ", azimuth " +
                              AngleText(r.azimuth);
    return SpectrumPlotSvg(title, path + ", entry " + std::to_string(entries[0].index), curves);
  }
  std::string earliest;
  std::string latest;
  for (const PlottedEntry& entry : entries) {
    const std::string date = DateText(entry.record.date);
    earliest = earliest.empty() ? date : std::min(earliest, date);
    latest = std::max(latest, date);
  }
  const std::string dates = earliest == latest ? earliest : earliest + " to " + latest;
  return SpectrumPlotSvg(dates + ", entries " + IndexList(entries), path, curves,
                         "entry: start, type, viewing elevation, azimuth");
}

}  // namespace brisel
