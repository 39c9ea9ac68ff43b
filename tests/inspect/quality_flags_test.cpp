// The quality rule: a table of small days, each of which shows one flag set on the entries it
// concerns and every other flag clear on every entry; the limits file; the day before's name.
#include "inspect/quality/quality_flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "inspect/daily_fixture.h"
#include "inspect/quality/day_quality.h"
#include "inspect/quality/quality_limits.h"
#include "support/test_support.h"

namespace brisel {
namespace {

using fixture::RecordAt;
using testsupport::CaptureStderr;

constexpr SpectrumDate kDay{2017, 5, 5};

struct Day {
  std::vector<SpectrumRecord> records;
  std::vector<std::vector<float>> spectra;

  void Add(SpectrumRecord record, std::vector<float> spectrum) {
    records.push_back(record);
    spectra.push_back(std::move(spectrum));
  }
  std::vector<QualityEntry> Entries() const {
    std::vector<QualityEntry> entries;
    for (std::size_t i = 0; i < records.size(); ++i) {
      entries.push_back(QualityEntryOf(records[i], spectra[i]));
    }
    return entries;
  }
};

SpectrumRecord Sky(std::int32_t type, int hour, int minute, float elevation) {
  SpectrumRecord record = RecordAt(type, kDay, hour, minute, 0, hour, minute, 3);
  record.elevation = elevation;
  record.temperature = 20;
  return record;
}

// A day that nothing flags: an offset, a dark, three spectra at 30 degrees an hour apart and a
// zenith measurement near noon at 50 N, 10 E, each of 10 scans of 0.25 s in 3 s, at 20 degrees.
Day GoodDay() {
  Day day;
  SpectrumRecord offset = Sky(MEAS_OFFSET, 6, 0, 0);
  SpectrumRecord dark = Sky(MEAS_DARK, 6, 10, 0);
  day.Add(offset, {100, 101, 99, 100});                              // entry 0
  day.Add(dark, {200, 210, 190, 200});                               // entry 1
  day.Add(Sky(MEAS_SPECTRUM, 10, 0, 30), {1000, 2000, 3000, 4000});  // entry 2
  day.Add(Sky(MEAS_SPECTRUM, 11, 0, 30), {1100, 2100, 3100, 4100});  // entry 3
  day.Add(Sky(MEAS_SPECTRUM, 12, 0, 30), {1200, 2200, 3200, 4200});  // entry 4
  day.Add(Sky(MEAS_ZENITH, 12, 30, 90), {5000, 6000, 7000, 8000});   // entry 5
  return day;
}

constexpr std::uint32_t kEvery = (1u << 11) - 1;

TEST(QualityFlags, EachSmallDayShowsItsOneFlagAndNoOther) {
  const DayLevels before{200.0 / 10, 100.0 / 10};  // the good day's own levels per scan
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* fault;                 // what the flag must catch
    std::function<void(Day&)> change;  // of the good day
    std::uint32_t flag;
    std::vector<std::size_t> flagged;  // entries that carry it, after the change
    std::optional<DayLevels> previous = DayLevels{200.0 / 10, 100.0 / 10};
    std::vector<double> scan = {};
    LongitudeSense sense = LongitudeSense::kEast;
  } cases[] = {
      {"a good day flags nothing", [](Day&) {}, 0, {}},
      {"a spectrum at 62000 counts a scan is saturated",
       [](Day& d) { d.spectra[3][1] = 620000; },
       QUALITY_SATURATED,
       {3}},
      {"the day without its dark",
       [](Day& d) {
         d.records.erase(d.records.begin() + 1);
         d.spectra.erase(d.spectra.begin() + 1);
       },
       QUALITY_NO_DARK,
       {0, 1, 2, 3, 4}},
      {"the day without its offset",
       [](Day& d) {
         d.records.erase(d.records.begin());
         d.spectra.erase(d.spectra.begin());
       },
       QUALITY_NO_OFFSET,
       {0, 1, 2, 3, 4}},
      {"a dark 30 % above the day before's",
       [](Day& d) {
         d.spectra[1] = {260, 260, 260, 260};
       },
       QUALITY_DARK_CHANGED,
       {1}},
      {"an offset 30 % below the day before's",
       [](Day& d) {
         d.spectra[0] = {70, 70, 70, 70};
       },
       QUALITY_OFFSET_CHANGED,
       {0}},
      {"a detector 2.5 degrees off the day's median",
       [](Day& d) { d.records[4].temperature = 22.5f; },
       QUALITY_TEMPERATURE,
       {4}},
      {"a temperature that is not finite",
       [](Day& d) { d.records[2].temperature = nan; },
       QUALITY_TEMPERATURE,
       {2}},
      {"the middle spectrum at 30 degrees at a third of its neighbours",
       [](Day& d) {
         d.spectra[3] = {366, 700, 1033, 1366};
       },
       QUALITY_INTENSITY_DROP,
       {3}},
      {"a spectrum at 15 degrees, a sequence of 30 and 90",
       [](Day& d) { d.records[2].elevation = 15; },
       QUALITY_OFF_SCAN,
       {2},
       before,
       {30, 90}},
      {"an elevation that is not finite",
       [](Day& d) { d.records[5].elevation = nan; },
       QUALITY_OFF_SCAN,
       {5},
       before,
       {30, 90}},
      {"a measurement of 3 s that lasted 60 s",
       [](Day& d) { d.records[5].endTime.minute = 31; },
       QUALITY_TIMING,
       {5}},
      {"an end before the start",
       [](Day& d) { d.records[1].endTime.minute = 9; },
       QUALITY_TIMING,
       {1}},
      {"a record without a valid date",
       [](Day& d) { d.records[2].date.month = 13; },
       QUALITY_TIMING,
       {2}},
      {"no scans", [](Day& d) { d.records[4].scans = 0; }, QUALITY_TIMING, {4}},
      {"two measurements that overlap",
       [](Day& d) {
         d.records[1].startTime = d.records[0].startTime;
         d.records[1].endTime = d.records[0].endTime;
         d.records[1].startTime.second = 1;
         d.records[1].endTime.second = 4;
       },
       QUALITY_TIMING,
       {0, 1}},
      {"a zenith measurement at 22:00 UTC",
       [](Day& d) {
         d.records[5].startTime.hour = 22;
         d.records[5].endTime.hour = 22;
       },
       QUALITY_SUN_LOW,
       {5}},
      {"a dark at 22:00 UTC is no sky measurement",
       [](Day& d) {
         d.records[1].startTime.hour = 22;
         d.records[1].endTime.hour = 22;
       },
       0,
       {}},
      {"the Sun not judged without the sense of the longitudes",
       [](Day& d) {
         d.records[5].startTime.hour = 22;
         d.records[5].endTime.hour = 22;
       },
       0,
       {},
       before,
       {},
       LongitudeSense::kNone},
      {"a NaN value", [](Day& d) { d.spectra[2][0] = nan; }, QUALITY_BAD_VALUES, {2}},
      {"an infinite value",
       [](Day& d) { d.spectra[5][3] = -std::numeric_limits<float>::infinity(); },
       QUALITY_BAD_VALUES,
       {5}},
      {"a negative value", [](Day& d) { d.spectra[4][2] = -1; }, QUALITY_BAD_VALUES, {4}},
      {"the dark's change not judged without the day before",
       [](Day& d) {
         d.spectra[1] = {260, 260, 260, 260};
       },
       0,
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Day day = GoodDay();
    c.change(day);
    QualityLimits limits;
    limits.scanElevations = c.scan;
    const std::vector<std::uint32_t> masks =
        QualityFlagsOf(day.Entries(), c.previous, limits, QualityReading{UtcOffset{}, c.sense, {}});
    ASSERT_EQ(masks.size(), day.records.size());
    for (std::size_t i = 0; i < masks.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i) + ": " + QualityNames(masks[i]));
      const bool flagged = std::find(c.flagged.begin(), c.flagged.end(), i) != c.flagged.end();
      EXPECT_EQ(masks[i], flagged ? c.flag : 0u);
    }
  }
}

