#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/system_reason.h"
#include "support/test_support.h"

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

}  // namespace
