// Brisel_Inspect's plots: spectra drawn by hand as SVG line plots, pixel against value, with a
// framed plot area, ticks and grid lines at round numbers, axis labels, a title and, when
// several spectra share the plot, one colour each and a legend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace brisel {

// Width of a character in units of the font size, at least that of the widest letters and
// digits of the plots' fonts (DejaVu Sans and its like): the estimate that keeps every text
// inside the canvas.
inline constexpr double kCharWidth = 0.64;
inline constexpr double kBoldCharWidth = 0.72;

// Estimated width of `text` (any bytes, read as Output texts are) at `fontSize`.
[[nodiscard]] double TextWidth(std::string_view text, double fontSize, bool bold);

// `text` as UTF-8, cut after whole characters and ended with "\u2026" when it is wider than
// `width` at `fontSize`.
[[nodiscard]] std::string FitText(std::string_view text, double width, double fontSize, bool bold);

// The ticks of one axis.
struct AxisTicks {
  double low;    // start of the axis
  double high;   // end of the axis, above low
  double step;   // between two ticks: 1, 2 or 5 times a power of ten
  int decimals;  // digits after the point that tell two ticks apart
};

// Ticks for the finite range `low` to `high` (low <= high), about `count` of them (at least 2).
// A range of one value is first widened around it; a range that is not finite, or whose width
// is not, becomes 0 to 1. With `widen` the axis runs out to the
// multiples of the step just outside the range, else it is the range itself.
[[nodiscard]] AxisTicks NiceTicks(double low, double high, int count, bool widen);

// The multiples of ticks.step from ticks.low to ticks.high, both included when they are ones.
[[nodiscard]] std::vector<double> TickValues(const AxisTicks& ticks);

// A tick's label: fixed-point with ticks.decimals digits, or three significant digits with an
// exponent for values too large or too fine for that; never "-0".
[[nodiscard]] std::string TickLabel(double value, const AxisTicks& ticks);

// One spectrum of a plot.
struct PlotCurve {
  std::string label;          // legend text; any bytes (escaped on output)
  std::vector<float> values;  // value of each pixel; one that is not finite leaves a gap
};

// The SVG document of `curves` drawn against the pixel index, with `title` and `subtitle` above
// the plot (any bytes; escaped on output, and cut to fit the canvas). The value axis covers the
// finite values of all curves. With more than one curve a legend follows under the plot, headed
// by `legendTitle` when it is not empty, within the plot's width: as many columns as its labels
// allow (up to four, labels cut to fit), up to 20 lines each, its last line "and N more" when
// even those cannot hold every curve; the canvas grows downward to hold it. Curves take eight
// colours, then the same colours dashed. Never fails.
[[nodiscard]] std::string SpectrumPlotSvg(const std::string& title, const std::string& subtitle,
                                          const std::vector<PlotCurve>& curves,
                                          const std::string& legendTitle = "");

// An entry to plot: its index in the daily file, its record and spectrum.
struct PlottedEntry {
  std::int64_t index;
  SpectrumRecord record;
  std::vector<float> spectrum;
};

// The plot of entries of the daily file `path`. One entry: the title gives its date, start and
// end time, type, elevation and azimuth, the subtitle the file and the index. Several: the title
// gives the date(s) and the indices, and each legend line an entry's index, start time, type,
// viewing elevation and azimuth, as the legend's title says. An angle that is not finite is
// written as a missing value, "\u2013".
[[nodiscard]] std::string EntriesPlotSvg(const std::string& path,
                                         const std::vector<PlottedEntry>& entries);

}  // namespace brisel
