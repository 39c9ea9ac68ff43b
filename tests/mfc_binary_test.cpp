#include "mfc/mfc_binary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_harness.h"
#include "support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::CaptureStderr;
using testsupport::CaptureStdout;
using testsupport::TempDir;
using testsupport::WriteFile;

// Offsets of the header fields the reader uses, as the file format places them.
constexpr std::size_t kLastPixelIndexAt = 20;
constexpr std::size_t kNameAt = 28;
constexpr std::size_t kSiteAt = 48;
constexpr std::size_t kInfo1At = 68;
constexpr std::size_t kInfo2At = 88;
constexpr std::size_t kDateAt = 268;
constexpr std::size_t kStartAt = 277;
constexpr std::size_t kEndAt = 286;
constexpr std::size_t kScansAt = 316;
constexpr std::size_t kExposureAt = 320;
constexpr std::size_t kLatitudeAt = 324;
constexpr std::size_t kLongitudeAt = 328;
constexpr std::size_t kFileNameAt = 408;
constexpr std::size_t kHeaderBytes = 600;

constexpr int kPixels = 4;
constexpr std::size_t kFileBytes = kHeaderBytes + 4 * kPixels;

// A header image built byte by byte. Bytes the reader must ignore hold 0xEE, so that a field
// read from the wrong place shows.
class Header {
 public:
  Header() : bytes(kHeaderBytes, '\xEE') {
    Put(kLastPixelIndexAt, Bytes(std::int32_t{kPixels - 1}));
    PutText(kNameAt, 20, "offset 7");
    Put(kSiteAt, std::string("Uccle\0site-tail\0\0\0\0\0", 20));
    Put(kInfo1At, std::string("first info text 20ch", 20));
    Put(kInfo2At, std::string("\0second hidden\0\0\0\0\0\0", 20));
    PutText(kDateAt, 9, "05.03.17");
    PutText(kStartAt, 9, "10:59:30");
    PutText(kEndAt, 9, "11:00:10");
    Put(kScansAt, Bytes(std::int32_t{4}));
    Put(kExposureAt, Bytes(10.0f));
    Put(kLatitudeAt, Bytes(50.8f));
    Put(kLongitudeAt, Bytes(-4.35f));
    Put(kFileNameAt, std::string("AB\0CDEFG", 8));
  }

  Header& Put(std::size_t offset, std::string_view value) {
    bytes.replace(offset, value.size(), value);
    return *this;
  }

  // A text of at most `width` bytes, the rest of the field NUL.
  Header& PutText(std::size_t offset, std::size_t width, std::string_view text) {
    std::string field(text);
    field.resize(width, '\0');
    return Put(offset, field);
  }

  std::string bytes;
};

// Four values whose bit patterns no conversion keeps: quiet and signalling NaNs with payloads,
// a denormal and negative zero.
constexpr std::array<std::uint32_t, kPixels> kSpectrumBits = {0x7FC01234u, 0xFFA00001u, 0x00000001u,
                                                              0x80000000u};

std::string SpectrumBytes() {
  std::string bytes;
  for (const std::uint32_t bits : kSpectrumBits) {
    bytes += Bytes(bits);
  }
  return bytes;
}

