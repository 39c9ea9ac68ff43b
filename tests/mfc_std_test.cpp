#include "mfc/mfc_std.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "record/daily_file.h"
#include "support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::CaptureStderr;
using testsupport::CaptureStdout;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr float kUntouched = 99.0f;  // what the spectrum buffer holds before a read

ConverterConfig StdConfig(int detectorSize = 4) {
  ConverterConfig config;
  config.detectorSize = detectorSize;
  config.stdFormat = 1;
  std::strcpy(config.spectrumText, "spectrum");
  std::strcpy(config.offsetText, "offset");
  std::strcpy(config.darkText, "dark");
  std::strcpy(config.lampText, "lamp");
  std::strcpy(config.outputPrefix, "obs");
  std::strcpy(config.outputExtension, "spe");
  return config;
}

// Lines joined, each followed by `end`.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& line : lines) {
    text += line + end;
  }
  return text;
}

// The reference example file, with detector size 4, one element per line.
// clang-format off
const std::vector<std::string> kWorkedExample = {
    "MFC STD file",                               // 1: ignored
    "0", "3",                                     // 2, 3: range of 4 pixels
    "12.5", "13", "14.25", "15",                  // 4 to 7: spectrum
    "85.0 180.0",                                 // 8: measurement name
    "clear sky", "operator A",                    // 9, 10: information texts
    "2017/05/05",                                 // 11: date
    "10:00:00", "10:01:30",                       // 12, 13: start and end time
    "any text", "more text",                      // 14, 15: ignored
    "SCANS 10", "INT_TIME 250", "SITE roof",      // 16 to 18: keyword lines
    "LONGITUDE 10.5", "LATITUDE 45.25",           // 19, 20
    "ExposureTime = 250", "Temperature = 21.5",   // 21, 22: key lines
};
// clang-format on

SpectrumRecord WorkedExampleRecord() {
  SpectrumRecord expected{};
  expected.measurementType = MEAS_ZENITH;
  expected.date = {2017, 5, 5};
  expected.startTime = {0, 10, 0, 0};
  expected.endTime = {1, 10, 0, 30};
  std::strcpy(expected.infoText1, "clear sky");
  std::strcpy(expected.infoText2, "operator A");
  expected.scans = 10;
  expected.exposureTime = 0.25f;
  expected.totalTime = 2.5f;
  std::strcpy(expected.site, "roof");
  expected.longitude = 10.5f;
  expected.latitude = 45.25f;
  expected.azimuth = 180.0f;
  expected.elevation = 85.0f;
  expected.temperature = 21.5f;
  return expected;
}

// A file made of its parts, each holding its own line ends; by default a valid file of one
// pixel whose name "45 120" is unmatched.
struct StdParts {
  std::string head = "MFC STD\n";
  std::string range = "0\n0\n";
  std::string spectrum = "1.5\n";
  std::string name = "45 120\n";
  std::string info1 = "info one\n";
  std::string info2 = "info two\n";
  std::string date = "2017/05/05\n";
  std::string times = "10:00:00\n10:01:30\n";
  std::string ignored = "ignored 1\nignored 2\n";
  std::string keywords = "SCANS 10\nINT_TIME 250\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  std::string keys;
  std::string Text() const {
    return head + range + spectrum + name + info1 + info2 + date + times + ignored + keywords +
           keys;
  }
};

struct Read {
  int result = -1;
  std::string output;
  std::string path;
  SpectrumRecord record;
  std::vector<float> spectrum;
};

Read ReadPath(const ConverterConfig& config, const std::string& path, std::size_t pixels) {
  Read read;
  read.path = path;
  std::memset(&read.record, 0x5A, sizeof read.record);  // the reader must clear it
  read.spectrum.assign(pixels, kUntouched);
  read.output =
      CaptureStdout([&] { read.result = ReadMfcStd(config, path, read.record, read.spectrum); });
  return read;
}

Read ReadText(const ConverterConfig& config, const std::string& content) {
  const TempDir dir;
  const std::string path = dir / "m.std";
  WriteFile(path, content);
  return ReadPath(config, path, static_cast<std::size_t>(config.detectorSize));
}

Read ReadParts(const StdParts& parts, ConverterConfig config = StdConfig(1)) {
  return ReadText(config, parts.Text());
}

std::string SizeMessage(const std::string& path) {
  return "[Tarvik] File " + path + " is empty or incorrect size of the detector\n";
}
std::string TruncatedMessage(const std::string& path) {
  return "[Tarvik] File " + path + " is truncated\n";
}
std::string CantOpenMessage(const std::string& path) {
  return "[Tarvik] Can't open input file " + path + "\n";
}

bool IsAllZero(const SpectrumRecord& record) {
  return Bytes(record) == std::string(sizeof record, '\0');
}

std::string FieldText(const char* field, std::size_t size) {
  return std::string(field, ::strnlen(field, size));
}

// Field by field for readable failures, then the whole byte image.
void ExpectSameRecord(const SpectrumRecord& actual, const SpectrumRecord& expected) {
  EXPECT_EQ(actual.measurementType, expected.measurementType);
  EXPECT_EQ(actual.date.year, expected.date.year);
  EXPECT_EQ(actual.date.month, expected.date.month);
  EXPECT_EQ(actual.date.day, expected.date.day);
  EXPECT_EQ(Bytes(actual.startTime), Bytes(expected.startTime));
  EXPECT_EQ(Bytes(actual.endTime), Bytes(expected.endTime));
  EXPECT_EQ(FieldText(actual.infoText1, 64), FieldText(expected.infoText1, 64));
  EXPECT_EQ(FieldText(actual.infoText2, 64), FieldText(expected.infoText2, 64));
  EXPECT_EQ(actual.scans, expected.scans);
  EXPECT_EQ(actual.exposureTime, expected.exposureTime);
  EXPECT_EQ(actual.totalTime, expected.totalTime);
  EXPECT_EQ(FieldText(actual.site, 64), FieldText(expected.site, 64));
  EXPECT_EQ(actual.longitude, expected.longitude);
  EXPECT_EQ(actual.latitude, expected.latitude);
  EXPECT_EQ(actual.azimuth, expected.azimuth);
  EXPECT_EQ(actual.elevation, expected.elevation);
  EXPECT_EQ(FieldText(actual.fileName, 1024), FieldText(expected.fileName, 1024));
  EXPECT_EQ(actual.temperature, expected.temperature);
  EXPECT_EQ(Bytes(actual), Bytes(expected));
}

