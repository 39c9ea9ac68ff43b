// The parts of a quicklook site: its manifest read back and refused when it is not one, the
// colours of the calendar, the calendar's weeks, the texts of files escaped in the pages, and
// the spectra that stand for a day.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "inspect/daily_fixture.h"
#include "inspect/quicklook/site_day.h"
#include "inspect/quicklook/site_manifest.h"
#include "inspect/quicklook/site_pages.h"

namespace brisel {
namespace {

using fixture::RecordAt;

SiteDay DayOf(const std::string& date, std::int64_t entries, std::int64_t flagged) {
  SiteDay day;
  day.date = date;
  day.path = "out/2017/roof_" + date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + ".spe";
  day.stamp = "5320:1:2:3";
  day.before = "-";
  day.entries = entries;
  day.flagged = flagged;
  day.site = "Roof lab";
  return day;
}

TEST(SiteManifest, WhatIsWrittenReadsBackAndAnythingElseIsRefused) {
  SiteManifest written;
  written.made = "sza=east\tname=Roof\\lab\nline two";
  written.days.push_back(DayOf("2017-05-05", 180, 3));
  SiteDay odd = DayOf("2017-05-06", 0, 0);
  odd.path = "out/a\tb\nc\\d\r.spe";
  odd.site = "";
  odd.consistent = false;
  odd.previous = "2017-05-05";
  written.days.push_back(odd);
  const std::string text = ManifestText(written);
  SiteManifest read;
  ASSERT_EQ(ParseManifest(text, read), 0);
  EXPECT_EQ(read.made, written.made);
  ASSERT_EQ(read.days.size(), 2u);
  EXPECT_EQ(ManifestText(read), text) << "every field read back as written";
  EXPECT_EQ(read.days[1].path, odd.path);
  EXPECT_FALSE(read.days[1].consistent);
  EXPECT_EQ(read.days[0].flagged, 3);

  const struct {
    const char* fault;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another program's file", "title=Roof\n"},
      {"a later version", "brisel-quicklook 2\nmade\tx\n"},
      {"no options line", "brisel-quicklook 1\n"},
      {"cut inside its last line", text.substr(0, text.size() - 1)},
      {"a day line short of a field", "brisel-quicklook 1\nmade\tx\nday\t2017-05-05\tp\n"},
      {"a count that is no number",
       "brisel-quicklook 1\nmade\tx\nday\t2017-05-05\tp\ts\t-\t\t\tmany\t0\t1\tRoof\n"},
      {"an escape never written", "brisel-quicklook 1\nmade\tx\\q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SiteManifest manifest;
    manifest.made = "left over";
    EXPECT_EQ(ParseManifest(c.text, manifest), 1);
    EXPECT_TRUE(manifest.days.empty() && manifest.made.empty()) << "nothing half read";
  }
}

TEST(SitePages, TheCalendarsColoursFollowTheShareOfFlaggedEntries) {
  const struct {
    std::int64_t flagged, entries;
    const char* colour;
    const char* share;
  } cases[] = {{0, 0, "empty", "\u2013"}, {0, 180, "q0", "0 %"},    {1, 180, "q1", "0.6 %"},
               {9, 180, "q1", "5.0 %"},   {10, 180, "q2", "5.6 %"}, {45, 180, "q2", "25 %"},
               {46, 180, "q3", "26 %"},   {90, 180, "q3", "50 %"},  {91, 180, "q4", "51 %"},
               {180, 180, "q4", "100 %"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flagged) + " of " + std::to_string(c.entries));
    EXPECT_STREQ(ShareClass(c.flagged, c.entries), c.colour);
    EXPECT_EQ(ShareText(c.flagged, c.entries), c.share);
  }
}

// The cells of each week of the calendar of `month` in `html`, as their day numbers ("" for a
// cell before the first or after the last day).
std::vector<std::vector<std::string>> Weeks(const std::string& html, const std::string& month) {
  const std::size_t start = html.find("<h2>" + month + "</h2>");
  const std::string table = html.substr(start, html.find("</table>", start) - start);
  std::vector<std::vector<std::string>> weeks;
  const std::regex row("<tr>(.*?)</tr>");
  const std::regex cell("<td[^>]*>(.*?)</td>");
  const std::regex number("class=\"number\">(\\d+)");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator();
       ++r) {
    const std::string cells = (*r)[1];
    if (cells.find("<th>") != std::string::npos) {
      continue;
    }
    std::vector<std::string>& week = weeks.emplace_back();
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c) {
      const std::string content = (*c)[1];
      std::smatch found;
      week.push_back(std::regex_search(content, found, number) ? found[1].str() : "");
    }
  }
  return weeks;
}