TEST(QualityFlags, LimitsMoveTheThresholds) {
  Day day = GoodDay();
  day.spectra[3][3] = 50000;  // 5000 counts a scan
  day.records[4].temperature = 21.5f;
  QualityLimits limits;
  const QualityReading reading{UtcOffset{}, LongitudeSense::kEast, {}};
  EXPECT_EQ(QualityFlagsOf(day.Entries(), std::nullopt, limits, reading)[3], 0u);
  limits.saturation = 5000;
  limits.temperatureTolerance = 1;
  const std::vector<std::uint32_t> masks =
      QualityFlagsOf(day.Entries(), std::nullopt, limits, reading);
  EXPECT_EQ(masks[3], QUALITY_SATURATED);  // at the level itself
  EXPECT_EQ(masks[4], QUALITY_TEMPERATURE);
  limits.temperatureSetPoint = 21.5;  // now every other entry is 1.5 degrees off
  const std::vector<std::uint32_t> set =
      QualityFlagsOf(day.Entries(), std::nullopt, limits, reading);
  for (std::size_t i = 0; i < set.size(); ++i) {
    EXPECT_EQ((set[i] & QUALITY_TEMPERATURE) != 0, i != 4) << i;
  }
  limits.solarZenithLimit = 30;  // at 50 N the Sun stays lower than 60 degrees at 10:00 UTC
  EXPECT_NE(QualityFlagsOf(day.Entries(), std::nullopt, limits, reading)[2] & QUALITY_SUN_LOW, 0u);
}