// ---------------------------------------------------------------------------------------------
// The worked example, line ends, and the daily file it gives.

TEST(MfcStd, WorkedExampleGivesTheRecordOfThePart) {
  const Read read = ReadText(StdConfig(), Lines(kWorkedExample));
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.output, "");
  ExpectSameRecord(read.record, WorkedExampleRecord());
  EXPECT_EQ(read.spectrum, (std::vector<float>{12.5f, 13.0f, 14.25f, 15.0f}));
}

TEST(MfcStd, CrLfLineEndsGiveTheSameRecordAsLf) {
  std::vector<std::string> lines = kWorkedExample;
  // Add what depends on line ends: blank lines skipped by the end time's scan, a site run that
  // ends at its line end (trailing blank kept), and two more key lines.
  lines.insert(lines.begin() + 13, "");
  lines.insert(lines.begin() + 13, "");
  lines[19] = "SITE  roof top ";
  lines.push_back("FileName = x.std");
  lines.push_back("NumScans = 20");
  const Read lf = ReadText(StdConfig(), Lines(lines, "\n"));
  const Read crlf = ReadText(StdConfig(), Lines(lines, "\r\n"));
  ASSERT_EQ(lf.result, 0);
  ASSERT_EQ(crlf.result, 0);
  EXPECT_EQ(FieldText(lf.record.site, 64), "roof top ");
  EXPECT_EQ(FieldText(lf.record.fileName, 1024), "x.std");
  EXPECT_EQ(lf.record.scans, 20);
  EXPECT_EQ(lf.record.totalTime, 5.0f);
  ExpectSameRecord(crlf.record, lf.record);
  EXPECT_EQ(crlf.spectrum, lf.spectrum);
}

TEST(MfcStd, CrLfWorkedExampleGivesTheRecordOfThePart) {
  const Read read = ReadText(StdConfig(), Lines(kWorkedExample, "\r\n"));
  EXPECT_EQ(read.result, 0);
  ExpectSameRecord(read.record, WorkedExampleRecord());
}

TEST(MfcStd, LoneCrStaysInInformationTexts) {
  StdParts parts;
  parts.info1 = "a\rb\n";
  parts.info2 = "c\r\r\n";    // CR CR LF reads as CR LF: the CR belongs to the text
  parts.name = "dark\r\r\n";  // the name's scan stops at the CR
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(FieldText(read.record.infoText1, 64), "a\rb");
  EXPECT_EQ(FieldText(read.record.infoText2, 64), "c\r");
  EXPECT_EQ(read.record.measurementType, MEAS_DARK);
}

TEST(MfcStd, WorkedExampleConvertsToADailyFileByteForByte) {
  const Read read = ReadText(StdConfig(), Lines(kWorkedExample));
  ASSERT_EQ(read.result, 0);
  const TempDir out;
  const ConverterConfig config = StdConfig();
  std::string printed = CaptureStdout(
      [&] { EXPECT_EQ(WriteSpectrum(config, read.record, read.spectrum, out.path()), 0); });
  EXPECT_EQ(printed, "");
  const SpectrumRecord expectedRecord = WorkedExampleRecord();
  const float expectedSpectrum[4] = {12.5f, 13.0f, 14.25f, 15.0f};
  const std::string expected = Bytes(std::int32_t{1}) + Bytes(std::int32_t{4}) +
                               Bytes(expectedRecord) + Bytes(expectedSpectrum);
  EXPECT_EQ(ReadFile(out / "2017/obs_20170505.spe"), expected);
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be opened.

TEST(MfcStd, MissingFileGivesTheCantOpenMessage) {
  const TempDir dir;
  const Read read = ReadPath(StdConfig(), dir / "absent.std", 4);
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.output, CantOpenMessage(dir / "absent.std"));
  EXPECT_TRUE(IsAllZero(read.record));
  EXPECT_EQ(read.spectrum, std::vector<float>(4, kUntouched));
}

TEST(MfcStd, DirectoryAndDeviceAreRefusedAsCantOpen) {
  const TempDir dir;
  for (const std::string& path : {dir.path(), std::string("/dev/null"), std::string("/dev/zero")}) {
    const Read read = ReadPath(StdConfig(), path, 4);
    EXPECT_EQ(read.result, 1) << path;
    EXPECT_EQ(read.output, CantOpenMessage(path));
    EXPECT_TRUE(IsAllZero(read.record));
  }
}

TEST(MfcStd, FifoIsRefusedWithoutBlocking) {
  const TempDir dir;
  const std::string fifo = dir / "pipe.std";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return ReadPath(StdConfig(), fifo, 4); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The reader blocked in an open for reading: give it a writer so that it can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      ::close(writer);
    }
    pending.wait();
    FAIL() << "ReadMfcStd blocked on a FIFO";
  }
  const Read read = pending.get();
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.output, CantOpenMessage(fifo));
  EXPECT_TRUE(IsAllZero(read.record));
}

// ---------------------------------------------------------------------------------------------
// Pixel range: the size message and the ranges that pass.