std::string RecordBytes(const SpectrumRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The differing bytes of two images, for a readable failure; empty when they are equal.
std::string Differences(std::string_view actual, std::string_view expected) {
  if (actual.size() != expected.size()) {
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
  }
  std::string list;
  int shown = 0;
  for (std::size_t i = 0; i < actual.size() && shown < 16; ++i) {
    if (actual[i] != expected[i]) {
      char line[64];
      std::snprintf(line, sizeof line, "byte %zu: %02x, expected %02x; ", i,
                    static_cast<unsigned char>(actual[i]), static_cast<unsigned char>(expected[i]));
      list += line;
      ++shown;
    }
  }
  return list;
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

ConverterConfig Strings(const char* spectrum, const char* offset, const char* dark,
                        const char* lamp) {
  ConverterConfig config;
  std::snprintf(config.spectrumText, sizeof config.spectrumText, "%s", spectrum);
  std::snprintf(config.offsetText, sizeof config.offsetText, "%s", offset);
  std::snprintf(config.darkText, sizeof config.darkText, "%s", dark);
  std::snprintf(config.lampText, sizeof config.lampText, "%s", lamp);
  return config;
}

struct Outcome {
  int result = -1;
  std::string output;
  SpectrumRecord record;
  std::vector<float> spectrum;
};

class ReadMfcBinaryTest : public ::testing::Test {
 protected:
  std::string Write(std::string_view bytes, const char* name = "x.bin") {
    const std::string path = dir / name;
    WriteFile(path, bytes);
    return path;
  }

  // Reads `path` into a record and a spectrum that start out as garbage.
  static Outcome Read(const std::string& path, int pixels = kPixels,
                      const ConverterConfig& config = Strings("", "OFFSET", "", "")) {
    Outcome outcome;
    std::memset(&outcome.record, 0xAB, sizeof outcome.record);
    outcome.spectrum.assign(static_cast<std::size_t>(pixels), -1.0f);
    outcome.output = CaptureStdout(
        [&] { outcome.result = ReadMfcBinary(config, path, outcome.record, outcome.spectrum); });
    return outcome;
  }

  Outcome ReadBytes(std::string_view bytes, const ConverterConfig& config) {
    return Read(Write(bytes), kPixels, config);
  }

  TempDir dir;
};

// The record the default header must give, built field by field at its file offsets.
std::string ExpectedRecord() {
  std::string image(RECORD_SIZE, '\0');
  auto put = [&](std::size_t offset, std::string_view value) {
    image.replace(offset, value.size(), value);
  };
  put(0, Bytes(MEAS_OFFSET));
  put(4, Bytes(std::int16_t{2017}));
  put(6, "\x05\x03");                        // day, month
  put(8, std::string("\x3b\x0a\0\x1e", 4));  // start: minute 59, hour 10, hundredths, second 30
  put(12, std::string("\0\x0b\0\x0a", 4));   // end: minute 0, hour 11, hundredths, second 10
  put(16, "first info text 20ch");
  put(80, std::string("\0second hidden\0\0\0\0\0\0", 20));
  put(144, Bytes(std::int32_t{4}));
  put(148, Bytes(2.5f));
  put(152, Bytes(40.0f));
  put(156, std::string("Uccle\0site-tail\0\0\0\0\0", 20));
  put(220, Bytes(-4.35f));
  put(224, Bytes(50.8f));
  put(228, Bytes(0.0f));  // azimuth
  put(232, Bytes(0.0f));  // elevation
  put(236, std::string("AB\0CDEFG", 8));
  put(1260, Bytes(0.0f));  // temperature
  return image;
}

TEST_F(ReadMfcBinaryTest, FillsEveryRecordFieldFromItsHeaderOffset) {
  const Outcome outcome =
      ReadBytes(Header().bytes + SpectrumBytes(), Strings("", "OFFSET", "", ""));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(Differences(RecordBytes(outcome.record), ExpectedRecord()), "");
}

TEST_F(ReadMfcBinaryTest, CopiesTheSpectrumBitForBitAndIgnoresWhatFollows) {
  const Outcome outcome =
      ReadBytes(Header().bytes + SpectrumBytes() + "tail", Strings("", "", "", ""));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  const std::string copied(reinterpret_cast<const char*>(outcome.spectrum.data()),
                           outcome.spectrum.size() * sizeof(float));
  EXPECT_EQ(Differences(copied, SpectrumBytes()), "");
}

TEST_F(ReadMfcBinaryTest, AcceptsAFullSizeDetector) {
  std::string file = Header().Put(kLastPixelIndexAt, Bytes(std::int32_t{2047})).bytes;
  for (int i = 0; i < 2048; ++i) {
    file += Bytes(static_cast<float>(i));
  }
  const Outcome outcome = Read(Write(file), 2048);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.spectrum.front(), 0.0f);
  EXPECT_EQ(outcome.spectrum.back(), 2047.0f);
}

TEST_F(ReadMfcBinaryTest, DateAndTimeTextsGiveTheRecordsDateTimesAndDuration) {
  const struct {
    const char* fault;
    std::string dateText, startText, endText;  // up to 9 bytes; a 9-byte text has no NUL
    int year, month, day;
    int startHour, startMinute, startSecond;
    int endHour, endMinute, endSecond;
    float totalTime;
  } cases[] = {
      {"duration wrong across an hour", "05.03.17", "10:59:30", "11:00:10", 2017, 3, 5, 10, 59, 30,
       11, 0, 10, 40.0f},
      {"wrapped at midnight", "05.03.17", "23:59:00", "00:01:00", 2017, 3, 5, 23, 59, 0, 0, 1, 0,
       -86280.0f},
      {"end second not kept from the start", "05.03.17", "10:59:30", "11:00", 2017, 3, 5, 10, 59,
       30, 11, 0, 30, 60.0f},
      {"empty end time not kept from the start", "05.03.17", "10:59:30", "", 2017, 3, 5, 10, 59, 30,
       10, 59, 30, 0.0f},
      {"end minute and second not kept", "05.03.17", "10:59:30", "12", 2017, 3, 5, 10, 59, 30, 12,
       59, 30, 7200.0f},
      {"missing start second not 0", "05.03.17", "10:59", "11:00:10", 2017, 3, 5, 10, 59, 0, 11, 0,
       10, 70.0f},
      {"empty start time not 0", "05.03.17", "", "01:02:03", 2017, 3, 5, 0, 0, 0, 1, 2, 3, 3723.0f},
      {"missing year not 0 before the year rule", "05.03", "00:00:00", "00:00:00", 2000, 3, 5, 0, 0,
       0, 0, 0, 0, 0.0f},
      {"empty date not all 0", "", "00:00:00", "00:00:00", 2000, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f},
      {"four-digit year changed", "5.3.2017", "00:00:00", "00:00:00", 2017, 3, 5, 0, 0, 0, 0, 0, 0,
       0.0f},
      {"years since 1900 not widened", "1.1.117", "00:00:00", "00:00:00", 2017, 1, 1, 0, 0, 0, 0, 0,
       0, 0.0f},
      {"two-digit year put in the 2000s", "31.12.99", "00:00:00", "00:00:00", 1999, 12, 31, 0, 0, 0,
       0, 0, 0, 0.0f},
      {"blanks before the numbers not skipped", " 5. 3. 17", " 1: 2: 3", "1:2:4", 2017, 3, 5, 1, 2,
       3, 1, 2, 4, 1.0f},
      {"date text read past its ninth byte", "05.03.201", "10:59:30", "11:00:10", 301, 3, 5, 10, 59,
       30, 11, 0, 10, 40.0f},
      {"start text read past its ninth byte", "05.03.17", "10:59:300", "11:00:10", 2017, 3, 5, 10,
       59, 44, 11, 0, 10, 26.0f},
      {"day and hour not cut to 8 bits", "300.3.17", "300:0:0", "301:0:0", 2017, 3, 44, 44, 0, 0,
       45, 0, 0, 3600.0f},
      {"day stored unsigned", "200.3.17", "0:0:0", "0:0:0", 2017, 3, -56, 0, 0, 0, 0, 0, 0, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Header header;
    // Each text fills its own 9 bytes; the next field's first byte is a digit, so a scan that
    // runs past the ninth byte of a full text reads a different number.
    header.Put(kDateAt, std::string(c.dateText).append(9 - c.dateText.size(), '\0'));
    header.Put(kStartAt, std::string(c.startText).append(9 - c.startText.size(), '\0'));
    header.Put(kEndAt, std::string(c.endText).append(9 - c.endText.size(), '\0'));
    header.Put(kEndAt + 9, "9");
    const Outcome outcome = ReadBytes(header.bytes + SpectrumBytes(), Strings("", "", "", ""));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, "");
    const SpectrumRecord& r = outcome.record;
    EXPECT_EQ(r.date.year, c.year);
    EXPECT_EQ(r.date.month, c.month);
    EXPECT_EQ(r.date.day, c.day);
    EXPECT_EQ(r.startTime.hour, c.startHour);
    EXPECT_EQ(r.startTime.minute, c.startMinute);
    EXPECT_EQ(r.startTime.second, c.startSecond);
    EXPECT_EQ(r.startTime.hundredths, 0);
    EXPECT_EQ(r.endTime.hour, c.endHour);
    EXPECT_EQ(r.endTime.minute, c.endMinute);
    EXPECT_EQ(r.endTime.second, c.endSecond);
    EXPECT_EQ(r.endTime.hundredths, 0);
    EXPECT_EQ(r.totalTime, c.totalTime);
  }
}

TEST_F(ReadMfcBinaryTest, ExposureIsTheSummedExposureOverTheScans) {
  const struct {
    const char* fault;
    float summed;
    std::int32_t scans;
    float expected;
  } cases[] = {{"summed exposure not divided", 10.0f, 4, 2.5f},
               {"sign of the scan count lost", 10.0f, -4, -2.5f},
               // 2^24 + 1 scans become 2^24 when turned into a float before the division.
               {"division done in single precision", 3.0f, 16777217, 0x1.7ffffep-23f},
               {"no scans not infinite", 10.0f, 0, INFINITY},
               {"no scans not negative infinity", -10.0f, 0, -INFINITY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Header header;
    header.Put(kExposureAt, Bytes(c.summed)).Put(kScansAt, Bytes(c.scans));
    const Outcome outcome = ReadBytes(header.bytes + SpectrumBytes(), Strings("", "", "", ""));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.record.scans, c.scans);
    EXPECT_EQ(outcome.record.exposureTime, c.expected);
  }
  Header header;
  header.Put(kExposureAt, Bytes(0.0f)).Put(kScansAt, Bytes(std::int32_t{0}));
  const Outcome none = ReadBytes(header.bytes + SpectrumBytes(), Strings("", "", "", ""));
  EXPECT_EQ(none.result, 0);
  EXPECT_TRUE(std::isnan(none.record.exposureTime));
}

TEST_F(ReadMfcBinaryTest, NameIsClassifiedByPrefixWithinItsTwentyBytes) {
  const struct {
    const char* fault;
    std::string name;  // 20 bytes are written; a 20-byte name has no NUL
    ConverterConfig config;
    std::int32_t type;
    float elevation, azimuth;
  } cases[] = {
      {"matched as a whole name", "OFFSET_12", Strings("", "offset", "", ""), MEAS_OFFSET, 0, 0},
      {"numbers of an unmatched name not read", "45 120", Strings("", "offset", "", ""),
       MEAS_SPECTRUM, 45, 120},
      {"third number of the name ignored", "10 120 85", Strings("", "", "", ""), MEAS_ZENITH, 90,
       120},
      {"a name without numbers made zenith", "zenith", Strings("", "", "", ""), MEAS_SPECTRUM, 0,
       0},
      {"a full name not compared on its 20 bytes", "dark current 1234567",
       Strings("", "", "dark current 1234567", ""), MEAS_DARK, 0, 0},
      {"a full name compared past its 20 bytes", "dark current 1234567",
       Strings("", "", "dark current 12345679", ""), MEAS_SPECTRUM, 0, 0},
      // The site that follows starts "5 0 85"; read on, the name's number would not end at 85.
      {"a full name scanned past its 20 bytes", "                  85", Strings("", "", "", ""),
       MEAS_ZENITH, 85, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Header header;
    header.PutText(kNameAt, 20, c.name);
    if (c.name.size() == 20) {
      header.Put(kSiteAt, "5 0 85");
    }
    const Outcome outcome = ReadBytes(header.bytes + SpectrumBytes(), c.config);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.record.measurementType, c.type);
    EXPECT_EQ(outcome.record.elevation, c.elevation);
    EXPECT_EQ(outcome.record.azimuth, c.azimuth);
  }
}

constexpr std::string_view kHeaderMessage = "[Tarvik] Can not read the header of file ";
constexpr std::string_view kSpectrumMessage = "[Tarvik] Can not read the spectrum of file ";

// The reader's answer to a file of `length` bytes cut from a valid one.
std::string ExpectedForLength(std::size_t length, const std::string& path) {
  if (length == 0) {
    return "[Tarvik] File " + path + " is empty\n";
  }
  if (length < kHeaderBytes) {
    return std::string(kHeaderMessage) + path;
  }
  if (length < kFileBytes) {
    return std::string(kSpectrumMessage) + path;
  }
  return "";
}

TEST_F(ReadMfcBinaryTest, FileCutShortAtAnyLengthIsRefused) {
  const std::string valid = Header().bytes + SpectrumBytes() + "tail";
  for (std::size_t length = 0; length <= valid.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string path = Write(std::string_view(valid).substr(0, length));
    const Outcome outcome = Read(path);
    const std::string expected = ExpectedForLength(length, path);
    EXPECT_EQ(outcome.output, expected);
    if (expected.empty()) {
      EXPECT_EQ(outcome.result, 0);
      EXPECT_EQ(Differences(RecordBytes(outcome.record), ExpectedRecord()), "");
    } else {
      EXPECT_EQ(outcome.result, 1);
      EXPECT_EQ(Differences(RecordBytes(outcome.record), std::string(RECORD_SIZE, '\0')), "");
    }
  }
}

TEST_F(ReadMfcBinaryTest, EachFailureHasItsMessageAndLeavesTheRecordZero) {
  const std::string valid = Header().bytes + SpectrumBytes();
  const auto withLastPixel = [](std::int32_t index) {
    return Header().Put(kLastPixelIndexAt, Bytes(index)).bytes + SpectrumBytes();
  };
  const struct {
    const char* fault;
    std::string bytes;
    std::string output;  // "%s" stands for the path
  } cases[] = {{"empty file read as a short header", "", "[Tarvik] File %s is empty\n"},
               {"one byte taken as a header", "x", "[Tarvik] Can not read the header of file %s"},
               {"pixel count one too many accepted", withLastPixel(4),
                "[Tarvik] Problem with the size of the detector (5,4)"},
               {"pixel count one too few accepted", withLastPixel(2),
                "[Tarvik] Problem with the size of the detector (3,4)"},
               {"last index -1 accepted", withLastPixel(-1),
                "[Tarvik] Problem with the size of the detector (0,4)"},
               {"largest index does not wrap as a 32-bit sum", withLastPixel(INT_MAX),
                "[Tarvik] Problem with the size of the detector (-2147483648,4)"},
               {"pixel test made after the spectrum read", withLastPixel(4).substr(0, kHeaderBytes),
                "[Tarvik] Problem with the size of the detector (5,4)"},
               {"spectrum one byte short accepted", valid.substr(0, valid.size() - 1),
                "[Tarvik] Can not read the spectrum of file %s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string path = Write(c.bytes);
    std::string expected = c.output;
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, path);
    }
    const int descriptors = OpenDescriptorCount();
    const Outcome outcome = Read(path);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(Differences(RecordBytes(outcome.record), std::string(RECORD_SIZE, '\0')), "");
  }
}

