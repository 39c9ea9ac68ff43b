/*
 * Checks how daily files are gathered into one export and how a record's values and attributes are
 * laid out for it. The gathering tests write small files of 4-pixel entries into a temporary
 * directory, run GatherExport through Gather, and compare the status, the captured stderr text and
 * the resulting plan. The layout tests build a record or a context in memory and look fields up in
 * kExportFields by name. In the cases here status 0 goes with silence, 1 with rows gathered but
 * something left out, and 2 with an export that stops.
 */
#include "inspect/export/export_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "daily_fixture.h"
#include "inspect/export/file_digest.h"
#include "platform/update_file.h"
#include "support/test_support.h"

namespace brisel {
namespace {

using fixture::DailyBytes;
using fixture::EntryBytes;
using fixture::HeaderBytes;
using fixture::RecordAt;
using testsupport::CaptureStderr;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr SpectrumDate kDay{2017, 5, 5};
// Four floats make 16 bytes, which with the 1264 bytes of a record gives an entry of 1280 bytes.
// The pixel count 4 passed to DailyBytes and HeaderBytes has to match the number of values here.
const std::vector<float> kValues = {1, 2, 3, 4};

// Returns a reference into the table itself, not a copy, which FieldIndex depends on. An unknown
// name marks the test as failed and yields the first field, so the caller still holds a valid
// reference and the test runs on.
const ExportField& Field(const char* name) {
  for (std::size_t i = 0; i < kExportFieldCount; ++i) {
    if (std::strcmp(kExportFields[i].name, name) == 0) {
      return kExportFields[i];
    }
  }
  ADD_FAILURE() << "no field " << name;
  return kExportFields[0];
}

// The index is the distance of the found element from the start of kExportFields. An unknown name
// gives 0, along with the failure that Field has recorded.
std::size_t FieldIndex(const char* name) {
  return static_cast<std::size_t>(&Field(name) - kExportFields);
}

struct Gathered {
  int status;
  std::string told;
  ExportPlan plan;
};

// Runs GatherExport with stderr captured, so told holds the exact text of its messages. The judge
// gets the same clock offset and longitude sense as the reading, so both work from the same
// settings.
Gathered Gather(const std::vector<std::string>& files, const EntryReading& reading = {}) {
  Gathered g;
  // A build without digests has no export either; its gathering is tested all the same.
  QualityJudge judge(QualityLimits{}, QualityReading{reading.utcOffset, reading.sza, {}});
  g.told = CaptureStderr(
      [&] { g.status = GatherExport(files, reading, DigestsAvailable(), judge, g.plan); });
  return g;
}

std::vector<std::pair<std::uint32_t, std::int64_t>> Order(const ExportPlan& plan) {
  std::vector<std::pair<std::uint32_t, std::int64_t>> order;
  for (const ExportRow& row : plan.rows) {
    order.emplace_back(row.source, row.index);
  }
  return order;
}

// Entries start at 10:00 and 08:00 in a.spe and at 09:00, 08:00 and 08:00 in b.spe. The three at
// 08:00 are a tie, settled first by the order of the files and then by the order of the entries in
// b.spe; 09:00 and 10:00 follow.
TEST(ExportGather, RowsSortedByStartTiesInInputOrder) {
  TempDir dir;
  WriteFile(dir / "a.spe", DailyBytes({{RecordAt(MEAS_SPECTRUM, kDay, 10, 0, 0, 10, 1, 0), kValues},
                                       {RecordAt(MEAS_DARK, kDay, 8, 0, 0, 8, 1, 0), kValues}},
                                      4));
  WriteFile(dir / "b.spe", DailyBytes({{RecordAt(MEAS_SPECTRUM, kDay, 9, 0, 0, 9, 1, 0), kValues},
                                       {RecordAt(MEAS_LAMP, kDay, 8, 0, 0, 8, 0, 30), kValues},
                                       {RecordAt(MEAS_ZENITH, kDay, 8, 0, 0, 8, 2, 0), kValues}},
                                      4));
  const Gathered g = Gather({dir / "a.spe", dir / "b.spe"});
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.told, "");
  const std::vector<std::pair<std::uint32_t, std::int64_t>> expected = {
      {0, 1}, {1, 1}, {1, 2}, {1, 0}, {0, 0}};
  EXPECT_EQ(Order(g.plan), expected);
  EXPECT_EQ(IsoText(g.plan.coverageStart), "2017-05-05T08:00:00");
  // The coverage reaches to the end of the last measurement, 10:01, not to its start at 10:00.
  EXPECT_EQ(IsoText(g.plan.coverageEnd), "2017-05-05T10:01:00");
  EXPECT_EQ(g.plan.pixelCount, 4);
  ASSERT_EQ(g.plan.sources.size(), 2u);
  EXPECT_EQ(g.plan.sources[1].taken, 3);
  EXPECT_EQ(g.plan.sources[0].length, 8 + 2 * (1264 + 16));
}

// An entry that is cut off, uncounted or undated gives status 1 and one line on stderr, while the
// good entry is still gathered. An entry left out because it was not selected gives neither a line
// nor a status.
TEST(ExportGather, TheCountedEntriesAFileHoldsWholeAndNothingSilently) {
  TempDir dir;
  const std::string one = EntryBytes(RecordAt(MEAS_SPECTRUM, kDay, 10, 0, 0, 10, 1, 0), kValues);
  const std::string two = EntryBytes(RecordAt(MEAS_SPECTRUM, kDay, 11, 0, 0, 11, 1, 0), kValues);
  // The 13 makes this a date that the gathering cannot turn into a time. The entry is whole
  // otherwise, so its date is the one reason to drop it.
  const std::string timeless =
      EntryBytes(RecordAt(MEAS_DARK, {2017, 5, 13}, 10, 0, 0, 10, 1, 0), kValues);
  const struct {
    const char* fault;
    std::string bytes;
    EntryReading reading;
    std::size_t rows;
    int status;
    std::string told;
  } cases[] = {
      {"three counted over one entry and 500 bytes",
       HeaderBytes(3, 4) + one + std::string(500, 'x'),
       {},
       1,
       1,
       "damaged: the header counts 3 entries, the file holds 1 complete one and 500 bytes "
       "more; 1 entry taken: the counted entries it holds whole"},
      {"an entry beyond the count",
       HeaderBytes(1, 4) + one + two,
       {},
       1,
       1,
       "tail of 1280 bytes beyond the counted entries, holding 1 complete entry; 1 entry taken: "
       "the counted entries it holds whole"},
      {"an entry without a valid date",
       HeaderBytes(2, 4) + one + timeless,
       {},
       1,
       1,
       "1 entry has no valid date and time and is left out"},
      {"of a type not selected it is not missed", HeaderBytes(2, 4) + one + timeless,
       [] {
         EntryReading r;
         // Types are selected by a mask with the bit at the position of the type. The undated dark
         // entry is outside this selection, so its missing time is not reported.
         r.selection.types = 1u << MEAS_SPECTRUM;
         return r;
       }(),
       1, 0, ""},
      {"a selected range", HeaderBytes(2, 4) + one + two,
       [] {
         EntryReading r;
         // The lower limit is inclusive: the entry that starts at exactly 11:00:00 is kept, the
         // one from 10:00 to 10:01 is not.
         r.selection.from = 1493982000;  // 2017-05-05T11:00:00
         return r;
       }(),
       1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / "f.spe", c.bytes);
    const Gathered g = Gather({dir / "f.spe"}, c.reading);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.plan.rows.size(), c.rows);
    EXPECT_EQ(g.told,
              c.told.empty() ? "" : "Brisel_Inspect: " + dir / "f.spe" + ": " + c.told + "\n");
  }
}