TEST(QualityFlags, EveryBitHasOneNameAndTheNamesReadBack) {
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < kQualityFlagCount; ++i) {
    EXPECT_EQ(kQualityFlags[i].mask, 1u << i);
    EXPECT_EQ(std::string(kQualityFlags[i].name).find(' '), std::string::npos);
    EXPECT_NE(std::string(kQualityFlags[i].why), "");
    seen |= kQualityFlags[i].mask;
  }
  EXPECT_EQ(seen, kEvery);
  EXPECT_EQ(QualityNames(0), "");
  EXPECT_EQ(QualityNames(QUALITY_SATURATED | QUALITY_BAD_VALUES), "saturated bad_values");
}

TEST(QualityLimitsFile, EveryKeySetsItsLimitAndBadLinesStopTheMode) {
  QualityLimits limits;
  const std::string good =
      "# the roof's limits\n"
      "Saturation_Level = 50000\r\n"
      "dark_change=0.5\noffset_change=0.25\ntemperature_tolerance=1.5\n"
      "temperature_set_point=-10\nintensity_drop=0.75\nscan_elevations=1,2, 4 ,90\n"
      "scan_tolerance=0.5\nduration_slack=1\nduration_factor=4\nsolar_zenith_limit=85\n";
  ASSERT_EQ(CaptureStderr([&] { EXPECT_EQ(ParseQualityLimits(good, "q.txt", limits), 0); }), "");
  const struct {
    const char* key;
    const char* value;
  } expected[] = {{"saturation_level", "50000"},    {"dark_change", "0.5"},
                  {"offset_change", "0.25"},        {"temperature_tolerance", "1.5"},
                  {"temperature_set_point", "-10"}, {"intensity_drop", "0.75"},
                  {"scan_elevations", "1,2,4,90"},  {"scan_tolerance", "0.5"},
                  {"duration_slack", "1"},          {"duration_factor", "4"},
                  {"solar_zenith_limit", "85"}};
  ASSERT_EQ(std::size(expected), kQualityLimitKeyCount);
  for (std::size_t i = 0; i < kQualityLimitKeyCount; ++i) {
    EXPECT_EQ(kQualityLimitKeys[i].key, std::string(expected[i].key));
    EXPECT_EQ(QualityLimitText(limits, expected[i].key), expected[i].value) << expected[i].key;
  }
  const struct {
    const char* fault;
    const char* line;
    const char* message;
  } bad[] = {
      {"no equals sign", "saturation_level 5", "not key=value"},
      {"an unknown key", "saturation=5",
       "unknown key \"saturation\"; the keys are "
       "saturation_level, dark_change, offset_change, temperature_tolerance, "
       "temperature_set_point, intensity_drop, scan_elevations, scan_tolerance, duration_slack, "
       "duration_factor and solar_zenith_limit"},
      {"a unit after the number", "saturation_level=5 counts",
       "\"saturation_level\" takes a number of counts a scan, 0 or more, not \"5 counts\""},
      {"a negative tolerance", "temperature_tolerance=-1",
       "\"temperature_tolerance\" takes a number of degrees, 0 or more, not \"-1\""},
      {"a drop above 1", "intensity_drop=1.5",
       "\"intensity_drop\" takes a fraction from 0 to 1, not \"1.5\""},
      {"an elevation beyond 180", "scan_elevations=2,200",
       "\"scan_elevations\" takes elevations in degrees from -90 to 180, E1,E2,..., or none, not "
       "\"2,200\""},
      {"an empty elevation", "scan_elevations=2,,4",
       "\"scan_elevations\" takes elevations in degrees from -90 to 180, E1,E2,..., or none, not "
       "\"2,,4\""},
      {"a factor below 1", "duration_factor=0.5",
       "\"duration_factor\" takes a factor, 1 or more, not \"0.5\""},
      {"an empty value", "dark_change=",
       "\"dark_change\" takes a fraction, 0 or more (0.2 is "
       "20 %), not \"\""},
      {"not a number", "solar_zenith_limit=nan",
       "\"solar_zenith_limit\" takes a number of degrees from 0 to 180, not \"nan\""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.fault);
    QualityLimits fresh;
    int result = -1;
    const std::string told = CaptureStderr(
        [&] { result = ParseQualityLimits(std::string("# x\n") + c.line + "\n", "q.txt", fresh); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(told, std::string("Brisel_Inspect: q.txt:2: ") + c.message + "\n");
  }
  int twice = -1;
  EXPECT_EQ(CaptureStderr([&] {
              twice = ParseQualityLimits("dark_change=1\nDARK_CHANGE=2\n", "q.txt", limits);
            }),
            "Brisel_Inspect: q.txt:2: \"dark_change\" is given twice\n");
  EXPECT_EQ(twice, 2);
  QualityLimits none;
  none.scanElevations = {1};
  none.temperatureSetPoint = 3;
  EXPECT_EQ(ParseQualityLimits("scan_elevations=None\ntemperature_set_point=none\n", "q", none), 0);
  EXPECT_TRUE(none.scanElevations.empty());
  EXPECT_FALSE(none.temperatureSetPoint.has_value());
}

TEST(PreviousDay, TheConvertersNamingAcrossMonthsAndYears) {
  const struct {
    const char* path;
    const char* before;
  } cases[] = {
      {"out/2017/roof_20170506.spe", "out/2017/roof_20170505.spe"},
      {"out/2017/roof_20170501.spe", "out/2017/roof_20170430.spe"},
      {"out/2017/roof_20170301.spe", "out/2017/roof_20170228.spe"},
      {"out/2016/roof_20160301.spe", "out/2016/roof_20160229.spe"},
      {"out/2018/roof_20180101.spe", "out/2017/roof_20171231.spe"},
      {"2018/roof_20180101.spe", "2017/roof_20171231.spe"},
      {"flat/my_site_20180101", "flat/my_site_20171231"},
      {"roof_20180101.spe", "roof_20171231.spe"},
      {"out/x2018/roof_20180101.spe", "out/x2018/roof_20171231.spe"},
      {"out/2017/roof.spe", ""},
      {"out/2017/roof_2017x506.spe", ""},
      {"out/2017/roof_20171332.spe", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviousDayPath(c.path), c.before) << c.path;
  }
}

}  // namespace
}  // namespace brisel