TEST_F(ReadMfcBinaryTest, DetectorSizeMessageNamesAFullSizeDetector) {
  const std::string file = Header().Put(kLastPixelIndexAt, Bytes(std::int32_t{2048})).bytes;
  const Outcome outcome = Read(Write(file), 2048);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "[Tarvik] Problem with the size of the detector (2049,2048)");
}

TEST_F(ReadMfcBinaryTest, MessageWithoutLineEndIsContinuedByTheNextOutput) {
  const std::string shortFile = Write("short", "short.bin");
  const std::string missing = dir / "missing.bin";
  std::string output = CaptureStdout([&] {
    SpectrumRecord record{};
    std::vector<float> spectrum(kPixels);
    EXPECT_EQ(ReadMfcBinary(ConverterConfig{}, shortFile, record, spectrum), 1);
    EXPECT_EQ(ReadMfcBinary(ConverterConfig{}, missing, record, spectrum), 1);
  });
  EXPECT_EQ(output, std::string(kHeaderMessage) + shortFile + "[Tarvik] Impossible to read file " +
                        missing + "\n");
}

// A FIFO is held open for reading and writing here, so a reader that opened it would find data
// and return rather than block; that its bytes are all still there shows it was never read.
TEST_F(ReadMfcBinaryTest, PathThatIsNoRegularFileIsNeverOpenedForReading) {
  const std::string fifo = dir / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fifoEnds = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifoEnds, 0);
  const std::string content = Header().bytes + SpectrumBytes() + std::string(100, 'z');
  ASSERT_EQ(::write(fifoEnds, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));

  const std::string paths[] = {dir / "missing.bin", dir.path(), fifo, "/dev/null"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const Outcome outcome = Read(path);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, "[Tarvik] Impossible to read file " + path + "\n");
    EXPECT_EQ(Differences(RecordBytes(outcome.record), std::string(RECORD_SIZE, '\0')), "");
  }

  std::string left(content.size() + 1, '\0');
  EXPECT_EQ(::read(fifoEnds, left.data(), left.size()), static_cast<ssize_t>(content.size()));
  ::close(fifoEnds);
}