TEST(ExportGather, WhatStopsTheExport) {
  TempDir dir;
  const std::string entry = EntryBytes(RecordAt(MEAS_SPECTRUM, kDay, 10, 0, 0, 10, 1, 0), kValues);
  WriteFile(dir / "good.spe", HeaderBytes(1, 4) + entry);
  WriteFile(dir / "wide.spe", HeaderBytes(0, 5));
  // The byte 'b' is 0x62, so a two-byte year filled with it reads 0x6262, the 25186 of the
  // expected message. At 1300 bytes the file is longer than a header and one record, 1272 bytes,
  // so there is an entry date to read.
  WriteFile(dir / "raw.BIN", std::string(1300, 'b'));
  const struct {
    const char* fault;
    std::vector<std::string> files;
    std::string told;
  } cases[] = {
      {"another pixel count",
       {dir / "good.spe", dir / "wide.spe"},
       dir / "wide.spe" + ": pixel count 5, not the 4 of " + dir / "good.spe" +
           "; files of different pixel counts cannot go into one export"},
      {"not a daily file",
       {dir / "good.spe", dir / "raw.BIN"},
       dir / "raw.BIN" + ": not a daily file (first entry dated in the year 25186); "
                         "nothing exported"},
      {"missing", {dir / "missing.spe"}, dir / "missing.spe" + ": no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const Gathered g = Gather(c.files);
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.told, "Brisel_Inspect: " + c.told + "\n");
  }
}

