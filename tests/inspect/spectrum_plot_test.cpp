#include "inspect/plot/spectrum_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "svg_reading.h"

namespace brisel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The mantissa of a tick step: 1, 2 or 5 (10 is the next power's 1).
double Mantissa(double step) {
  const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  return std::round(m * 1000) / 1000;
}

TEST(InspectTicks, RoundStepsCoveringTheRange) {
  const struct {
    const char* fault;
    double low, high;
    bool widen;
    double step;
  } cases[] = {
      {"sixteen pixels", 0, 15, false, 2},
      {"a detector of 2048 pixels", 0, 2047, false, 200},
      {"counts in the ten thousands", 4556.865, 41130.676, true, 5000},
      {"negative values", -3.7, -0.2, true, 0.5},
      {"tiny values", 1e-6, 3e-6, true, 2e-7},
      {"one value, widened around it", 1000, 1000, true, 10},
      {"zero alone", 0, 0, true, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const AxisTicks ticks = NiceTicks(c.low, c.high, 8, c.widen);
    EXPECT_NEAR(ticks.step, c.step, c.step * 1e-9);
    const double m = Mantissa(ticks.step);
    EXPECT_TRUE(m == 1 || m == 2 || m == 5) << ticks.step;
    EXPECT_LE(ticks.low, c.low);
    EXPECT_GE(ticks.high, c.high);
    EXPECT_LT(ticks.low, ticks.high);
    const std::vector<double> values = TickValues(ticks);
    EXPECT_GE(values.size(), 4u);
    EXPECT_LE(values.size(), 16u);
    for (const double v : values) {
      EXPECT_GE(v, ticks.low - ticks.step * 1e-6);
      EXPECT_LE(v, ticks.high + ticks.step * 1e-6);
    }
    if (c.widen) {
      EXPECT_NEAR(values.front(), ticks.low, ticks.step * 1e-6) << "axis starts at a tick";
      EXPECT_NEAR(values.back(), ticks.high, ticks.step * 1e-6) << "axis ends at a tick";
    } else {
      EXPECT_EQ(ticks.low, c.low) << "the pixel axis is the range itself";
      EXPECT_EQ(ticks.high, c.high);
    }
  }
}

TEST(InspectTicks, LabelsTellTicksApartWithoutNegativeZero) {
  const AxisTicks tenths = NiceTicks(-0.3, 0.3, 8, true);
  EXPECT_EQ(tenths.decimals, 1);
  std::vector<std::string> labels;
  for (const double v : TickValues(tenths)) {
    labels.push_back(TickLabel(v, tenths));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}));
  const AxisTicks pixels = NiceTicks(0, 15, 8, false);
  EXPECT_EQ(TickLabel(14, pixels), "14");
  const AxisTicks huge = NiceTicks(0, 3e10, 8, true);
  EXPECT_EQ(TickLabel(2e10, huge), "2e+10");
}