TEST(MfcStd, MissingOrUnreadableRangeGivesTheSizeMessage) {
  const std::vector<std::string> contents = {
      "",                   // empty file
      "MFC STD\n",          // one line
      "MFC STD\n0\n",       // two lines
      "MFC STD\n\n3\n",     // blank second line
      "MFC STD\n0\nabc\n",  // third line without an integer
      "MFC STD\nx0\n3\n",   // second line not beginning with an integer
  };
  for (const std::string& content : contents) {
    const Read read = ReadText(StdConfig(), content);
    EXPECT_EQ(read.result, 1) << content;
    EXPECT_EQ(read.output, SizeMessage(read.path)) << content;
    EXPECT_TRUE(IsAllZero(read.record));
    EXPECT_EQ(read.spectrum, std::vector<float>(4, kUntouched));
  }
}

TEST(MfcStd, RangeTestsWithDetectorSize2048) {
  struct Case {
    int first;
    int last;
    bool accepted;
  };
  const Case cases[] = {
      {0, 2047, true},
      {1, 2048, true},
      {0, 1023, true},
      {10, 5, true},
      {5, 4, false},
      {0, 2049, false},
      {100, 2049, false},
      {0, 2048, false},   // 2049 values for a buffer of
                          // 2048
      {-1, 2047, false},  // likewise
      {-5, 2042, true},   // 2048 values
  };
  const ConverterConfig config = StdConfig(2048);
  for (const Case& c : cases) {
    std::string content =
        "MFC STD\n" + std::to_string(c.first) + "\n" + std::to_string(c.last) + "\n";
    const int count = c.last - c.first + 1;
    for (int i = 0; i < count; ++i) {
      content += std::to_string(i + 1) + "\n";
    }
    content += "name\ninfo one\ninfo two\n2017/05/05\n10:00:00\n10:01:30\n";
    const Read read = ReadText(config, content);
    SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
    if (!c.accepted) {
      EXPECT_EQ(read.result, 1);
      EXPECT_EQ(read.output, SizeMessage(read.path));
      EXPECT_TRUE(IsAllZero(read.record));
      EXPECT_EQ(read.spectrum, std::vector<float>(2048, kUntouched));
      continue;
    }
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.output, "");
    for (int i = 0; i < 2048; ++i) {
      ASSERT_EQ(read.spectrum[static_cast<std::size_t>(i)],
                i < count ? static_cast<float>(i + 1) : 0.0f)
          << "position " << i;
    }
    EXPECT_EQ(FieldText(read.record.infoText1, 64), "info one");
  }
}

TEST(MfcStd, ReversedRangeReadsNoSpectrumLineAndTakesLine4AsTheName) {
  const Read read = ReadText(StdConfig(), "MFC STD\n10\n3\ndark\ninfo one\ninfo two\n");
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.record.measurementType, MEAS_DARK);
  EXPECT_EQ(FieldText(read.record.infoText1, 64), "info one");
  EXPECT_EQ(read.spectrum, std::vector<float>(4, 0.0f));
}

// ---------------------------------------------------------------------------------------------
// End of file among the positional lines (spectrum, name, information texts).

TEST(MfcStd, EndOfFileAmongPositionalLinesGivesTheTruncatedMessage) {
  // Cut after the 4th to 7th spectrum lines (some missing), after the spectrum (no name),
  // after the name, after the first information text.
  const std::vector<std::string> cuts = {
      "MFC STD\n0\n3\n",
      "MFC STD\n0\n3\n1\n2\n3\n",
      "MFC STD\n0\n3\n1\n2\n3\n4\n",
      "MFC STD\n0\n3\n1\n2\n3\n4\nname\n",
      "MFC STD\n0\n3\n1\n2\n3\n4\nname\ninfo one\n",
      "MFC STD\n0\n3\n1\n2\n3\n4\nname\ninfo one",  // last line without its line end: read
  };
  for (const std::string& cut : cuts) {
    const Read read = ReadText(StdConfig(), cut);
    SCOPED_TRACE(cut);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.output, TruncatedMessage(read.path));
    EXPECT_TRUE(IsAllZero(read.record));
  }
  // After the second information text the file is accepted: the date line is missing.
  const Read read = ReadText(StdConfig(), "MFC STD\n0\n3\n1\n2\n3\n4\nname\ninfo one\ninfo two");
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.output, "");
  SpectrumRecord expected{};
  expected.measurementType = MEAS_SPECTRUM;
  expected.date.year = 2000;  // every date number missing is 0
  std::strcpy(expected.infoText1, "info one");
  std::strcpy(expected.infoText2, "info two");
  ExpectSameRecord(read.record, expected);
  EXPECT_EQ(read.spectrum, (std::vector<float>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------------------------
// Spectrum lines.

TEST(MfcStd, SpectrumLinesAreReadByTheCLibrarysScan) {
  const ConverterConfig config = StdConfig(12);
  const std::vector<std::string> values = {"12.5 counts 7", "",    "abc",  "1e",
                                           "0x1p3",         "inf", "-nan", "1e5",
                                           "  -3.25",       "0.1", "7,5",  "+.5e-1"};
  const Read read =
      ReadText(config, "MFC STD\n0\n11\n" + Lines(values) + "name\ninfo one\ninfo two\n");
  ASSERT_EQ(read.result, 0);
  const std::vector<float>& s = read.spectrum;
  EXPECT_EQ(s[0], 12.5f);
  EXPECT_EQ(Bytes(s[1]), Bytes(0.0f));  // no number: all bits 0
  EXPECT_EQ(Bytes(s[2]), Bytes(0.0f));
  EXPECT_EQ(s[3], 1.0f);
  EXPECT_EQ(s[4], 8.0f);
  EXPECT_TRUE(std::isinf(s[5]) && s[5] > 0);
  EXPECT_TRUE(std::isnan(s[6]));
  EXPECT_EQ(s[7], 100000.0f);
  EXPECT_EQ(s[8], -3.25f);
  EXPECT_EQ(Bytes(s[9]), Bytes(0.1f));
  EXPECT_EQ(s[10], 7.0f);
  EXPECT_EQ(s[11], 0.05f);
}

TEST(MfcStd, OverLongSpectrumLineIsReadInPieces) {
  // 12.5, 1018 blanks and 7: the first 1022 characters are one line, "7\n" the next.
  StdParts parts;
  parts.range = "0\n1\n";
  parts.spectrum = "12.5" + std::string(1018, ' ') + "7\n";
  parts.name = "dark\n";
  const Read read = ReadParts(parts, StdConfig(2));
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.spectrum, (std::vector<float>{12.5f, 7.0f}));
  EXPECT_EQ(read.record.measurementType, MEAS_DARK);
}

// ---------------------------------------------------------------------------------------------
// Measurement name and information texts.

TEST(MfcStd, MeasurementNameIsMatchedAsAWholeString) {
  struct Case {
    const char* line;
    std::int32_t type;
    float elevation;
    float azimuth;
  };
  const Case cases[] = {
      {"dark\n", MEAS_DARK, 0, 0},           {"DARK\n", MEAS_DARK, 0, 0},
      {"Lamp\n", MEAS_LAMP, 0, 0},           {"offset\n", MEAS_OFFSET, 0, 0},
      {"spectrum\n", MEAS_SPECTRUM, 0, 0},   {" dark\n", MEAS_SPECTRUM, 0, 0},
      {"dark \n", MEAS_SPECTRUM, 0, 0},      {"darkness\n", MEAS_SPECTRUM, 0, 0},
      {"dark's\n", MEAS_DARK, 0, 0},  // the name ends at the apostrophe
      {"45 120\n", MEAS_SPECTRUM, 45, 120},  {"85 120\n", MEAS_ZENITH, 85, 120},
      {"10 120 85\n", MEAS_ZENITH, 90, 120}, {"10 120 91\n", MEAS_SPECTRUM, 10, 120},
      {"85\n", MEAS_ZENITH, 85, 0},          {"zenith\n", MEAS_SPECTRUM, 0, 0},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.name = c.line;
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.record.measurementType, c.type);
    EXPECT_EQ(read.record.elevation, c.elevation);
    EXPECT_EQ(read.record.azimuth, c.azimuth);
  }
}