TEST(ExportGather, TextLengthsAndThePositionsOfTheEntries) {
  TempDir dir;
  SpectrumRecord near = RecordAt(MEAS_SPECTRUM, kDay, 10, 0, 0, 10, 1, 0);
  std::snprintf(near.site, sizeof near.site, "Z\xfcrich");  // Latin-1: 7 bytes in UTF-8
  near.longitude = 8.5f;
  near.latitude = 47.25f;
  SpectrumRecord far = RecordAt(MEAS_SPECTRUM, kDay, 11, 0, 0, 11, 1, 0);
  far.longitude = -20.0f;
  // Only the latitude is missing: NaN stays out of the latitude range, while the longitude of the
  // same record still sets longitudeMax.
  far.latitude = std::numeric_limits<float>::quiet_NaN();
  WriteFile(dir / "f.spe", DailyBytes({{near, kValues}, {far, kValues}}, 4));
  EntryReading west;
  // With west positive the signs turn around, so the recorded 8.5 and -20 become -8.5 and 20, and
  // the larger recorded number gives the minimum.
  west.sza = LongitudeSense::kWest;
  const Gathered g = Gather({dir / "f.spe"}, west);
  EXPECT_EQ(g.plan.textLengths[FieldIndex("site")], 8u) << "\"Roof lab\" is the longer";
  EXPECT_EQ(g.plan.textLengths[FieldIndex("source_file")], (dir / "f.spe").size());
  EXPECT_EQ(g.plan.latitudeMin, 47.25);
  EXPECT_EQ(g.plan.latitudeMax, 47.25) << "NaN is left out";
  EXPECT_EQ(g.plan.longitudeMin, -8.5) << "west positive, negated";
  EXPECT_EQ(g.plan.longitudeMax, 20.0);

  // Five Latin-1 bytes take two bytes each in UTF-8, so this site needs 10 and overtakes the 7 of
  // the other, though it is shorter in the file.
  std::snprintf(far.site, sizeof far.site, "\xfc\xfc\xfc\xfc\xfc");
  WriteFile(dir / "f.spe", DailyBytes({{near, kValues}, {far, kValues}}, 4));
  EXPECT_EQ(Gather({dir / "f.spe"}).plan.textLengths[FieldIndex("site")], 10u);
}

// The caller says how many bytes to digest. Sha256OfFile returns 0 when the file holds that many
// and 1 when it ends before them, as in the second call, which asks for one byte too many.
TEST(ExportGather, TheDigestOfEachFile) {
  if (!DigestsAvailable()) {
    GTEST_SKIP() << "built without nettle, so without digests and the netCDF export";
  }
  TempDir dir;
  const struct {
    std::string bytes;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(2000000, 'a'),
       "bcf7f9d1b4311c3352e60502255ce09a6744df84e8f2c89f79c4b5d74933a95a"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "f", c.bytes);
    UpdateFile file;
    ASSERT_EQ(OpenForReading(dir / "f", file), 0);
    std::string hex;
    ASSERT_EQ(Sha256OfFile(file, static_cast<std::int64_t>(c.bytes.size()), hex), 0);
    EXPECT_EQ(hex, c.sha256) << c.bytes.size() << " bytes";
    EXPECT_EQ(Sha256OfFile(file, static_cast<std::int64_t>(c.bytes.size()) + 1, hex), 1)
        << "a file that ends early";
  }
}

TEST(ExportFields, ValuesAsTheLayoutReadsThem) {
  SpectrumRecord record = RecordAt(MEAS_ZENITH, kDay, 10, 0, 0, 10, 1, 30);
  record.elevation = 12.5f;
  record.exposureTime = std::numeric_limits<float>::infinity();
  record.temperature = std::numeric_limits<float>::quiet_NaN();
  record.longitude = 15.25f;
  const ExportSource source{"out/2017/roof_20170505.spe", {}, {}, 0, "", 1};
  const ExportRow row{0, 7, *TimesOf(record, UtcOffset()), 0, QUALITY_SATURATED | QUALITY_TIMING};
  const ExportedEntry east{record, row, source, LongitudeSense::kEast, {}};
  const ExportedEntry west{record, row, source, LongitudeSense::kWest, {}};
  EXPECT_EQ(ValueOf(Field("time"), east).numbers[0], 1493978400.0);
  EXPECT_EQ(ValueOf(Field("time_bnds"), east).numbers[1], 1493978490.0);
  EXPECT_EQ(ValueOf(Field("quality_flag"), east).numbers[0], 257.0);
  EXPECT_EQ(ValueOf(Field("measurement_duration"), east).numbers[0], 90.0);
  EXPECT_EQ(ValueOf(Field("measurement_type"), east).numbers[0], MEAS_ZENITH);
  // Elevation counts up from the horizon and the zenith angle down from overhead: 90 - 12.5 =
  // 77.5.
  EXPECT_EQ(ValueOf(Field("viewing_zenith_angle"), east).numbers[0], 77.5);
  EXPECT_TRUE(std::isnan(ValueOf(Field("exposure_time"), east).numbers[0])) << "inf is missing";
  EXPECT_TRUE(std::isnan(ValueOf(Field("temperature"), east).numbers[0]));
  EXPECT_EQ(ValueOf(Field("site_longitude"), east).numbers[0], 15.25);
  EXPECT_EQ(ValueOf(Field("site_longitude"), west).numbers[0], -15.25);
  EXPECT_EQ(ValueOf(Field("entry_index"), east).numbers[0], 7.0);
  EXPECT_EQ(ValueOf(Field("source_file"), east).text, source.path);
  EXPECT_EQ(ValueOf(Field("file_name"), east).text, "M.STD");
  // The record is changed after east was built and east is not built again, so the expectation
  // relies on the entry referring to the record instead of copying it.
  record.latitude = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ValueOf(Field("solar_zenith_angle"), east).numbers[0]));
}