TEST(SitePages, TheCalendarHasItsWeeksFromMondayAndTheLatestMonthFirst) {
  // May 2017 begins on a Monday and ends on a Wednesday; October 2017 begins on a Sunday and
  // ends on a Tuesday, in six weeks.
  const std::vector<SiteDay> days = {DayOf("2017-05-05", 180, 0), DayOf("2017-05-31", 10, 9),
                                     DayOf("2017-10-01", 5, 1)};
  const std::string html = IndexPageHtml("Roof", days, "2017-10-02T06:00:00Z", "1.0.0");
  EXPECT_LT(html.find("October 2017"), html.find("May 2017")) << "the latest month first";
  EXPECT_EQ(html.find("June 2017"), std::string::npos) << "no month without a day";
  const auto may = Weeks(html, "May 2017");
  ASSERT_EQ(may.size(), 5u);
  EXPECT_EQ(may[0], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(may[4], (std::vector<std::string>{"29", "30", "31", "", "", "", ""}));
  const auto october = Weeks(html, "October 2017");
  ASSERT_EQ(october.size(), 6u);
  EXPECT_EQ(october[0], (std::vector<std::string>{"", "", "", "", "", "", "1"}));
  EXPECT_EQ(october[5], (std::vector<std::string>{"30", "31", "", "", "", "", ""}));
  for (const SiteDay& day : days) {
    EXPECT_NE(html.find("<a href=\"" + day.date + ".html\""), std::string::npos) << day.date;
  }
  EXPECT_NE(html.find("class=\"day q4\""), std::string::npos) << "9 of 10 flagged";
  EXPECT_NE(html.find("Latest day: <a href=\"2017-10-01.html\">"), std::string::npos);
}

TEST(SitePages, TextsOfFilesAndRecordsAreEscaped) {
  const std::string station = "Roof <b>&\"lab\"</b>";
  SiteDay day = DayOf("2017-05-05", 2, 1);
  day.site = "<script>alert(1)</script>";
  const std::string index = IndexPageHtml(station, {day}, "2017-05-06T06:00:00Z", "1.0.0");
  DayPageFacts facts;
  facts.station = station;
  facts.date = "2017-05-05";
  facts.path = "out/<i>&.spe";
  facts.state = "consistent";
  SpectrumRecord record = RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 10, 0, 0, 10, 0, 30);
  facts.quality.indices = {0};
  facts.quality.records = {record};
  facts.quality.masks = {QUALITY_SATURATED};
  facts.quality.statistics = {SpectrumStatistics{1, 2, 1.5f, 4}};
  facts.spectra = {ShownSpectrum{"brightest", 0, record}};
  for (const std::string& html : {index, DayPageHtml(facts)}) {
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos) << "no script, and none let in";
    EXPECT_EQ(html.find("http"), std::string::npos) << "nothing from outside the site";
  }
  EXPECT_NE(index.find("Roof &lt;b&gt;&amp;&quot;lab&quot;&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(DayPageHtml(facts).find("out/&lt;i&gt;&amp;.spe"), std::string::npos);
  facts.read = false;
  facts.state = "not a daily file (pixel count 0)";
  const std::string unread = DayPageHtml(facts);
  EXPECT_NE(unread.find("could not be read: not a daily file (pixel count 0)"), std::string::npos);
  EXPECT_EQ(unread.find("<img"), std::string::npos) << "no picture of a day not read";
}

TEST(SitePages, TheFlaggedEntriesInTheOrderOfTheirTimesAndAtMostFiveHundred) {
  DayPageFacts facts;
  facts.date = "2017-05-05";
  facts.state = "consistent";
  for (int k = 0; k < 800; ++k) {
    // Entries of the file from 23:59 back to 10:40, every third one not flagged.
    const int minute = 24 * 60 - 1 - k;
    facts.quality.indices.push_back(k);
    facts.quality.records.push_back(RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, minute / 60, minute % 60,
                                             0, minute / 60, minute % 60, 30));
    facts.quality.masks.push_back(k % 3 == 2 ? 0 : QUALITY_TIMING);
    facts.quality.statistics.push_back(SpectrumStatistics{1, 2, 1.5f, 4});
  }
  const std::string html = DayPageHtml(facts);
  const std::regex row("<tr><td class=\"n\">(\\d+)</td><td>spectrum</td><td>([0-9:]+)</td>");
  std::vector<int> listed;
  std::string previous;
  for (auto r = std::sregex_iterator(html.begin(), html.end(), row); r != std::sregex_iterator();
       ++r) {
    listed.push_back(std::stoi((*r)[1]));
    EXPECT_LE(previous, (*r)[2].str()) << "in the order of their times";
    previous = (*r)[2];
  }
  ASSERT_EQ(listed.size(), kListedFlagged);
  EXPECT_EQ(listed.front(), 799) << "the earliest first";
  EXPECT_NE(html.find("and 34 more; <code>Brisel_Inspect --quality</code>"), std::string::npos)
      << "534 flagged of 800, 500 listed";
  EXPECT_NE(html.find("534 flagged (67 %): timing_inconsistent 534"), std::string::npos);
}