TEST(MfcStd, EmptyOrApostropheNameIsTheEmptyName) {
  ConverterConfig config = StdConfig(1);
  std::strcpy(config.offsetText, "");  // an empty configured string matches the empty name
  for (const char* line : {"\n", "'quoted'\n", "\r\n"}) {
    StdParts parts;
    parts.name = line;
    const Read read = ReadParts(parts, config);
    SCOPED_TRACE(line);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.record.measurementType, MEAS_OFFSET);
  }
  // With every configured string non-empty, the empty name is unmatched and has no numbers.
  StdParts parts;
  parts.name = "\n";
  parts.keys = "ElevationAngle = 85\n";
  const Read read = ReadParts(parts);
  EXPECT_EQ(read.record.measurementType, MEAS_ZENITH);
  EXPECT_EQ(read.record.elevation, 85.0f);
}

TEST(MfcStd, NameNumbersReplaceTheAngleKeysButAMatchedNameKeepsThem) {
  StdParts parts;
  parts.keys = "ElevationAngle = 12\nAzimuthAngle = 33\n";
  parts.name = "45 120\n";
  Read read = ReadParts(parts);
  EXPECT_EQ(read.record.elevation, 45.0f);
  EXPECT_EQ(read.record.azimuth, 120.0f);
  EXPECT_EQ(read.record.measurementType, MEAS_SPECTRUM);
  parts.name = "dark\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.elevation, 12.0f);
  EXPECT_EQ(read.record.azimuth, 33.0f);
  EXPECT_EQ(read.record.measurementType, MEAS_DARK);
  parts.name = "zenith\n";
  parts.keys = "ElevationAngle = 85\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.elevation, 85.0f);
  EXPECT_EQ(read.record.measurementType, MEAS_ZENITH);
}

TEST(MfcStd, InformationTextsEndAtTheApostropheAndKeepTheirBlanks) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"operator's log\n", "operator"},
      {"\n", ""},
      {"'quoted'\n", ""},
      {"  clear sky  \n", "  clear sky  "},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.info1 = c.line;
    parts.info2 = c.line;
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(FieldText(read.record.infoText1, 64), c.text);
    EXPECT_EQ(FieldText(read.record.infoText2, 64), c.text);
  }
}

TEST(MfcStd, LongTextsAreCutTo63Characters) {
  std::string longText;
  for (int i = 0; i < 100; ++i) {
    longText += static_cast<char>('a' + i % 26);
  }
  StdParts parts;
  parts.info1 = longText + "\n";
  parts.info2 = longText.substr(0, 63) + "\n";
  parts.keywords =
      "SCANS 10\nINT_TIME 250\nSITE " + longText + "\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(std::string(read.record.infoText1), longText.substr(0, 63));
  EXPECT_EQ(std::string(read.record.infoText2), longText.substr(0, 63));
  EXPECT_EQ(std::string(read.record.site), longText.substr(0, 63));
  // The site's scan took the whole run: the following keyword lines are read as usual.
  EXPECT_EQ(read.record.longitude, 10.5f);
  EXPECT_EQ(read.record.latitude, 45.25f);
  EXPECT_EQ(read.record.date.year, 2017);
}