TEST(InspectSvg, ValuesLandOnTheFrameCorners) {
  // Two pixels of values 0 and 1: the axis runs 0 to 1, so the curve goes from the lower left
  // corner of the plot area (90, 460) to the upper right one (830, 70).
  const std::string svg = SpectrumPlotSvg("t", "s", {PlotCurve{"a", {0.0f, 1.0f}}});
  EXPECT_NE(svg.find("d=\"M90.00 460.00 L830.00 70.00\""), std::string::npos) << svg;
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(InspectSvg, ValuesThatAreNotFiniteLeaveGaps) {
  const std::string svg =
      SpectrumPlotSvg("t", "s", {PlotCurve{"a", {1, 2, kNaN, 3, 4, INFINITY, 5}}});
  const std::size_t path = svg.find("<path ");
  ASSERT_NE(path, std::string::npos);
  const std::string d = svg.substr(path, svg.find("/>", path) - path);
  EXPECT_EQ(Occurrences(d, "M"), 3u) << d;
  EXPECT_EQ(Occurrences(d, "L"), 2u) << d;
  EXPECT_EQ(Occurrences(svg, "<circle "), 1u) << "the lone last value gets a dot";
}

TEST(InspectSvg, SeveralCurvesGetTheirOwnColoursAndALegend) {
  const std::string one = SpectrumPlotSvg("t", "s", {PlotCurve{"first", {1, 2}}});
  EXPECT_EQ(one.find(">first<"), std::string::npos) << "one curve needs no legend";
  const std::string three = SpectrumPlotSvg(
      "t", "s", {PlotCurve{"first", {1, 2}}, PlotCurve{"second", {2, 1}}, PlotCurve{"3<", {0, 0}}});
  EXPECT_EQ(Occurrences(three, "<path "), 3u);
  for (const char* colour : {"#1f77b4", "#d62728", "#2ca02c"}) {
    EXPECT_EQ(Occurrences(three, std::string("stroke=\"") + colour + "\""), 2u)
        << colour << ": its curve and its legend line";
  }
  EXPECT_NE(three.find(">first</text>"), std::string::npos);
  EXPECT_NE(three.find(">3&lt;</text>"), std::string::npos);
}

TEST(InspectSvg, TextsAreEscaped) {
  const std::string svg = SpectrumPlotSvg("a<b & c", "dir \"x\"/f\x01.spe", {});
  EXPECT_NE(svg.find(">a&lt;b &amp; c</text>"), std::string::npos);
  EXPECT_NE(svg.find(">dir &quot;x&quot;/f\xef\xbf\xbd.spe</text>"), std::string::npos);
  EXPECT_EQ(svg.find("a<b"), std::string::npos);
}

SpectrumRecord Record(std::int32_t type, int hour, float elevation, float azimuth, int day) {
  SpectrumRecord r{};
  r.measurementType = type;
  r.date.year = 2017;
  r.date.month = 5;
  r.date.day = static_cast<std::int8_t>(day);
  r.startTime = {15, static_cast<std::uint8_t>(hour), 0, 0};
  r.endTime = {16, static_cast<std::uint8_t>(hour), 0, 30};
  r.elevation = elevation;
  r.azimuth = azimuth;
  return r;
}

TEST(InspectSvg, TitlesTellWhichMeasurementsArePlotted) {
  const std::string one = EntriesPlotSvg(
      "out/2017/roof_20170505.spe", {PlottedEntry{3, Record(MEAS_ZENITH, 9, 90, 180, 5), {1, 2}}});
  EXPECT_NE(one.find(">2017-05-05 09:15:00\xe2\x80\x93"
                     "09:16:30, zenith, elevation 90\xc2\xb0, azimuth 180\xc2\xb0</text>"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find(">out/2017/roof_20170505.spe, entry 3</text>"), std::string::npos);

  const std::string two =
      EntriesPlotSvg("f.spe", {PlottedEntry{0, Record(MEAS_SPECTRUM, 23, 15.5f, 90, 5), {1, 2}},
                               PlottedEntry{7, Record(MEAS_OFFSET, 1, 0, 0, 6), {2, 3}}});
  EXPECT_NE(two.find(">2017-05-05 to 2017-05-06, entries 0, 7</text>"), std::string::npos) << two;
  EXPECT_NE(two.find(">entry: start, type, viewing elevation, azimuth</text>"), std::string::npos)
      << "the legend's title names its fields once";
  EXPECT_NE(two.find(">0: 23:15:00, spectrum, 15.5\xc2\xb0, 90\xc2\xb0</text>"), std::string::npos);
  EXPECT_NE(two.find(">7: 01:15:00, offset, 0\xc2\xb0, 0\xc2\xb0</text>"), std::string::npos);
}

TEST(InspectSvg, AnglesThatAreNotFiniteAreMissingValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* fault;
    float elevation, azimuth;
    const char* label;  // the legend line of entry 2
    const char* title;  // the title of the entry alone
  } cases[] = {
      {"elevation NaN", kNaN, 180, ">2: 09:15:00, zenith, \xe2\x80\x93, 180\xc2\xb0</text>",
       ", zenith, elevation \xe2\x80\x93, azimuth 180\xc2\xb0</text>"},
      {"azimuth infinite", 30, inf, ">2: 09:15:00, zenith, 30\xc2\xb0, \xe2\x80\x93</text>",
       ", zenith, elevation 30\xc2\xb0, azimuth \xe2\x80\x93</text>"},
      {"both not finite", -inf, kNaN, ">2: 09:15:00, zenith, \xe2\x80\x93, \xe2\x80\x93</text>",
       ", zenith, elevation \xe2\x80\x93, azimuth \xe2\x80\x93</text>"},
      {"the largest finite angle keeps its degrees", std::numeric_limits<float>::max(), 0,
       ">2: 09:15:00, zenith, 3.4028235e+38\xc2\xb0, 0\xc2\xb0</text>",
       ", zenith, elevation 3.4028235e+38\xc2\xb0, azimuth 0\xc2\xb0</text>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const PlottedEntry odd{2, Record(MEAS_ZENITH, 9, c.elevation, c.azimuth, 5), {1, 2}};
    const std::string legend = EntriesPlotSvg(
        "f.spe", {PlottedEntry{0, Record(MEAS_SPECTRUM, 8, 15, 90, 5), {2, 3}}, odd});
    EXPECT_NE(legend.find(c.label), std::string::npos) << legend;
    EXPECT_NE(legend.find(">0: 08:15:00, spectrum, 15\xc2\xb0, 90\xc2\xb0</text>"),
              std::string::npos)
        << "a finite angle beside it keeps its degrees";
    const std::string alone = EntriesPlotSvg("f.spe", {odd});
    EXPECT_NE(alone.find(c.title), std::string::npos) << alone;
    EXPECT_EQ(legend.find("nan"), std::string::npos);
    EXPECT_EQ(alone.find("inf"), std::string::npos);
  }
}

TEST(InspectSvg, LongTitlesAndLabelsAreCutToFit) {
  std::vector<PlottedEntry> entries;
  for (std::int64_t k : {0, 1, 2, 3, 5, 6, 9}) {
    entries.push_back(PlottedEntry{k, Record(MEAS_SPECTRUM, 9, 15, 90, 5), {1, 2}});
  }
  const std::string svg = EntriesPlotSvg("f.spe", entries);
  EXPECT_NE(svg.find(">2017-05-05, entries 0\xe2\x80\x93"
                     "3, 5, 6, 9</text>"),
            std::string::npos)
      << "runs of three or more as a range";
  EXPECT_EQ(FitText("short", 100, 12, false), "short");
  const std::string cut = FitText(std::string(200, 'x') + "\xc3\xbc", 100, 12, false);
  EXPECT_LE(TextWidth(cut, 12, false), 100);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xe2\x80\xa6");
  EXPECT_EQ(FitText("\xc3\xbc\xc3\xbc\xc3\xbc", 2 * 12 * kCharWidth, 12, false),
            "\xc3\xbc\xe2\x80\xa6")
      << "cut between characters, never inside one";
}

TEST(InspectTicks, RangesThatAreNotFiniteGiveAPlainAxis) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* fault;
    double low, high;
  } cases[] = {{"NaN at both ends", nan, nan},
               {"NaN at one", 0, nan},
               {"infinite", -inf, inf},
               {"finite ends too far apart for a double", -1.7e308, 1.7e308}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const AxisTicks ticks = NiceTicks(c.low, c.high, 8, true);
    EXPECT_EQ(ticks.low, 0);
    EXPECT_EQ(ticks.high, 1);
    EXPECT_EQ(ticks.decimals, 1);
    EXPECT_EQ(TickValues(ticks).size(), 11u);
  }
}