TEST(RepresentativeEntries, TheFirstAndLastZenithTheBrightestAndTheDarkest) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  FileQuality quality;
  const auto add = [&](std::int32_t type, int hour, float mean) {
    quality.indices.push_back(static_cast<std::int64_t>(quality.records.size()));
    quality.records.push_back(RecordAt(type, {2017, 5, 5}, hour, 0, 0, hour, 1, 0));
    quality.masks.push_back(0);
    quality.statistics.push_back(SpectrumStatistics{0, 0, mean, 4});
  };
  add(MEAS_ZENITH, 12, 500);    // 0
  add(MEAS_DARK, 5, 1);         // 1: darker, but no sky measurement
  add(MEAS_ZENITH, 7, 300);     // 2: the first zenith
  add(MEAS_SPECTRUM, 13, 900);  // 3: the brightest
  add(MEAS_SPECTRUM, 8, nan);   // 4: no mean to compare
  add(MEAS_ZENITH, 18, 200);    // 5: the last zenith and the darkest
  add(MEAS_OFFSET, 19, 2000);   // 6: brighter, but no sky measurement
  std::vector<std::string> found;
  for (const Representative& r : RepresentativeEntries(quality, UtcOffset{})) {
    found.push_back(std::to_string(r.at) + " " + r.roles);
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"2 first zenith", "5 last zenith, darkest", "3 brightest"}));
  // A day of darks only: they stand for it themselves; no zenith, no zenith role.
  FileQuality darks;
  quality = darks;
  add(MEAS_DARK, 5, 10);
  add(MEAS_DARK, 6, 12);
  found.clear();
  for (const Representative& r : RepresentativeEntries(quality, UtcOffset{})) {
    found.push_back(std::to_string(r.at) + " " + r.roles);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"1 brightest", "0 darkest"}));
  EXPECT_TRUE(RepresentativeEntries(FileQuality{}, UtcOffset{}).empty());
}

}  // namespace
}  // namespace brisel