TEST(MfcStd, SiteScanIsNotBoundByTheLineLimit) {
  const std::string longSite(3000, 's');
  StdParts parts;
  parts.keywords =
      "SCANS 10\nINT_TIME 250\nSITE " + longSite + "\n\n  LONGITUDE 10.5\nLATITUDE 45.25\n";
  parts.keys = "Temperature = 3\n";
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(std::string(read.record.site), longSite.substr(0, 63));
  EXPECT_EQ(read.record.longitude, 10.5f);
  EXPECT_EQ(read.record.latitude, 45.25f);
  EXPECT_EQ(read.record.temperature, 3.0f);
  // A long site ending at an apostrophe: the cut text, then the scans stop at the apostrophe.
  parts.keywords = "SCANS 10\nINT_TIME 250\nSITE " + longSite + "'s\nLONGITUDE 10.5\n";
  const Read quoted = ReadParts(parts);
  EXPECT_EQ(std::string(quoted.record.site), longSite.substr(0, 63));
  EXPECT_EQ(quoted.record.longitude, 0.0f);
  EXPECT_EQ(quoted.record.temperature, 3.0f);
}

TEST(MfcStd, OverLongNameLineIsReadInPieces) {
  // The first 1022 characters are the name ("10 20" and blanks); the rest, "85", is taken as
  // the first information text, and the file's first text as the second.
  StdParts parts;
  parts.name = "10 20" + std::string(1017, ' ') + "85\n";
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.record.elevation, 10.0f);
  EXPECT_EQ(read.record.azimuth, 20.0f);
  EXPECT_EQ(read.record.measurementType, MEAS_SPECTRUM);
  EXPECT_EQ(std::string(read.record.infoText1), "85");
  EXPECT_EQ(std::string(read.record.infoText2), "info one");
}

TEST(MfcStd, LineOf1022CharactersLeavesItsLineEndAsTheNextLine) {
  StdParts parts;
  parts.info1 = std::string(1021, 'x') + "\n";  // 1022 with the line end: one line
  Read read = ReadParts(parts);
  EXPECT_EQ(std::string(read.record.infoText2), "info two");
  parts.info1 = std::string(1022, 'x') + "\n";  // the line end alone is the next line
  read = ReadParts(parts);
  EXPECT_EQ(std::string(read.record.infoText1), std::string(63, 'x'));
  EXPECT_EQ(std::string(read.record.infoText2), "");
  EXPECT_EQ(read.record.date.year, 2000);  // "info two" taken as the date line
  // The limit counts characters after the CR LF translation.
  parts.info1 = std::string(1021, 'x') + "\r\n";
  read = ReadParts(parts);
  EXPECT_EQ(std::string(read.record.infoText2), "info two");
  EXPECT_EQ(read.record.date.year, 2017);
}

// ---------------------------------------------------------------------------------------------
// Date line.

TEST(MfcStd, DateNumbersFollowTheConfiguredOrder) {
  struct Case {
    int day, month, year;  // configured positions
    const char* line;
    int expectedYear, expectedMonth, expectedDay;
  };
  const Case cases[] = {
      {2, 1, 0, "2017/03/05\n", 2017, 3, 5},
      {0, 1, 2, "05.03.17\n", 2017, 3, 5},
      {2, 1, 0, "2017-05-05\n", 2017, 5, 5},
      {2, 1, 0, "17 5 6\n", 2017, 5, 6},
      {2, 1, 0, " 2017/ 5/ 6\n", 2017, 5, 6},
      {1, 0, 2, "03/05/99\n", 1999, 3, 5},
      // missing numbers are 0
      {2, 1, 0, "2017/05\n", 2017, 5, 0},
      {2, 1, 0, "2017//05/05\n", 2017, 0, 0},
      {2, 1, 0, "\n", 2000, 0, 0},
      {2, 1, 0, "date\n", 2000, 0, 0},
      // a position of 3 or more (or below 0) reads as 0
      {2, 1, 3, "2017/05/06\n", 2000, 5, 6},
      {5, 1, 0, "2017/05/06\n", 2017, 5, 0},
      {2, -1, 0, "2017/05/06\n", 2017, 0, 6},
      // low 8 bits of day and month, low 32 bits of a "%d" number, year rule
      {2, 1, 0, "2017/05/300\n", 2017, 5, 44},
      {2, 1, 0, "2017/05/200\n", 2017, 5, -56},
      {2, 1, 0, "4294969313/5/5\n", 2017, 5, 5},
      {2, 1, 0, "65553/5/5\n", 2017, 5, 5},
      {2, 1, 0, "130/5/5\n", 230, 5, 5},
  };
  for (const Case& c : cases) {
    ConverterConfig config = StdConfig(1);
    config.dayIndex = c.day;
    config.monthIndex = c.month;
    config.yearIndex = c.year;
    StdParts parts;
    parts.date = c.line;
    const Read read = ReadParts(parts, config);
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.record.date.year, c.expectedYear);
    EXPECT_EQ(read.record.date.month, c.expectedMonth);
    EXPECT_EQ(read.record.date.day, c.expectedDay);
    EXPECT_EQ(read.record.startTime.hour, 10);
  }
}

// ---------------------------------------------------------------------------------------------
// Start and end time and the two ignored lines.

