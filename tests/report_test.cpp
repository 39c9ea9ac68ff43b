#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "platform/system_reason.h"
#include "support/test_support.h"

using brisel::FileReport;
using brisel::PrintOperatorNote;
using brisel::PrintReport;
using brisel::PrintSystemReason;
using brisel::ReportCapture;
using brisel::ReportPrintf;
using brisel::ReportPuts;

namespace {

using testsupport::CaptureStderr;
using testsupport::CaptureStdout;

TEST(FileReportCapture, KeepsBothStreamsInTheirOrderUntilPrinted) {
  FileReport report;
  std::string printedMeanwhile;
  printedMeanwhile = CaptureStdout([&] {
    const std::string errors = CaptureStderr([&] {
      const ReportCapture capture(report);
      ReportPrintf("[Tarvik] Impossible to read file %s\n", "in/x.bin");
      PrintSystemReason("in/x.bin", ENOENT);
      ReportPrintf("[Tarvik] Can not read the header of file %s", "in/y.bin");
      ReportPuts("[Tarvik] Allocation error");
    });
    EXPECT_EQ(errors, "");
  });
  EXPECT_EQ(printedMeanwhile, "");
  ASSERT_EQ(report.pieces.size(), 4u);
  EXPECT_EQ(report.pieces[0].stream, 1);
  EXPECT_EQ(report.pieces[0].text, "[Tarvik] Impossible to read file in/x.bin\n");
  EXPECT_EQ(report.pieces[1].stream, 2);
  EXPECT_EQ(report.pieces[1].text, "Brisel_Converter: in/x.bin: No such file or directory\n");
  EXPECT_EQ(report.pieces[2].text, "[Tarvik] Can not read the header of file in/y.bin");
  EXPECT_EQ(report.pieces[3].text, "[Tarvik] Allocation error\n");

  std::string errors;
  const std::string output =
      CaptureStdout([&] { errors = CaptureStderr([&] { PrintReport(report); }); });
  EXPECT_EQ(output,
            "[Tarvik] Impossible to read file in/x.bin\n"
            "[Tarvik] Can not read the header of file in/y.bin[Tarvik] Allocation error\n");
  EXPECT_EQ(errors, "Brisel_Converter: in/x.bin: No such file or directory\n");
}

TEST(FileReportCapture, WithoutCaptureEverythingGoesStraightOut) {
  std::string errors;
  const std::string output = CaptureStdout([&] {
    errors = CaptureStderr([&] {
      ReportPrintf("Process %s\n", "a");
      PrintOperatorNote("a: not a regular file");
    });
  });
  EXPECT_EQ(output, "Process a\n");
  EXPECT_EQ(errors, "Brisel_Converter: a: not a regular file\n");
}

TEST(FileReportCapture, InnermostCaptureReceivesAndTheOuterOneResumes) {
  FileReport outer;
  FileReport inner;
  {
    const ReportCapture first(outer);
    ReportPuts("one");
    {
      const ReportCapture second(inner);
      ReportPuts("two");
    }
    ReportPuts("three");
  }
  ASSERT_EQ(outer.pieces.size(), 2u);
  EXPECT_EQ(outer.pieces[1].text, "three\n");
  ASSERT_EQ(inner.pieces.size(), 1u);
  EXPECT_EQ(inner.pieces[0].text, "two\n");
}

// A name on standard error cannot end its line and forge another, nor send a terminal a command:
// its control characters (C0, DEL and C1) and the bytes of no valid UTF-8 character are
// escaped, everything else (a backslash, UTF-8) is written as it is.
TEST(OperatorNotes, ControlCharactersInNamesAreEscaped) {
  const struct {
    const char* fault;
    std::string name;
    std::string written;
  } cases[] = {
      {"a line end that forges a summary line", "x\nBrisel_Converter: 0 files read",
       "x\\nBrisel_Converter: 0 files read"},
      {"a carriage return that overwrites the line", "a\rb", "a\\rb"},
      {"a tab", "a\tb", "a\\tb"},
      {"an escape sequence for the terminal", "\x1b[2Jx", "\\x1b[2Jx"},
      {"a delete and the lowest byte", std::string("\x7f\x01", 2), "\\x7f\\x01"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"a backslash or UTF-8 escaped as well", "C:\\data\\M\xc3\xa9.BIN",
       "C:\\data\\M\xc3\xa9.BIN"},
      {"a character of three or four bytes escaped", "\xe2\x82\xac\xf0\x9f\x98\x80.std",
       "\xe2\x82\xac\xf0\x9f\x98\x80.std"},
      {"a C1 control in UTF-8 that a terminal takes for the start of a command",
       "a\xc2\x9b"
       "2Jb\xc2\x85",
       "a\\xc2\\x9b2Jb\\xc2\\x85"},
      {"the first character after the C1 controls escaped", "\xc2\xa0x", "\xc2\xa0x"},
      {"a line separator at which a log reader splits the line",
       "a\xe2\x80\xa8"
       "Brisel_Converter: 0 files read",
       "a\\xe2\\x80\\xa8Brisel_Converter: 0 files read"},
      {"a paragraph separator", "a\xe2\x80\xa9z", "a\\xe2\\x80\\xa9z"},
      {"the bidirectional embeddings and overrides, U+202A to U+202E",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x80\\xae"},
      {"the bidirectional isolates, U+2066 to U+2069, that hide a name's end",
       "M1\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.BIN",
       "M1\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9.BIN"},
      {"the characters beside them written as they are: U+2027, U+202F, U+2065, U+206A",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"a raw C1 byte of an 8-bit terminal",
       "a\x9b"
       "2J",
       "a\\x9b2J"},
      {"a Latin-1 name written as invalid UTF-8", "M\xe9.BIN", "M\\xe9.BIN"},
      {"a sequence cut short, at the end and before ASCII", "a\xe2\x82", "a\\xe2\\x82"},
      {"a cut sequence swallowing the line end after it", "\xe2\n", "\\xe2\\n"},
      {"an overlong slash or NUL", "\xc0\xaf\xc0\x80", "\\xc0\\xaf\\xc0\\x80"},
      {"a surrogate, and a code point beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
       "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(brisel::EscapeControlCharacters(c.name), c.written);
    const std::string errors = CaptureStderr([&] { PrintSystemReason(c.name, ENOENT); });
    EXPECT_EQ(errors, "Brisel_Converter: " + c.written + ": No such file or directory\n");
    FileReport report;
    {
      const ReportCapture capture(report);
      PrintOperatorNote(c.name + ": not a regular file");
    }
    ASSERT_EQ(report.pieces.size(), 1u);
    EXPECT_EQ(report.pieces[0].text, "Brisel_Converter: " + c.written + ": not a regular file\n");
  }
}

// A reader run on a worker thread prints nothing itself: its message and the reason behind it
// wait in the file's report, in the order a direct run prints them.
TEST(FileReportCapture, ReadersPrintIntoTheCapturedReport) {
  const testsupport::TempDir dir;
  ConverterConfig config;
  config.detectorSize = 4;
  std::vector<float> spectrum(4);
  SpectrumRecord record{};
  struct Case {
    const char* reader;
    int (*read)(const ConverterConfig&, const std::string&, SpectrumRecord&, std::span<float>);
    const char* message;
  } cases[] = {{"binary", ReadMfcBinary, "[Tarvik] Impossible to read file %s\n"},
               {"STD", ReadMfcStd, "[Tarvik] Can't open input file %s\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string path = dir / "missing";
    FileReport report;
    std::string errors;
    const std::string output = CaptureStdout([&] {
      errors = CaptureStderr([&] {
        const ReportCapture capture(report);
        EXPECT_EQ(c.read(config, path, record, spectrum), 1);
      });
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "");
    ASSERT_EQ(report.pieces.size(), 2u);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.message, path.c_str());
    EXPECT_EQ(report.pieces[0].stream, 1);
    EXPECT_EQ(report.pieces[0].text, expected);
    EXPECT_EQ(report.pieces[1].stream, 2);
    EXPECT_EQ(report.pieces[1].text, "Brisel_Converter: " + path + ": No such file or directory\n");
  }
}

}  // namespace