// Curves whose labels are as long as those of a plot of entries.
std::vector<PlotCurve> Curves(int count) {
  std::vector<PlotCurve> curves;
  for (int k = 0; k < count; ++k) {
    curves.push_back(PlotCurve{std::to_string(k) + ": 12:34:56, spectrum, 15.5\u00b0, 180\u00b0",
                               {static_cast<float>(k), static_cast<float>(k + 1)}});
  }
  return curves;
}

TEST(InspectSvg, TheLegendStaysWithinThePlotsWidthAtAnyNumberOfCurves) {
  const struct {
    int count;
    std::size_t lines;  // with a curve of their own
  } cases[] = {{1, 0}, {2, 2}, {40, 40}, {41, 39}, {200, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string svg = SpectrumPlotSvg("t", "s", Curves(c.count), "entry: start, type");
    const std::vector<svgreading::Element> elements = svgreading::Elements(svg);
    const double height = elements[0].Number("height");
    EXPECT_EQ(elements[0].attributes.at("width"), "860.00") << "as wide as a plot of one curve";
    std::size_t lines = 0;
    std::size_t more = 0;
    double lowest = 0;
    for (const svgreading::Element& e : svgreading::InClass(svg, "legend")) {
      if (e.name == "line") {
        ++lines;
        EXPECT_GE(e.Number("x1"), 90);
      }
      if (e.name != "text") {
        continue;
      }
      const auto [left, right] =
          svgreading::Extent(e.Number("x"), svgreading::Characters(e.text), 12, "start");
      EXPECT_GE(left, 90) << e.text;
      EXPECT_LE(right, 830) << "inside the plot's width: " << e.text;
      lowest = std::max(lowest, e.Number("y"));
      if (e.text.rfind("and ", 0) == 0) {
        more = std::stoul(e.text.substr(4));
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(lines + more, c.count > 1 ? static_cast<std::size_t>(c.count) : 0u)
        << "every curve drawn in the legend or counted";
    EXPECT_LE(lowest + 12, height) << "the canvas holds the legend";
    if (c.count == 1) {
      EXPECT_EQ(height, 520) << "no room kept for a legend";
    }
  }
  // Labels too long for a column are cut, never let out of it.
  std::vector<PlotCurve> wide = Curves(3);
  wide[1].label = std::string(300, 'w');
  const std::string svg = SpectrumPlotSvg("t", "s", wide);
  for (const svgreading::Element& e : svgreading::InClass(svg, "legend")) {
    if (e.name == "text") {
      EXPECT_LE(
          svgreading::Extent(e.Number("x"), svgreading::Characters(e.text), 12, "start").second,
          830);
    }
  }
}

TEST(InspectSvg, NoNumberWrittenIsNotFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> spectra = {
      {nan, nan}, {inf, -inf}, {3.4e38f, -3.4e38f}, {1e-45f, 0}, {nan, 1, inf, 2}, {}};
  for (const auto& values : spectra) {
    const std::string svg =
        SpectrumPlotSvg("t", "s", {PlotCurve{"a", values}, PlotCurve{"b", {1, nan}}});
    for (const auto& [value, text] : svgreading::AttributeNumbers(svg)) {
      EXPECT_TRUE(std::isfinite(value)) << text;
    }
  }
}

}  // namespace
}  // namespace brisel