TEST(MfcStd, TimesAreFileScans) {
  struct Case {
    const char* times;
    const char* ignored;
    SpectrumTime start, end;  // minute, hour, hundredths, second
  };
  const Case cases[] = {
      {"10:00:00\n10:01:30\n", "a\nb\n", {0, 10, 0, 0}, {1, 10, 0, 30}},
      // An end time of hour and minute keeps the start's second; its line end is the first
      // ignored line, so only one more line is skipped.
      {"10:00:30\n10:01\n", "a\n", {0, 10, 0, 30}, {1, 10, 0, 30}},
      // a start time's missing numbers are 0; the end time keeps them when it lacks them.
      {"10\n11:30:15\n", "a\nb\n", {0, 10, 0, 0}, {30, 11, 0, 15}},
      {"10:20\n11\n", "a\n", {20, 10, 0, 0}, {20, 11, 0, 0}},
      {"x\n", "a\n", {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Blank lines after the end time are skipped by its scan.
      {"10:00:00\n10:01:30\n\n\n   \n", "a\nb\n", {0, 10, 0, 0}, {1, 10, 0, 30}},
      // A colon must follow its number directly: both scans stop at the blank, and the rest of
      // the start line and the end line are the two ignored lines.
      {"10 :00:00\n10:01:30\n", "", {0, 10, 0, 0}, {0, 10, 0, 0}},
      // Low 8 bits.
      {"25:61:300\n10:01:30\n", "a\nb\n", {61, 25, 0, 44}, {1, 10, 0, 30}},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.times = c.times;
    parts.ignored = c.ignored;
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.times);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(Bytes(read.record.startTime), Bytes(c.start));
    EXPECT_EQ(Bytes(read.record.endTime), Bytes(c.end));
    EXPECT_EQ(read.record.scans, 10) << "keyword scans start after the ignored lines";
  }
}

TEST(MfcStd, FailedTimeScanLeavesItsTextForTheIgnoredLines) {
  // "x" stops both time scans: the line "x" is the first ignored line, "a" the second, and
  // the keyword scans begin at the SCANS line.
  StdParts parts;
  parts.times = "x\n";
  parts.ignored = "a\n";
  const Read read = ReadParts(parts);
  EXPECT_EQ(read.record.scans, 10);
  EXPECT_EQ(std::string(read.record.site), "roof");
}

// ---------------------------------------------------------------------------------------------
// Keyword lines: exact match, consumption up to the first character that does not fit.

TEST(MfcStd, KeywordLinesInOtherLetterCaseMatchNothing) {
  StdParts parts;
  parts.keywords = "scans 10\nINT_TIME 250\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.record.scans, 0);
  EXPECT_EQ(std::string(read.record.site), "");
  EXPECT_EQ(read.record.longitude, 0.0f);
  EXPECT_EQ(read.record.latitude, 0.0f);
}

TEST(MfcStd, MissingKeywordLineLetsTheNextScansGoOn) {
  StdParts parts;
  parts.keywords = "SCANS 10\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  Read read = ReadParts(parts);
  EXPECT_EQ(read.record.scans, 10);
  EXPECT_EQ(std::string(read.record.site), "roof");
  EXPECT_EQ(read.record.longitude, 10.5f);
  EXPECT_EQ(read.record.latitude, 45.25f);
  // Without the LONGITUDE line, its scan takes the "L" of "LATITUDE" before it fails, so the
  // LATITUDE scan fails too; "ATITUDE 45.25" is then a line without "=".
  parts.keywords = "SCANS 10\nINT_TIME 250\nSITE roof\nLATITUDE 45.25\n";
  parts.keys = "Temperature = 2\n";
  read = ReadParts(parts);
  EXPECT_EQ(std::string(read.record.site), "roof");
  EXPECT_EQ(read.record.longitude, 0.0f);
  EXPECT_EQ(read.record.latitude, 0.0f);
  EXPECT_EQ(read.record.temperature, 2.0f);
}

TEST(MfcStd, KeywordScanConsumesUpToTheFirstCharacterThatDoesNotFit) {
  // "INT_TIME" matches and the number is missing: the scan stops at "T", every later keyword
  // scan fails there, and the rest of the line is the first key line.
  StdParts parts;
  parts.keywords = "SCANS 10\nINT_TIMETemperature = 5\nSITE roof\nLONGITUDE 10.5\n";
  Read read = ReadParts(parts);
  EXPECT_EQ(read.record.scans, 10);
  EXPECT_EQ(read.record.temperature, 5.0f);
  EXPECT_EQ(std::string(read.record.site), "");
  EXPECT_EQ(read.record.longitude, 0.0f);
  // A keyword that differs in its last letter: "INT_TIM" is consumed, and the rest of the line
  // is a key line whose key token "X" is not followed by "=".
  parts.keywords = "SCANS 10\nINT_TIMX Latitude = 7\nSITE roof\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 0.0f);
  EXPECT_EQ(std::string(read.record.site), "");
  // "%f" takes the "N" as the start of "nan" before it fails at the "u", so the key line is
  // "umScans = 7", which matches nothing.
  parts.keywords = "SCANS 10\nINT_TIMENumScans = 7\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.scans, 10);
  // Each failed scan keeps what it consumed: the LONGITUDE scan takes the "L" of "Latitude",
  // and the key line is "atitude = 7", which matches nothing.
  parts.keywords = "SCANS 10\nINT_TIMELatitude = 7\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 0.0f);
  parts.keywords = "SCANS 10\nINT_TIME 250\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  parts.keys = "Latitude = 7\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 7.0f);
  parts.keys.clear();
  // After a number, the "\n" of the format skips blanks only: the rest of the line is the
  // first key line.
  parts.keywords =
      "SCANS 10\nINT_TIME 250\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25 Temperature = 21.5\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 45.25f);
  EXPECT_EQ(read.record.temperature, 21.5f);
  // Blanks and blank lines between keyword lines are skipped, before them too.
  parts.keywords = "SCANS 10\n\n   INT_TIME 250\n\nSITE roof\n  LONGITUDE 10.5\nLATITUDE 45.25\n";
  read = ReadParts(parts);
  EXPECT_EQ(std::string(read.record.site), "roof");
  EXPECT_EQ(read.record.longitude, 10.5f);
  EXPECT_EQ(read.record.latitude, 45.25f);
}

TEST(MfcStd, SiteScanQuirks) {
  struct Case {
    const char* keywords;
    const char* site;
    float longitude;
  };
  const Case cases[] = {
      {"SITE roof\nLONGITUDE 10.5\n", "roof", 10.5f},
      {"SITE\nroof top\nLONGITUDE 10.5\n", "roof top", 10.5f},  // the next line's text
      {"SITE    roof top  \nLONGITUDE 10.5\n", "roof top  ", 10.5f},
      {"SITE roof's\nLONGITUDE 10.5\n", "roof", 0.0f},  // stops at the apostrophe
      {"SITEroof\nLONGITUDE 10.5\n", "roof", 10.5f},    // the blank matches no white space too
      {"SITE 'roof'\nLONGITUDE 10.5\n", "", 0.0f},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.keywords = std::string("SCANS 10\nINT_TIME 250\n") + c.keywords + "LATITUDE 45.25\n";
    parts.keys = "Temperature = 2\n";
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.keywords);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(std::string(read.record.site), c.site);
    EXPECT_EQ(read.record.longitude, c.longitude);
    EXPECT_EQ(read.record.temperature, 2.0f);
  }
}

