/*
 * Checks how a day's entries are placed on a time axis and drawn as an SVG picture with a panel of
 * spectrum means above a panel of viewing elevations and solar zenith angles. Builders make
 * entries from seconds relative to one fixed date. The tests either read the numbers of
 * OverviewTime directly or parse the text from DayOverviewSvg into elements and check their
 * positions, classes and labels. The picture's geometry is shared by all of them: the panels span
 * x 90 to 810, the lower one lies between y 390 and 600, and y grows downward.
 */
#include "inspect/plot/day_overview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "svg_reading.h"

namespace brisel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int64_t kMay5 = 17291;  // 2017-05-05, in days since 1970-01-01

// An entry of 60 seconds starting at `utcSeconds` from 2017-05-05 00:00 UTC (negative: the
// day before), as the record holds it: the date and clock times of its start.
OverviewEntry EntryAt(double utcSeconds, std::int32_t type = MEAS_SPECTRUM, float longitude = 0,
                      float elevation = 30, float mean = 1000) {
  OverviewEntry entry{};
  SpectrumRecord& r = entry.record;
  r.measurementType = type;
  int day = 5;
  double s = utcSeconds;
  // Moves whole days between the seconds and the day of the month: -3600 becomes 23:00 on 4 May,
  // and seven days become 12 May. Nothing is carried into the month, so arguments must keep the
  // day between 1 and 31.
  while (s < 0) {
    s += 86400;
    --day;
  }
  while (s >= 86400) {
    s -= 86400;
    ++day;
  }
  const int start = static_cast<int>(s);
  // Wraps at midnight, so an entry starting at 23:59:30 ends at 00:00:30 while its date stays that
  // of the start.
  const int end = (start + 60) % 86400;
  r.date = {2017, static_cast<std::int8_t>(day), 5};
  // The field order is minute, hour, a third field left at 0, second. A start of 3661 seconds is
  // stored as 1, 1, 0, 1.
  r.startTime = {static_cast<std::uint8_t>(start / 60 % 60),
                 static_cast<std::uint8_t>(start / 3600), 0, static_cast<std::uint8_t>(start % 60)};
  r.endTime = {static_cast<std::uint8_t>(end / 60 % 60), static_cast<std::uint8_t>(end / 3600), 0,
               static_cast<std::uint8_t>(end % 60)};
  r.longitude = longitude;
  r.latitude = 45;
  r.elevation = elevation;
  entry.mean = mean;
  return entry;
}

// Entries at every local solar hour from 05:00 to 19:00 of 2017-05-05 at `east` degrees, the
// record's longitude stored as `stored`.
std::vector<OverviewEntry> LocalDay(double east, float stored) {
  std::vector<OverviewEntry> entries;
  for (int hour = 5; hour <= 19; ++hour) {
    // The Sun takes 240 seconds per degree of longitude. At 120 E local time is 8 hours ahead, so
    // 05:00 there is 21:00 UTC on 4 May; at 100 W it is 11:40 UTC on 5 May. The stored value is
    // kept apart so that it can carry the opposite sign.
    entries.push_back(EntryAt(hour * 3600.0 - east * 240.0, MEAS_SPECTRUM, stored));
  }
  return entries;
}

OverviewOptions Options(OverviewClock clock, LongitudeSense sense, double offset = 0) {
  OverviewOptions options;
  options.clock = clock;
  options.longitudeSense = sense;
  options.utcOffsetSeconds = offset;
  return options;
}