// Standard error says why a file was refused; standard output keeps the reader's message alone.
TEST_F(ReadMfcBinaryTest, RefusalIsExplainedOnStandardError) {
  const std::string fifo = dir / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string valid = Header().bytes + SpectrumBytes();
  const auto withLastPixel = [](std::int32_t index) {
    return Header().Put(kLastPixelIndexAt, Bytes(index)).bytes + SpectrumBytes();
  };
  const struct {
    const char* fault;
    std::string path;  // empty: a file of `bytes` is written
    std::string bytes;
    std::string reason;  // "%s" stands for the path
  } cases[] = {
      {"missing file without its reason", dir / "missing.bin", "",
       "Brisel_Converter: %s: No such file or directory\n"},
      {"directory taken for a system failure", dir.path(), "",
       "Brisel_Converter: %s: not a regular file\n"},
      {"FIFO taken for a system failure", fifo, "", "Brisel_Converter: %s: not a regular file\n"},
      {"device taken for a system failure", "/dev/null", "",
       "Brisel_Converter: %s: not a regular file\n"},
      {"short header without its length", "", "x",
       "Brisel_Converter: %s: the file holds 1 byte, 600 needed\n"},
      {"short spectrum without its length", "", valid.substr(0, valid.size() - 1),
       "Brisel_Converter: %s: the file holds 615 bytes, 616 needed\n"},
      {"a wrong pixel count is no read failure", "", withLastPixel(4), ""},
      {"a whole file explained", "", valid, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string path = c.path.empty() ? Write(c.bytes) : c.path;
    std::string expected = c.reason;
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, path);
    }
    Outcome outcome;
    const std::string reason = CaptureStderr([&] { outcome = Read(path); });
    EXPECT_EQ(reason, expected);
    if (!c.path.empty()) {
      EXPECT_EQ(outcome.output, "[Tarvik] Impossible to read file " + path + "\n");
    }
  }
}