TEST(MfcStd, IntTimeNeverChangesTheRecord) {
  StdParts parts;
  parts.keys = "ExposureTime = 100\nNumScans = 5\n";
  const Read a = ReadParts(parts);
  parts.keywords = "SCANS 10\nINT_TIME 999999\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\n";
  const Read b = ReadParts(parts);
  EXPECT_EQ(a.record.totalTime, 0.5f);
  EXPECT_EQ(a.record.scans, 5);
  EXPECT_EQ(a.record.exposureTime, static_cast<float>(100 * 0.001));
  EXPECT_EQ(Bytes(a.record), Bytes(b.record));
}

// ---------------------------------------------------------------------------------------------
// Key lines.

TEST(MfcStd, KeyLinesNeedBlanksOrNothingAroundTheEquals) {
  struct Case {
    const char* line;
    float temperature;
  };
  const Case cases[] = {
      {"Temperature = 21.5", 21.5f},        {"Temperature =21.5", 21.5f},
      {"Temperature=21.5", 0.0f},           {"Temperature= 21.5", 0.0f},
      {"temperature = 21.5", 21.5f},        {"TEMPERATURE = 21.5", 21.5f},
      {"  Temperature \t=  21.5 K", 21.5f}, {"Temperature 21.5", 0.0f},
      {"comment Temperature = 5", 0.0f},    {"Temperature = abc", 0.0f},
      {"Temperature = 1e", 1.0f},           {"Temperature = 0x1p3", 8.0f},
      {"Temperature = 21.5=3", 21.5f},      {"Temperatures = 21.5", 0.0f},
      {"Temperature = 21.5", 21.5f},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.keys = std::string(c.line) + "\n";
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.line);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.record.temperature, c.temperature);
  }
  StdParts parts;
  parts.keys = "Temperature = inf\n";
  EXPECT_TRUE(std::isinf(ReadParts(parts).record.temperature));
  parts.keys = "Temperature = nan\n";
  EXPECT_TRUE(std::isnan(ReadParts(parts).record.temperature));
}

TEST(MfcStd, EveryKeyOfTheTableSetsItsField) {
  StdParts parts;
  parts.name = "dark\n";  // matched: the angles stay as the keys set them
  parts.keys =
      "AzimuthAngle = 33.5\nElevationAngle = 12.25\nExposureTime = 40\nLatitude = -3.5\n"
      "Longitude = 4.35\nNumScans = 7.9\nTemperature = -1.5\nFileName = x.std\nColour = blue\n";
  const Read read = ReadParts(parts);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.record.azimuth, 33.5f);
  EXPECT_EQ(read.record.elevation, 12.25f);
  EXPECT_EQ(read.record.exposureTime, static_cast<float>(40 * 0.001));
  EXPECT_EQ(read.record.latitude, -3.5f);
  EXPECT_EQ(read.record.longitude, 4.35f);  // replaces LONGITUDE 10.5
  EXPECT_EQ(read.record.scans, 7);          // replaces SCANS 10
  EXPECT_EQ(read.record.temperature, -1.5f);
  EXPECT_EQ(std::string(read.record.fileName), "x.std");
  EXPECT_EQ(read.record.totalTime,
            static_cast<float>(7.0 * static_cast<double>(static_cast<float>(40 * 0.001))));
}

TEST(MfcStd, RepeatedKeysTakeEffectEachTimeAndTotalTimeComesLast) {
  StdParts parts;
  parts.keys =
      "NumScans = 20\nExposureTime = 100\nTemperature = 1\ntemperature = 2\nNumScans = 4\n";
  const Read read = ReadParts(parts);
  EXPECT_EQ(read.record.scans, 4);
  EXPECT_EQ(read.record.temperature, 2.0f);
  EXPECT_EQ(read.record.totalTime, static_cast<float>(4.0 * static_cast<double>(0.1f)));
}

TEST(MfcStd, KeyLineWithoutValueTokenIsIgnored) {
  StdParts parts;
  parts.keys =
      "Latitude = 7\nTemperature =\nTemperature = \n= 5\nFileName = long.std\nFileName =\n";
  const Read read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 7.0f);
  EXPECT_EQ(read.record.temperature, 0.0f);  // not the previous line's value
  EXPECT_EQ(std::string(read.record.fileName), "long.std");
}

TEST(MfcStd, FileNameKeepsTheLeftoverBytesOfALongerEarlierName) {
  StdParts parts;
  parts.keys = "FileName = long_name.std\nfilename = ab\n";
  const Read read = ReadParts(parts);
  char expected[RECORD_FILE_NAME_SIZE] = {};
  std::strcpy(expected, "long_name.std");
  std::strcpy(expected, "ab");  // "ab", NUL, then "g_name.std" of the first name
  EXPECT_EQ(std::string(read.record.fileName, sizeof expected),
            std::string(expected, sizeof expected));
  EXPECT_EQ(std::string(read.record.fileName + 3), "g_name.std");
}

TEST(MfcStd, FileNameValueIsItsFirstWordUpToAnApostrophe) {
  struct Case {
    const char* keys;
    const char* fileName;
  };
  const Case cases[] = {
      {"FileName = a b.std\n", "a"},
      {"FileName = it's.std\n", "it"},
      {"FileName = x.std\nFileName = 'quoted\n", "x.std"},  // the scan stores nothing
      {"FileName = C:\\data\\m=1.std\n", "C:\\data\\m=1.std"},
  };
  for (const Case& c : cases) {
    StdParts parts;
    parts.keys = c.keys;
    const Read read = ReadParts(parts);
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(std::string(read.record.fileName), c.fileName);
  }
}