// Gives the text of the first attribute with this name. A missing one becomes "(none)", so absence
// can be compared like any text and stays distinct from an empty attribute.
std::string AttributeText(const std::vector<FieldAttribute>& attributes, const char* name) {
  for (const FieldAttribute& attribute : attributes) {
    if (attribute.name == name) {
      return attribute.text;
    }
  }
  return "(none)";
}

TEST(ExportFields, AttributesThatTheCommandLineChanges) {
  ExportContext plain;
  ExportContext full;
  full.sense = LongitudeSense::kWest;
  ASSERT_EQ(ParseUtcOffset("+01:00", full.utcOffset), 0);
  full.stationCoordinates = "latitude longitude";
  full.wavelength = true;
  EXPECT_EQ(AttributeText(AttributesOf(Field("time"), plain), "comment"),
            "the record's date and start time, the station clock taken as UTC");
  EXPECT_EQ(AttributeText(AttributesOf(Field("time"), full), "comment"),
            "the record's date and start time, the station clock taken as UTC+01:00 and "
            "converted to UTC");
  EXPECT_EQ(AttributeText(AttributesOf(Field("site_longitude"), plain), "units"), "degree");
  // Once the sense of the longitude is given, its sign is known and the units can say east; in the
  // plain context they stay a bare degree.
  EXPECT_EQ(AttributeText(AttributesOf(Field("site_longitude"), full), "units"), "degrees_east");
  EXPECT_EQ(AttributeText(AttributesOf(Field("site_longitude"), full), "comment"),
            "recorded as positive toward the west; negated here");
  EXPECT_EQ(AttributeText(AttributesOf(Field("solar_azimuth_angle"), full), "comment"),
            "from north, clockwise, at the middle of the measurement, from Brisel's solar "
            "position; the site's longitude taken as positive toward the west");
  EXPECT_EQ(AttributeText(AttributesOf(Field("spectrum"), full), "coordinates"),
            "wavelength latitude longitude");
  EXPECT_EQ(AttributeText(AttributesOf(Field("scans"), full), "coordinates"), "latitude longitude");
  EXPECT_EQ(AttributeText(AttributesOf(Field("time"), full), "coordinates"), "(none)");
  EXPECT_EQ(AttributeText(AttributesOf(Field("time_bnds"), full), "coordinates"), "(none)");
  EXPECT_EQ(AttributeText(AttributesOf(Field("scans"), plain), "coordinates"), "(none)");
  for (const char* text : {"site", "file_name", "source_file", "temperature"}) {
    EXPECT_EQ(AttributeText(AttributesOf(Field(text), full), "units"), "(none)") << text;
  }
  const std::vector<FieldAttribute> type = AttributesOf(Field("measurement_type"), plain);
  EXPECT_EQ(AttributeText(type, "flag_meanings"), "spectrum zenith dark lamp offset");
}

// Units of zero are dropped, the T stands only before a time part, and days are the largest unit.
// 93605 s is 86400 + 7200 + 5: one day, two hours, no minutes and five seconds, so P1DT2H5S. A
// duration of 0 would lose all its units and is written PT0S.
TEST(ExportDuration, IsoDurationsOfTheCoverage) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "PT0S"},    {1, "PT1S"},         {90, "PT1M30S"},        {3600, "PT1H"},
      {86400, "P1D"}, {93605, "P1DT2H5S"}, {86399, "PT23H59M59S"}, {172800 + 60, "P2DT1M"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsoDuration(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace brisel