// A read that ends before the length the file had when it was opened (another program cut it
// meanwhile) is told as that, not as a file that holds fewer bytes than it does.
TEST_F(ReadMfcBinaryTest, FileCutWhileReadIsToldSo) {
  const std::string path = Write(Header().bytes + SpectrumBytes());
  brisel::ArmFaults(brisel::FailingCall(brisel::FaultCall::kRead, 1, 0));  // the read finds an end
  Outcome outcome;
  const std::string reason = CaptureStderr([&] { outcome = Read(path); });
  brisel::DisarmFaults();
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "[Tarvik] Can not read the header of file " + path);
  EXPECT_EQ(reason, "Brisel_Converter: " + path +
                        ": the read ended after 0 bytes of the 616 the file held when it was "
                        "opened (it was cut meanwhile), 600 needed\n");
}

TEST_F(ReadMfcBinaryTest, UnreadableFileGivesTheSystemsReasonAfterTheMessage) {
  const std::string path = Write(Header().bytes + SpectrumBytes());
  testsupport::OpenToAll(dir.path());
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const auto child = testsupport::RunUnprivileged(
      [&] {
        SpectrumRecord record{};
        std::vector<float> spectrum(kPixels);
        return ReadMfcBinary(ConverterConfig{}, path, record, spectrum);
      },
      [] { ::dup2(1, 2); });
  EXPECT_EQ(child.exitStatus, 1);
  EXPECT_EQ(child.output, "[Tarvik] Impossible to read file " + path +
                              "\nBrisel_Converter: " + path + ": Permission denied\n");
}

}  // namespace