TEST(MfcStd, OverLongKeyLineIsReadInPieces) {
  // "Latitude = 7" and blanks make the first 1022 characters; "Temperature = 5" is the next.
  StdParts parts;
  parts.keys = "Latitude = 7" + std::string(1010, ' ') + "Temperature = 5\n";
  Read read = ReadParts(parts);
  EXPECT_EQ(read.record.latitude, 7.0f);
  EXPECT_EQ(read.record.temperature, 5.0f);
  // Cut inside the key: "mperature = 5" matches nothing. (A first key line is needed: the
  // LATITUDE scan skips the white space that follows it, up to the next key line's text.)
  parts.keys = "Colour = blue\n" + std::string(1020, ' ') + "Temperature = 5\n";
  read = ReadParts(parts);
  EXPECT_EQ(read.record.temperature, 0.0f);
}

TEST(MfcStd, LastKeyLineWithoutLineEndIsRead) {
  StdParts parts;
  parts.keys = "Temperature = 21.5";
  EXPECT_EQ(ReadParts(parts).record.temperature, 21.5f);
}

TEST(MfcStd, SpectrumBufferIsClearedBeforeTheValuesAreStored) {
  StdParts parts;
  parts.range = "0\n1\n";
  parts.spectrum = "3\n4\n";
  const Read read = ReadParts(parts, StdConfig(4));
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.spectrum, (std::vector<float>{3, 4, 0, 0}));
  EXPECT_EQ(Bytes(read.spectrum[3]), Bytes(0.0f));
}

// ---------------------------------------------------------------------------------------------
// The example tree (examples/std, written by tools/make_std_examples.py).

std::string ExamplesDirectory() {
  std::string here = __FILE__;  // .../tests/mfc_std_test.cpp
  return here.substr(0, here.rfind("/tests/")) + "/examples/std";
}

TEST(MfcStd, ExampleFilesReadAndTheCrLfOneMatchesItsLfForm) {
  ConverterConfig config = StdConfig(16);
  config.dayIndex = 0;  // the examples' date format DDMMYYYY
  config.monthIndex = 1;
  config.yearIndex = 2;
  struct Example {
    const char* path;
    std::int32_t type;
    int day;
  };
  const Example examples[] = {{"20170505/S0000000.STD", MEAS_DARK, 5},
                              {"20170505/S0000001.STD", MEAS_ZENITH, 5},
                              {"20170506/S0000002.STD", MEAS_OFFSET, 6},
                              {"20170506/S0000003.STD", MEAS_SPECTRUM, 6}};
  for (const Example& example : examples) {
    const std::string path = ExamplesDirectory() + "/" + example.path;
    const Read read = ReadPath(config, path, 16);
    SCOPED_TRACE(path);
    ASSERT_EQ(read.result, 0) << read.output;
    EXPECT_EQ(read.record.measurementType, example.type);
    EXPECT_EQ(read.record.date.year, 2017);
    EXPECT_EQ(read.record.date.month, 5);
    EXPECT_EQ(read.record.date.day, example.day);
    EXPECT_EQ(read.record.scans, 10);
    EXPECT_EQ(std::string(read.record.site), "Roof of the observatory");
  }
  const std::string crlf = ReadFile(ExamplesDirectory() + "/20170506/S0000002.STD");
  ASSERT_NE(crlf.find("\r\n"), std::string::npos) << "the offset example has CR LF line ends";
  std::string lf;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) {
      lf += crlf[i];
    }
  }
  const TempDir dir;
  WriteFile(dir / "lf.std", lf);
  const Read fromCrLf = ReadPath(config, ExamplesDirectory() + "/20170506/S0000002.STD", 16);
  const Read fromLf = ReadPath(config, dir / "lf.std", 16);
  ExpectSameRecord(fromCrLf.record, fromLf.record);
  EXPECT_EQ(fromCrLf.spectrum, fromLf.spectrum);
}

// ---------------------------------------------------------------------------------------------
// What standard error adds to a refusal.

TEST(MfcStd, RefusalIsExplainedOnStandardError) {
  const TempDir dir;
  const std::string fifo = dir / "fifo.std";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string shortFile = dir / "short.std";
  WriteFile(shortFile, "MFC STD\n0\n3\n1\n");
  const struct {
    const char* fault;
    std::string path;
    std::string output;
    std::string reason;
  } cases[] = {
      {"missing file without its reason", dir / "missing.std", CantOpenMessage(dir / "missing.std"),
       "Brisel_Converter: " + (dir / "missing.std") + ": No such file or directory\n"},
      {"directory taken for a system failure", dir.path(), CantOpenMessage(dir.path()),
       "Brisel_Converter: " + dir.path() + ": not a regular file\n"},
      {"FIFO taken for a system failure", fifo, CantOpenMessage(fifo),
       "Brisel_Converter: " + fifo + ": not a regular file\n"},
      {"a file that ends early is no system failure", shortFile, TruncatedMessage(shortFile), ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Read read;
    const std::string reason = CaptureStderr([&] { read = ReadPath(StdConfig(), c.path, 4); });
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.output, c.output);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(MfcStd, FailedReadGivesTheSystemsReasonAfterTheMessage) {
  // A process's own memory image is a regular file whose first read fails with EIO.
  const std::string path = "/proc/self/mem";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    GTEST_SKIP() << path << " is no regular file here";
  }
  Read read;
  const std::string reason = CaptureStderr([&] { read = ReadPath(StdConfig(), path, 4); });
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.output, SizeMessage(path));
  EXPECT_EQ(reason, "Brisel_Converter: " + path + ": Input/output error\n");
}

}  // namespace