// The same local day is given under several clocks and longitude conventions. On the local solar
// clock it must always run from 5 to 19 on 5 May, whatever UTC dates its records carry; on the UTC
// clock it may spill over either end.
TEST(OverviewTime, HoursOfTheDayShownNeverCountedFromAnEarlierDate) {
  const auto solar = OverviewClock::kLocalSolar;
  const auto utc = OverviewClock::kUtc;
  const auto east = LongitudeSense::kEast;
  const auto west = LongitudeSense::kWest;
  const struct {
    const char* fault;
    std::vector<OverviewEntry> entries;
    OverviewOptions options;
    // Whether local solar time was really used. It is false when the options ask for it without
    // saying which sign the longitude has.
    bool localSolar;
    // Degrees east after the sense is applied and brought into -180 to 180: a stored 260 becomes
    // -100. It is 0 where the axis is in UTC.
    double longitudeEast;
    std::int64_t day;
    // Hours from midnight of the day shown, negative for the evening before. At 100 W the last
    // entry, 19:00 local, is 25:40 UTC, so the axis is extended to 26. Records kept at UTC+08:00
    // turn 12:00 into hour 4.
    double low, high, firstHour;
  } cases[] = {
      {"120 E: hours counted from the midnight of the UTC date before", LocalDay(120, 120),
       Options(solar, east), true, 120, kMay5, 0, 24, 5},
      {"120 E stored positive west: the sense not applied", LocalDay(120, -120),
       Options(solar, west), true, 120, kMay5, 0, 24, 5},
      {"100 W: the day after in UTC", LocalDay(-100, -100), Options(solar, east), true, -100, kMay5,
       0, 24, 5},
      {"100 W read positive west", LocalDay(-100, 100), Options(solar, west), true, -100, kMay5, 0,
       24, 5},
      {"a longitude beyond 180 kept as given", LocalDay(-100, 260), Options(solar, east), true,
       -100, kMay5, 0, 24, 5},
      {"120 E on the UTC clock: the evening before reaches back", LocalDay(120, 120),
       Options(utc, east), false, 0, kMay5, -3, 24, -3},
      {"100 W on the UTC clock: the night after reaches on", LocalDay(-100, -100),
       Options(utc, east), false, 0, kMay5, 0, 26, 11 + 40 / 60.0},
      {"no sense of the longitude: UTC", LocalDay(120, 120), Options(solar, LongitudeSense::kNone),
       false, 0, kMay5, -3, 24, -3},
      {"records kept at UTC+08:00 are eight hours ahead of UTC",
       {EntryAt(12 * 3600.0), EntryAt(14 * 3600.0)},
       Options(utc, east, 8 * 3600.0),
       false,
       0,
       kMay5,
       0,
       24,
       4},
      {"an offset that is not finite counts as none",
       {EntryAt(12 * 3600.0)},
       Options(utc, east, NAN),
       false,
       0,
       kMay5,
       0,
       24,
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const OverviewTimeAxis axis = OverviewTime(c.entries, c.options);
    EXPECT_EQ(axis.localSolar, c.localSolar);
    EXPECT_NEAR(axis.longitudeEast, c.longitudeEast, 1e-4);
    EXPECT_EQ(axis.day, c.day);
    // The ends of the axis are whole hours, so exact comparison is right here, unlike for the
    // longitude and the entries' own hours.
    EXPECT_EQ(axis.low, c.low);
    EXPECT_EQ(axis.high, c.high);
    // There is one slot per entry, in the order given, and an entry without a place has an empty
    // slot. The size is asserted first because the next checks index into it.
    ASSERT_EQ(axis.hours.size(), c.entries.size());
    EXPECT_EQ(axis.outside, 0u);
    ASSERT_TRUE(axis.hours[0].has_value());
    // The middle of a measurement of a minute, from the start of the day shown.
    EXPECT_NEAR(*axis.hours[0], c.firstHour + 30 / 3600.0, 1e-3);
  }
}

TEST(OverviewTime, TheDayOfMostEntriesAndNothingFarOffIt) {
  // Two entries on 5 May, one on 4 May: the day shown is 5 May. One a week off is left out.
  const std::vector<OverviewEntry> entries = {EntryAt(-3600), EntryAt(36000), EntryAt(40000),
                                              EntryAt(7 * 86400.0)};
  const OverviewTimeAxis axis = OverviewTime(entries, Options(OverviewClock::kUtc, {}));
  EXPECT_EQ(axis.day, kMay5);
  // The entry of 23:00 the day before lies at about -1 hour. The axis does not stop there but goes
  // down to the next tick.
  EXPECT_EQ(axis.low, -2) << "reaches into the day before by a whole tick";
  EXPECT_EQ(axis.high, 24);
  EXPECT_EQ(axis.outside, 1u);
  // The entry a week later keeps its slot, empty, so the indexes of the others stay valid.
  EXPECT_FALSE(axis.hours[3].has_value());
  const std::string svg = DayOverviewSvg("d.spe", entries, Options(OverviewClock::kUtc, {}));
  EXPECT_NE(svg.find("(1 entry lies more than 12 hours off this day, not shown)"),
            std::string::npos);
  // The axis starts at -2, so midnight falls inside both panels and is marked there. The midnight
  // at 24 is the edge of the axis and gets no line.
  EXPECT_EQ(svgreading::InClass(svg, "day-bound").size(), 2u) << "one line in each panel";

  // One entry each on 5 and 6 May.
  const OverviewTimeAxis tie =
      OverviewTime({EntryAt(7200), EntryAt(86400 + 7200)}, Options(OverviewClock::kUtc, {}));
  EXPECT_EQ(tie.day, kMay5) << "of two days with as many entries, the earlier";
}

TEST(OverviewTime, AnEntryWithoutAValidDateAndTimeHasNoPlaceAndMovesNothing) {
  const struct {
    const char* fault;
    SpectrumDate date;
    std::uint8_t hour;
  } cases[] = {{"month 13", {2017, 5, 13}, 10},
               {"the year 1, outside the years a daily file is dated in", {1, 1, 1}, 10},
               {"hour 24", {2017, 5, 5}, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Only the date and the hour are spoiled below, so each case has one reason for being
    // rejected. The entry sits between two good ones to show that its neighbours keep their
    // indexes.
    OverviewEntry timeless = EntryAt(11 * 3600.0);
    timeless.record.date = c.date;
    timeless.record.startTime.hour = c.hour;
    const std::vector<OverviewEntry> entries = {EntryAt(10 * 3600.0), timeless,
                                                EntryAt(12 * 3600.0)};
    for (const OverviewOptions& options :
         {Options(OverviewClock::kUtc, {}),
          Options(OverviewClock::kLocalSolar, LongitudeSense::kEast, 3600)}) {
      const OverviewTimeAxis axis = OverviewTime(entries, options);
      EXPECT_TRUE(axis.dated);
      EXPECT_EQ(axis.day, kMay5) << "the day of the dated entries";
      EXPECT_EQ(axis.timeless, 1u);
      EXPECT_EQ(axis.outside, 0u);
      EXPECT_FALSE(axis.hours[1].has_value());
      ASSERT_TRUE(axis.hours[0].has_value() && axis.hours[2].has_value());
      // The distance between the two is compared and not their hours, since the offset moves both:
      // 10:00 and 12:00 become 9 and 11.
      EXPECT_NEAR(*axis.hours[2] - *axis.hours[0], 2, 1e-9);
      const std::string svg = DayOverviewSvg("d.spe", entries, options);
      // The title counts all three entries, while the note below says which of them is not drawn.
      EXPECT_NE(svg.find("<title>2017-05-05, 3 entries</title>"), std::string::npos);
      EXPECT_NE(svg.find("d.spe (1 entry has no valid date and time, not shown)"),
                std::string::npos);
      std::size_t drawn = 0;
      for (const svgreading::Element& e : svgreading::InClass(svg, "means")) {
        // These entries are all of the spectrum type, whose mark is a circle, so counting circles
        // counts drawn entries.
        if (e.name == "circle") {
          ++drawn;
          EXPECT_GE(e.Number("cx"), 90);
          EXPECT_LE(e.Number("cx"), 810);
        }
      }
      EXPECT_EQ(drawn, 2u) << "the dated entries drawn, the other not";
      for (const auto& [value, text] : svgreading::AttributeNumbers(svg)) {
        EXPECT_TRUE(std::isfinite(value)) << text;
      }
    }
    // With no dated entry at all there is no day to show, and the picture must still be produced,
    // with a title that says so.
    const std::string alone = DayOverviewSvg("d.spe", {timeless}, Options(OverviewClock::kUtc, {}));
    EXPECT_NE(alone.find("<title>no valid date, 1 entry</title>"), std::string::npos);
    for (const svgreading::Element& e : svgreading::InClass(alone, "means")) {
      // The group element itself belongs to its class and is the one thing allowed to remain.
      EXPECT_EQ(e.name, "g") << "no mark of an entry without a time";
    }
  }
}

// The hour labels under the panels, and their x.
std::vector<std::pair<std::string, double>> TimeLabels(const std::string& svg) {
  std::vector<std::pair<std::string, double>> labels;
  // Labels come in document order, which the caller uses to pair them with hours. The axis title
  // is not among them: 26 texts are the hours alone.
  for (const svgreading::Element& e : svgreading::InClass(svg, "time-axis")) {
    if (e.name == "text") {
      labels.emplace_back(e.text, e.Number("x"));
    }
  }
  return labels;
}

TEST(DayOverviewSvg, TheTimeAxisRunsFromZeroToTwentyFourAndSaysItsClock) {
  const struct {
    const char* fault;
    double east;
    const char* clock;
  } cases[] = {
      {"a station at 120 E", 120,
       ">hour of the day, local mean solar time at 120.00\u00b0 E (h)</text>"},
      {"a station at 100 W", -100,
       ">hour of the day, local mean solar time at 100.00\u00b0 W (h)</text>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string svg =
        DayOverviewSvg("d.spe", LocalDay(c.east, static_cast<float>(c.east)),
                       Options(OverviewClock::kLocalSolar, LongitudeSense::kEast));
    const auto labels = TimeLabels(svg);
    ASSERT_EQ(labels.size(), 26u) << "13 hours under each of the two panels";
    for (std::size_t i = 0; i < 13; ++i) {
      EXPECT_EQ(labels[i].first, std::to_string(2 * i));
      // Two hours are 60 units wide, as 24 hours share 720. Label 6, for 12:00, is at 450, the
      // middle of the panel.
      EXPECT_NEAR(labels[i].second, 90 + 720 * static_cast<double>(i) / 12, 0.01);
    }
    EXPECT_NE(svg.find(c.clock), std::string::npos);
    EXPECT_NE(svg.find(">2017-05-05, 15 entries</text>"), std::string::npos);
    // An axis of exactly 0 to 24 has its midnights on the frame, so no separating line is drawn.
    EXPECT_TRUE(svgreading::InClass(svg, "day-bound").empty());
  }
  const std::string utc = DayOverviewSvg("d.spe", {EntryAt(4 * 3600.0)},
                                         Options(OverviewClock::kUtc, LongitudeSense::kNone));
  EXPECT_NE(utc.find(">hour of the day, UTC (h)</text>"), std::string::npos);
  // The offset of -5.5 hours has to appear as -05:30, with the fraction turned into minutes and
  // the sign kept.
  const std::string kept =
      DayOverviewSvg("d.spe", {EntryAt(4 * 3600.0)},
                     Options(OverviewClock::kUtc, LongitudeSense::kNone, -5.5 * 3600));
  EXPECT_NE(kept.find(">hour of the day, UTC (h), from records kept at UTC-05:30</text>"),
            std::string::npos);
  // Local solar time was asked for, but the one record has no usable longitude. The axis falls
  // back to UTC and gives the reason in its title.
  const std::string unknown =
      DayOverviewSvg("d.spe", {EntryAt(4 * 3600.0, MEAS_SPECTRUM, kNaN)},
                     Options(OverviewClock::kLocalSolar, LongitudeSense::kEast));
  EXPECT_NE(unknown.find(">hour of the day, UTC (h): no record gives a longitude</text>"),
            std::string::npos);
}

// The outline of a mark, moved to the origin: its element and, for a path, its points.
std::string Outline(const svgreading::Element& e) {
  std::string outline = e.name;
  if (e.name != "path") {
    return outline;
  }
  // Wraps the path data in a small element because the number reader works on attributes of
  // markup.
  const auto numbers = svgreading::AttributeNumbers("<p d=\"" + e.attributes.at("d") + "\"/>");
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    char relative[32];
    // Numbers alternate between x and y, and k % 2 picks the first x or the first y to subtract.
    // Points 10 20 and 13 26 become 0.0 0.0 3.0 6.0. One decimal hides the rounding of the
    // absolute positions.
    std::snprintf(relative, sizeof relative, " %.1f", numbers[k].first - numbers[k % 2].first);
    outline += relative;
  }
  return outline;
}

TEST(DayOverviewSvg, EachTypeHasItsOwnMarkAndOnlySkyMeasurementsAnElevation) {
  std::vector<OverviewEntry> entries;
  // The last code, 77, stands for a type the drawing does not know, which must be shown as
  // "other".
  const std::int32_t types[] = {MEAS_SPECTRUM, MEAS_ZENITH, MEAS_DARK, MEAS_OFFSET, MEAS_LAMP, 77};
  for (int k = 0; k < 24; ++k) {
    // The 24 entries go through the six types in turn, four of each, ten minutes apart. Type 1 is
    // the zenith measurement and gets elevation 90, the others 15, including those that must not
    // show an elevation.
    entries.push_back(EntryAt(6 * 3600.0 + 600 * k, types[k % 6], 0, k % 6 == 1 ? 90 : 15,
                              static_cast<float>(100 + k)));
  }
  const std::string svg = DayOverviewSvg("d.spe", entries, OverviewOptions{});
  const std::vector<svgreading::Element> elements = svgreading::Elements(svg);
  std::set<std::string> outlines;
  for (const char* name : {"spectrum", "zenith", "dark", "offset", "lamp", "other"}) {
    SCOPED_TRACE(name);
    const bool sky = std::string(name) == "spectrum" || std::string(name) == "zenith";
    std::size_t means = 0;
    std::size_t viewing = 0;
    std::size_t legend = 0;
    for (const svgreading::Element& e : elements) {
      if (e.Class() != std::string("mark ") + name) {
        continue;
      }
      // The count grows with each mark in the upper panel, but only the first one of a type adds
      // its outline, since all four have the same shape.
      if (e.group == "means" && means++ == 0) {
        outlines.insert(Outline(e));
      }
      legend += e.group == "legend";
      if (e.group == "viewing") {
        ++viewing;
        // 15 degrees on the elevation axis of 0 to 90 between y 600 and 390.
        if (e.name == "circle") {
          // The expected height is 565: 210 units for 90 degrees makes 35 for 15 degrees, measured
          // up from 600. Only circles are checked, as the zenith marks are at 90.
          EXPECT_NEAR(e.Number("cy"), 600 - 210 * 15.0 / 90, 0.01);
        }
      }
    }
    EXPECT_EQ(means, 4u) << "one mark per entry in the top panel";
    EXPECT_EQ(viewing, sky ? 4u : 0u) << "no elevation 0 for what does not look at the sky";
    EXPECT_EQ(legend, 1u) << "the type's mark in the legend";
  }
  // A set keeps equal outlines once, so two types sharing a shape would leave fewer than six.
  EXPECT_EQ(outlines.size(), 6u) << "the types differ in shape, not only in colour";
}

TEST(DayOverviewSvg, WithSolarAnglesAHorizonWhereTheZenithAngleIsNinety) {
  std::vector<OverviewEntry> entries;
  for (int k = 0; k < 15; ++k) {
    entries.push_back(EntryAt((5 + k) * 3600.0));
    entries.back().solarZenith = 100 - std::sin(k / 14.0 * 3.14159) * 70;  // 100 to 30 to 100
  }
  const std::string svg = DayOverviewSvg("d.spe", entries, OverviewOptions{});
  const std::vector<svgreading::Element> horizon = svgreading::InClass(svg, "horizon");
  ASSERT_EQ(horizon.size(), 1u);
  EXPECT_EQ(horizon[0].Number("y1"), horizon[0].Number("y2"));
  EXPECT_EQ(horizon[0].Number("x1"), 90);
  EXPECT_EQ(horizon[0].Number("x2"), 810);
  // Not-a-number compares unequal to everything, so a missing label at 90 or 30 makes the checks
  // below fail instead of passing on a default.
  double ninety = NAN;
  double thirty = NAN;
  for (const svgreading::Element& e : svgreading::InClass(svg, "solar-zenith-axis")) {
    // Keeps the value found so far unless this element is the wanted label, so the other texts and
    // lines of the axis do no harm.
    ninety = e.text == "90" ? e.Number("y") : ninety;
    thirty = e.text == "30" ? e.Number("y") : thirty;
  }
  EXPECT_EQ(horizon[0].Number("y1"), ninety) << "the line at the axis's 90";
  EXPECT_LT(thirty, ninety) << "the zenith angle grows downward, the Sun higher above";
  EXPECT_GT(ninety, 390);
  EXPECT_LT(ninety, 600) << "inside the panel, not on its frame";
  EXPECT_NE(svg.find(">solar zenith angle (\u00b0)</text>"), std::string::npos);
  // Angles an hour apart still belong to one curve, drawn as a single element.
  EXPECT_EQ(svgreading::InClass(svg, "sun").size(), 1u);

  // A solar zenith angle hours away from any other is a dot, as a line of one point is not
  // drawn at all.
  std::vector<OverviewEntry> apart = {EntryAt(6 * 3600.0), EntryAt(12 * 3600.0),
                                      EntryAt(12 * 3600.0 + 600)};
  for (OverviewEntry& entry : apart) {
    entry.solarZenith = 50;
  }
  std::size_t dots = 0;
  for (const svgreading::Element& e :
       svgreading::InClass(DayOverviewSvg("d.spe", apart, OverviewOptions{}), "sun-alone")) {
    dots += e.name == "circle";
  }
  EXPECT_EQ(dots, 1u) << "the lone morning angle only";

  // With no angles at all the axis, its title and the horizon must disappear together, since
  // nothing would be measured against them.
  for (OverviewEntry& entry : entries) {
    entry.solarZenith.reset();
  }
  const std::string none = DayOverviewSvg("d.spe", entries, OverviewOptions{});
  EXPECT_TRUE(svgreading::InClass(none, "horizon").empty());
  EXPECT_EQ(none.find("solar zenith"), std::string::npos);
}

TEST(DayOverviewSvg, EveryAxisNamesItsUnit) {
  std::vector<OverviewEntry> entries = {EntryAt(36000), EntryAt(40000)};
  // One entry with an angle is enough to bring up the solar zenith axis.
  entries[0].solarZenith = 40;
  const std::string svg = DayOverviewSvg("d.spe", entries, OverviewOptions{});
  for (const char* title :
       {">spectrum mean (counts)</text>", ">viewing elevation (\u00b0)</text>",
        ">solar zenith angle (\u00b0)</text>", ">hour of the day, UTC (h)</text>"}) {
    // The searched text includes the closing tag, so "(counts)" cannot match the logarithmic
    // title, and the other way round.
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  }
  // Means of 1000 and 1,000,000 are too far apart for a linear scale, so the axis turns
  // logarithmic and must say so in its title.
  entries[1].mean = 1e6;
  EXPECT_NE(DayOverviewSvg("d.spe", entries, OverviewOptions{})
                .find(">spectrum mean (counts, log)</text>"),
            std::string::npos);
}

TEST(DayOverviewSvg, TheLegendStaysInsideThePictureAtAnyNumberOfTypes) {
  // One type, more than fit comfortably, and far more than fit, so that both a full legend and a
  // shortened one are met.
  for (const int count : {1, 40, 200}) {
    SCOPED_TRACE(count);
    std::vector<OverviewEntry> entries;
    for (int k = 0; k < count; ++k) {
      // Type codes of a damaged file: any int32, some of them long as text.
      entries.push_back(EntryAt(3600.0 + 60 * k, k == 0 ? MEAS_SPECTRUM : -1000000000 - k));
    }
    const std::string svg = DayOverviewSvg("d.spe", entries, OverviewOptions{});
    std::size_t items = 0;
    std::size_t more = 0;
    for (const svgreading::Element& e : svgreading::InClass(svg, "legend")) {
      if (e.name != "text") {
        continue;
      }
      // The width is estimated from the number of characters at size 12, for text that begins at
      // x.
      const auto [left, right] =
          svgreading::Extent(e.Number("x"), svgreading::Characters(e.text), 12, "start");
      EXPECT_GE(left, 0) << e.text;
      EXPECT_LE(right, 900) << e.text;
      // The closing line of a shortened legend, such as "and 150 more". Its number is read from
      // behind the first four characters and the whole text rebuilt to check the wording.
      if (e.text.rfind("and ", 0) == 0) {
        more = std::stoul(e.text.substr(4));
        EXPECT_EQ(e.text, "and " + std::to_string(more) + " more");
      } else {
        ++items;
      }
    }
    // When nothing was left out there is no such line and the second number stays 0, so the sum
    // holds in both situations.
    EXPECT_EQ(items + more, static_cast<std::size_t>(count)) << "every type named or counted";
    EXPECT_GE(items, 1u);
  }
}

TEST(DayOverviewSvg, NumbersThatAreNotFiniteAreMissingValuesNeverWritten) {
  std::vector<OverviewEntry> entries;
  // Besides the values that are not finite there are finite ones that can overflow or vanish in
  // later arithmetic: huge numbers of both signs, zero, and one below the smallest normal float.
  const float odd[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0, 1e-40f};
  for (int k = 0; k < 7; ++k) {
    for (int j = 0; j < 7; ++j) {
      // The outer index sets the hour and the elevation, the inner one the longitude. The mean
      // uses their sum, so across the 49 entries each value meets the others in changing
      // combinations.
      OverviewEntry e = EntryAt(3600.0 * (k + 1) + 60 * j, j % 2 ? MEAS_DARK : MEAS_SPECTRUM,
                                odd[j], odd[k], odd[(j + k) % 7]);
      e.record.latitude = odd[(j + 3) % 7];
      // The angle is a valid 50 or the same odd value as the elevation, so the drawing gets curves
      // with holes in them.
      e.solarZenith = std::isfinite(odd[k]) ? 50.0 : static_cast<double>(odd[k]);
      entries.push_back(e);
    }
  }
  // The offsets are spoiled as well: infinite in one set and, in the last, finite but far beyond
  // any date.
  for (const OverviewOptions& options :
       {Options(OverviewClock::kLocalSolar, LongitudeSense::kEast),
        Options(OverviewClock::kLocalSolar, LongitudeSense::kWest, kInf),
        Options(OverviewClock::kUtc, LongitudeSense::kNone, 1e300)}) {
    const std::string svg = DayOverviewSvg("d.spe", entries, options);
    for (const auto& [value, text] : svgreading::AttributeNumbers(svg)) {
      EXPECT_TRUE(std::isfinite(value)) << text;
    }
    // Searches the whole text and not just attributes, so a label or title with such a number is
    // caught too.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
  }
  // An entry whose solar zenith angle alone is missing still has its elevation.
  std::vector<OverviewEntry> sky = {EntryAt(36000), EntryAt(37000)};
  // This angle is present but not a number, which differs from an angle never set; both have to
  // count as missing.
  sky[0].solarZenith = NAN;
  sky[1].solarZenith = 45;
  const std::string svg = DayOverviewSvg("d.spe", sky, OverviewOptions{});
  std::size_t marks = 0;
  for (const svgreading::Element& e : svgreading::InClass(svg, "viewing")) {
    // The group element is not a mark and is left out of the count.
    marks += e.name != "g";
  }
  EXPECT_EQ(marks, 2u);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// The points of SVG path data "M x y L x y ...", each subpath on its own.
std::vector<std::vector<std::pair<double, double>>> Subpaths(const std::string& d) {
  std::vector<std::vector<std::pair<double, double>>> paths;
  std::istringstream in(d);
  std::string command;
  while (in >> command) {
    double x = 0;
    double y = 0;
    // A move starts a new subpath, so that a gap in a curve is not taken for a segment. Data that
    // starts with another command still gets a path to add to.
    if (command[0] == 'M' || paths.empty()) {
      paths.emplace_back();
    }
    // The letter and its x are expected in one token and y in the next: M90.0 565.0 gives the
    // point 90, 565.
    std::istringstream(command.substr(1)) >> x;
    in >> y;
    paths.back().emplace_back(x, y);
  }
  return paths;
}

struct Rect {
  double left, top, right, bottom;
  // Strict comparisons, so boxes that only share an edge do not overlap.
  bool Overlaps(const Rect& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
  // Unlike for overlapping, the edge counts as inside: a curve that touches the label is already
  // too close.
  bool Holds(double x, double y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

// The box a mark covers: its circle, rectangle or the vertices of its path.
Rect MarkBox(const svgreading::Element& e) {
  if (e.name == "circle") {
    const double r = e.Number("r");
    return {e.Number("cx") - r, e.Number("cy") - r, e.Number("cx") + r, e.Number("cy") + r};
  }
  if (e.name == "rect") {
    return {e.Number("x"), e.Number("y"), e.Number("x") + e.Number("width"),
            e.Number("y") + e.Number("height")};
  }
  // Starts inside out, so the first point replaces all four sides and later ones only widen the
  // box. Marks have straight sides, so their vertices bound them; the width of the stroke is not
  // counted.
  Rect box{1e9, 1e9, -1e9, -1e9};
  for (const auto& path : Subpaths(e.attributes.at("d"))) {
    for (const auto& [x, y] : path) {
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
             std::max(box.bottom, y)};
    }
  }
  return box;
}

// A day of a scanning station on the UTC clock: entries every `minutes` from `first` to `last`
// hours, the solar zenith angle of each from `zenith`, their elevations stepping through
// `scan`, and an offset and a dark before the first.
std::vector<OverviewEntry> ScanningDay(double first, double last, double minutes,
                                       const std::function<double(double)>& zenith,
                                       const std::vector<float>& scan) {
  // These two come 20 and 10 minutes before the scan and have no solar angle. With a start at hour
  // 0 they fall on the evening before, which stretches the time axis.
  std::vector<OverviewEntry> entries = {EntryAt(first * 3600 - 1200, MEAS_OFFSET, 0, 0, 10),
                                        EntryAt(first * 3600 - 600, MEAS_DARK, 0, 0, 20)};
  std::size_t step = 0;
  for (double hour = first; hour <= last; hour += minutes / 60, ++step) {
    // The scan repeats for as long as the day lasts. With six elevations the seventh entry is back
    // at the first.
    const float elevation = scan[step % scan.size()];
    entries.push_back(
        EntryAt(hour * 3600, elevation == 90 ? MEAS_ZENITH : MEAS_SPECTRUM, 0, elevation, 1000));
    entries.back().solarZenith = zenith(hour);
  }
  return entries;
}

// The Sun of a day at a middle latitude: at the horizon at `rise` and `set` hours, `noon`
// degrees from the zenith half-way between, below the horizon outside.
std::function<double(double)> MidLatitudeSun(double rise, double set, double noon) {
  return [=](double hour) {
    // Half a sine wave between rise and set. For 4.2, 19.8 and 22 it gives 90 at 4.2 and 22 at
    // 12.0; before the rise the sine is negative and the angle exceeds 90. Rise and set must
    // differ.
    return 90 - (90 - noon) * std::sin(3.14159265 * (hour - rise) / (set - rise));
  };
}

// Checks that no curve of the bottom panel of `svg` passes through `box` and no mark lies
// under it; returns the number of points and marks checked.
std::size_t PointsClearOf(const std::string& svg, const Rect& box) {
  std::size_t checked = 0;
  std::size_t crossings = 0;
  // The two kinds of line in the panel: the Sun's path and the line that joins the elevations.
  for (const char* curve : {"sun", "elevations"}) {
    for (const svgreading::Element& e : svgreading::InClass(svg, curve)) {
      for (const auto& path : Subpaths(e.attributes.at("d"))) {
        // The first point is paired with itself, so a subpath of one point is still tested and no
        // segment is invented across a gap.
        for (std::size_t i = 0; i < path.size(); ++i) {
          // Every half unit along each segment, and the points themselves.
          const auto [x0, y0] = path[i == 0 ? 0 : i - 1];
          const auto [x1, y1] = path[i];
          // Two steps per unit of length plus one: a segment 5 units long is cut into 11 steps of
          // less than half a unit. A segment of no length still gets one step, which avoids a
          // division by zero.
          const int steps = 1 + static_cast<int>(2 * std::hypot(x1 - x0, y1 - y0));
          for (int k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            ++checked;
            // Every crossing is counted but only the first is reported, as a line through the
            // label would otherwise print a failure for each step.
            if (box.Holds(x0 + t * (x1 - x0), y0 + t * (y1 - y0)) && crossings++ == 0) {
              ADD_FAILURE() << curve << " passes through the label at x " << x0 + t * (x1 - x0);
            }
          }
        }
      }
    }
  }
  for (const svgreading::Element& e : svgreading::InClass(svg, "viewing")) {
    if (e.name != "g") {
      ++checked;
      // Whole boxes are compared here, because a mark can reach under the label while its centre
      // lies outside.
      EXPECT_FALSE(MarkBox(e).Overlaps(box)) << "a mark under the label";
    }
  }
  return checked;
}

TEST(DayOverviewSvg, TheHorizonLabelNeverLiesOnACurve) {
  const std::vector<float> scan = {2, 4, 8, 15, 30, 90};
  const struct {
    const char* day;
    std::vector<OverviewEntry> entries;
    // False means the label has to leave the panel; the test requires the right choice in both
    // directions, so moving it out needlessly fails too.
    bool inside;  // the curves leave room for the label inside the panel
  } cases[] = {
      {"June at 45 N: the Sun sets under the label's old place at the right end",
       ScanningDay(3.7, 20.4, 5, MidLatitudeSun(4.2, 19.8, 22), scan), true},
      {"May at 45 N", ScanningDay(4.1, 19.8, 5, MidLatitudeSun(4.6, 19.4, 29), scan), true},
      {"a winter day, the Sun low all day",
       ScanningDay(7.2, 16.8, 5, MidLatitudeSun(7.7, 16.3, 68), scan), true},
      {"a polar summer: the Sun just above the horizon all day long",
       ScanningDay(
           0, 23.9, 5, [](double h) { return 86 + 3 * std::cos(h / 12 * 3.14159265); }, scan),
       true},
      {"a scan on both sides of the horizon all day, the Sun across it: no room inside",
       ScanningDay(0, 23.9, 3, [](double h) { return 90 + 3 * std::sin(h * 3); }, {-5, 0, 2, 90}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    const std::string svg = DayOverviewSvg("d.spe", c.entries, OverviewOptions{});
    const std::vector<svgreading::Element> labels = svgreading::InClass(svg, "horizon-label");
    // There must be one label even when the panel is crowded: leaving it out is no way to avoid
    // the curves.
    ASSERT_EQ(labels.size(), 1u);
    const svgreading::Element& label = labels[0];
    EXPECT_EQ(label.text, "horizon (solar zenith 90\u00b0)");
    const double size = label.Number("font-size");
    // The anchor decides whether x is the start, middle or end of the text, so it is read from the
    // label and not assumed.
    const auto [left, right] =
        svgreading::Extent(label.Number("x"), svgreading::Characters(label.text), size,
                           label.attributes.at("text-anchor"));
    const double baseline = label.Number("y");
    // Text stands on its baseline: about 0.8 of the font size rises above it and 0.25 hangs below.
    // At size 12 that is 9.6 and 3 units.
    const Rect box{left, baseline - 0.8 * size, right, baseline + 0.25 * size};
    // The picture is 900 wide, and 680 is the lowest the text may reach; a label outside the panel
    // must still be within both.
    EXPECT_GE(box.left, 0);
    EXPECT_LE(box.right, 900);
    EXPECT_LE(box.bottom, 680);
    const Rect panel{90, 390, 810, 600};
    EXPECT_EQ(box.left >= panel.left && box.right <= panel.right && box.top >= panel.top &&
                  box.bottom <= panel.bottom,
              c.inside);
    if (!c.inside) {
      EXPECT_GT(box.top, 642) << "under the time axis's title, not on it";
      // Away from the line it describes, the label needs a sample of that line beside it to be
      // understood.
      EXPECT_EQ(svgreading::InClass(svg, "horizon-key").size(), 1u) << "the line it names";
    }
    // A renamed class or unreadable path data would give nothing to check and pass unnoticed; the
    // minimum count rules that out.
    EXPECT_GT(PointsClearOf(svg, box), 1000u) << "the curves were read";
  }
}

}  // namespace
}  // namespace brisel
