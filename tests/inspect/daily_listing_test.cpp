#include "inspect/listing/daily_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daily_fixture.h"
#include "inspect/common/input_files.h"
#include "support/daily_fixture.h"
#include "support/test_support.h"

using brisel::DailyFileState;
using brisel::DailyStateOf;

namespace brisel {
namespace {

using testsupport::Bytes;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::int64_t kEntryBytes = testsupport::EntryBytes(4);

DailyFileState State(std::int32_t recordCount, std::int32_t pixelCount, std::int64_t length) {
  return DailyStateOf(DailyFileHeader{recordCount, pixelCount}, length);
}

ListedEntry Entry(std::int64_t index, bool counted, std::int32_t type, const char* site,
                  const char* fileName, float minimum, float maximum, float mean) {
  ListedEntry entry{};
  entry.index = index;
  entry.counted = counted;
  SpectrumRecord& r = entry.record;
  r.measurementType = type;
  r.date.year = 2017;
  r.date.month = 5;
  r.date.day = 5;
  r.startTime = {30, 9, 0, 5};
  r.endTime = {31, 9, 0, 0};
  r.scans = 12;
  r.exposureTime = 0.25f;
  r.totalTime = 55;
  std::strcpy(r.site, site);
  r.longitude = 10.5f;
  r.latitude = -45.25f;
  r.elevation = 15;
  r.azimuth = 180;
  std::strcpy(r.fileName, fileName);
  r.temperature = -3.5f;
  std::strcpy(r.infoText1, "clear");
  entry.statistics = SpectrumStatistics{minimum, maximum, mean, 4};
  entry.times = TimesOf(r, UtcOffset());
  return entry;
}

InspectedFile TwoEntryFile() {
  InspectedFile file;
  file.path = "out/2017/roof_20170505.spe";
  file.state = State(1, 4, 8 + 2 * kEntryBytes);
  file.entries.push_back(Entry(0, true, MEAS_DARK, "Roof", "M1", 1, 2, 1.5f));
  file.entries.push_back(Entry(1, false, 9, "Z\xfcrich, \"N\"", "",
                               std::numeric_limits<float>::quiet_NaN(), 1000, 12.125f));
  return file;
}

TEST(InspectListing, HeaderStateAndAlignedColumns) {
  const std::string expected =
      "out/2017/roof_20170505.spe\n"
      "  recordCount 1, pixelCount 4, length 2568 bytes: tail of 1280 bytes beyond the counted "
      "entries, holding 1 complete entry\n"
      "  index  type  date        start     end       scans  exposure  total  site         "
      "longitude  latitude  elevation  azimuth  file name  temperature  minimum  maximum    mean\n"
      "      0  dark  2017-05-05  09:30:05  09:31:00     12      0.25     55  Roof         "
      "     10.5    -45.25         15      180  M1                -3.5        1        2     1.5\n"
      "     1*  9     2017-05-05  09:30:05  09:31:00     12      0.25     55  Z\xc3\xbcrich, \"N\""
      "       10.5    -45.25         15      180  -                 -3.5      nan     1000  "
      "12.125\n";
  EXPECT_EQ(ListingText(TwoEntryFile()), expected);
}

TEST(InspectListing, AFileWithoutCompleteEntriesHasNoTable) {
  InspectedFile file;
  file.path = "a\nb.spe";
  file.state = State(2, 4, 5);
  EXPECT_EQ(ListingText(file),
            "a?b.spe\n  recordCount 2, pixelCount 4, length 5 bytes: damaged: 5 bytes, shorter "
            "than the 8-byte header\n");
  EXPECT_EQ(CheckLine(file), "a?b.spe: damaged: 5 bytes, shorter than the 8-byte header\n");
}

TEST(InspectCsv, OneRowPerEntryInTheHeaderRowsColumns) {
  InspectedFile file = TwoEntryFile();
  file.entries[1].quality = QUALITY_SATURATED | QUALITY_TIMING;
  EXPECT_EQ(CsvHeaderRow(false),
            "file,index,counted,type,date,startTime,endTime,start,end,scans,exposureTime,"
            "totalTime,site,longitude,latitude,elevation,azimuth,fileName,temperature,minimum,"
            "maximum,mean,infoText1,infoText2,quality,qualityFlags\n");
  EXPECT_EQ(CsvRows(file),
            "out/2017/roof_20170505.spe,0,1,dark,2017-05-05,09:30:05,09:31:00,"
            "2017-05-05T09:30:05Z,2017-05-05T09:31:00Z,12,0.25,55,Roof,"
            "10.5,-45.25,15,180,M1,-3.5,1,2,1.5,clear,,0,\n"
            "out/2017/roof_20170505.spe,1,0,9,2017-05-05,09:30:05,09:31:00,"
            "2017-05-05T09:30:05Z,2017-05-05T09:31:00Z,12,0.25,55,"
            "\"Z\xc3\xbc"
            "rich, \"\"N\"\"\",10.5,-45.25,15,180,,-3.5,nan,1000,12.125,clear,,257,saturated "
            "timing_inconsistent\n");
  EXPECT_EQ(
      CsvHeaderRow(true),
      "file,index,counted,type,date,startTime,endTime,start,end,scans,exposureTime,"
      "totalTime,site,longitude,latitude,elevation,azimuth,fileName,temperature,minimum,"
      "maximum,mean,solarZenithAngle,solarAzimuthAngle,infoText1,infoText2,quality,qualityFlags\n");
}

TEST(InspectJson, OneObjectPerFileWithItsEntries) {
  InspectedFile file = TwoEntryFile();
  file.entries.pop_back();
  file.entries[0].record.temperature = std::numeric_limits<float>::infinity();
  const std::string text = JsonFileObject(file);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line per file";
  EXPECT_EQ(nlohmann::ordered_json::parse(text), nlohmann::ordered_json::parse(R"({
      "file": "out/2017/roof_20170505.spe", "recordCount": 1, "pixelCount": 4, "length": 2568,
      "state": "tail",
      "description": "tail of 1280 bytes beyond the counted entries, holding 1 complete entry",
      "completeEntries": 2, "tailBytes": 0,
      "entries": [{"index": 0, "counted": true, "type": "dark", "typeCode": 4,
                   "date": "2017-05-05", "startTime": "09:30:05", "endTime": "09:31:00",
                   "start": "2017-05-05T09:30:05Z", "end": "2017-05-05T09:31:00Z", "scans": 12,
                   "exposureTime": 0.25, "totalTime": 55.0, "site": "Roof", "longitude": 10.5,
                   "latitude": -45.25, "elevation": 15.0, "azimuth": 180.0, "fileName": "M1",
                   "temperature": null, "minimum": 1.0, "maximum": 2.0, "mean": 1.5,
                   "infoText1": "clear", "infoText2": "", "quality": 0, "qualityFlags": ""}]})"));
  EXPECT_NE(text.find("\"longitude\":10.5,"), std::string::npos) << "float32 in shortest form";
  file.entries.clear();
  file.state = State(0, 4, 8);
  EXPECT_EQ(nlohmann::ordered_json::parse(JsonFileObject(file)), nlohmann::ordered_json::parse(R"({
      "file": "out/2017/roof_20170505.spe", "recordCount": 0, "pixelCount": 4, "length": 8,
      "state": "consistent", "description": "consistent", "completeEntries": 0, "tailBytes": 0,
      "entries": []})"));
}

TEST(InspectIsoTimes, ARecordOfNoCalendarDateHasEmptyTimesAndTheOthersTheirZone) {
  InspectedFile file = TwoEntryFile();
  file.entries[1].record.date.month = 13;
  file.entries[1].times = TimesOf(file.entries[1].record, UtcOffset());
  UtcOffset ahead;
  ASSERT_EQ(ParseUtcOffset("+10:00", ahead), 0);
  file.entries[0].times = TimesOf(file.entries[0].record, ahead);
  file.entries[0].utcOffset = ahead;
  const std::string rows = CsvRows(file);
  // The station clock's own time and its offset: the instant of 23:30:05 UTC the day before.
  EXPECT_NE(rows.find(",2017-05-05T09:30:05+10:00,2017-05-05T09:31:00+10:00,"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find(",2017-13-05,09:30:05,09:31:00,,,12,"), std::string::npos) << rows;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(JsonFileObject(file));
  EXPECT_EQ(json["entries"][0]["start"], "2017-05-05T09:30:05+10:00");
  file.entries[0].utcOffset = UtcOffset();
  file.entries[0].times = TimesOf(file.entries[0].record, UtcOffset());
  EXPECT_NE(CsvRows(file).find(",2017-05-05T09:30:05Z,2017-05-05T09:31:00Z,"), std::string::npos);
  EXPECT_TRUE(json["entries"][1]["start"].is_null());
  EXPECT_TRUE(json["entries"][1]["end"].is_null());
}

TEST(InspectSpectrumCsv, PixelAndValueRows) {
  const std::vector<float> values = {0.5f, -3, std::numeric_limits<float>::quiet_NaN(), 1e20f};
  EXPECT_EQ(SpectrumCsv(values), "pixel,value\n0,0.5\n1,-3\n2,nan\n3,1e+20\n");
  EXPECT_EQ(SpectrumCsv({}), "pixel,value\n");
}

TEST(InspectRead, EveryCompleteEntryWithItsStatistics) {
  TempDir dir;
  SpectrumRecord record{};
  record.measurementType = MEAS_LAMP;
  record.date = SpectrumDate{2017, 5, 5};
  std::string bytes = Bytes(std::int32_t{1}) + Bytes(std::int32_t{4});
  for (int i = 0; i < 2; ++i) {
    record.scans = 10 + i;
    const float values[4] = {1.0f + i, 2, 3, 6};
    bytes += std::string(reinterpret_cast<const char*>(&record), sizeof record);
    bytes += std::string(reinterpret_cast<const char*>(values), sizeof values);
  }
  WriteFile(dir / "day.spe", bytes + "xyz");
  InspectedFile file;
  ASSERT_EQ(InspectDailyFile(dir / "day.spe", EntryReading(), file), 0);
  ASSERT_EQ(file.entries.size(), 2u);
  EXPECT_EQ(file.entries[0].record.scans, 10);
  EXPECT_TRUE(file.entries[0].counted);
  EXPECT_EQ(file.entries[0].statistics.mean, 3.0f);
  EXPECT_EQ(file.entries[1].record.scans, 11);
  EXPECT_FALSE(file.entries[1].counted);
  EXPECT_EQ(file.entries[1].statistics.minimum, 2.0f);
  EXPECT_EQ(file.state.length, static_cast<std::int64_t>(bytes.size()) + 3);
  EXPECT_EQ(InspectDailyFile(dir / "missing.spe", EntryReading(), file), 1);
}

TEST(InspectRead, OnlyTheSelectedEntriesWithTheirTimesAndSolarAngles) {
  TempDir dir;
  const std::vector<float> values = {1, 2, 3, 4};
  SpectrumRecord nowhere = fixture::RecordAt(MEAS_DARK, {2017, 5, 5}, 12, 0, 0, 12, 0, 0);
  nowhere.latitude = std::numeric_limits<float>::quiet_NaN();
  WriteFile(dir / "day.spe",
            fixture::DailyBytes(
                {{fixture::RecordAt(MEAS_SPECTRUM, {2017, 5, 5}, 6, 0, 0, 6, 1, 0), values},
                 {nowhere, values},
                 {fixture::RecordAt(MEAS_DARK, {2017, 5, 5}, 18, 0, 0, 18, 1, 0), values},
                 {fixture::RecordAt(MEAS_DARK, {2017, 5, 13}, 18, 0, 0, 18, 1, 0), values}},
                4));
  EntryReading reading;
  reading.sza = LongitudeSense::kEast;
  ASSERT_EQ(AddMeasurementTypes("dark", reading.selection), 0);
  InspectedFile file;
  ASSERT_EQ(InspectDailyFile(dir / "day.spe", reading, file), 0);
  ASSERT_EQ(file.entries.size(), 3u);
  EXPECT_EQ(file.entries[0].index, 1);
  EXPECT_TRUE(std::isnan(file.entries[0].sun->zenith)) << "no position, no Sun";
  EXPECT_FALSE(std::isnan(file.entries[1].sun->zenith));
  EXPECT_FALSE(file.entries[2].times.has_value()) << "month 13";
  EXPECT_TRUE(std::isnan(file.entries[2].sun->zenith));

  reading.selection.to = file.entries[1].times->start;
  ASSERT_EQ(InspectDailyFile(dir / "day.spe", reading, file), 0);
  ASSERT_EQ(file.entries.size(), 1u) << "before 18:00 UTC, of a valid date";
  EXPECT_EQ(file.entries[0].index, 1);
  EXPECT_EQ(CsvHeaderRow(file.solar).find("solarZenithAngle") != std::string::npos, true);
}

TEST(InspectRead, AFileThatIsNoDailyFileIsNamedSoAndItsEntriesAreNotRead) {
  TempDir dir;
  SpectrumRecord record{};
  record.measurementType = MEAS_LAMP;
  record.date = SpectrumDate{2017, 5, 5};
  const std::string entry =
      std::string(reinterpret_cast<const char*>(&record), sizeof record) + std::string(16, '\0');
  const struct {
    const char* fault;
    std::string bytes;
    bool force;  // --force: the first record's plausibility is not asked
    const char* state;
  } cases[] = {
      {"text", "This is a README, not a daily file.\n", false,
       "not a daily file (28 bytes after the header, not the start of a record)"},
      {"text as long as a record", std::string(2000, 'x'), false,
       "not a daily file (first entry dated in the year 30840)"},
      {"empty", "", false, "not a daily file (0 bytes, shorter than the 8-byte header)"},
      {"no pixels", Bytes(std::int32_t{0}) + Bytes(std::int32_t{0}), false,
       "not a daily file (pixel count 0)"},
      {"negative count", Bytes(std::int32_t{-1}) + Bytes(std::int32_t{4}), false,
       "not a daily file (record count -1)"},
      {"zeros for a record",
       Bytes(std::int32_t{1}) + Bytes(std::int32_t{4}) + std::string(1264 + 16, '\0'), false,
       "not a daily file (first entry dated in the year 0)"},
      {"zeros for a record, forced",
       Bytes(std::int32_t{1}) + Bytes(std::int32_t{4}) + std::string(1264 + 16, '\0'), true,
       "consistent"},
      {"a plausible record", Bytes(std::int32_t{1}) + Bytes(std::int32_t{4}) + entry, false,
       "consistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile(dir / "file", c.bytes);
    InspectedFile file;
    EntryReading reading;
    reading.force = c.force;
    ASSERT_EQ(InspectDailyFile(dir / "file", reading, file), 0);
    EXPECT_EQ(FileStateText(file), c.state);
    EXPECT_EQ(IsConsistent(file), std::string(c.state) == "consistent");
    EXPECT_EQ(file.entries.size(), std::string(c.state) == "consistent" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace brisel
