/*
 * Checks the reading of the station metadata and of the wavelength axis that go into an export.
 * Each test calls LoadMetadata or LoadWavelengths with stderr captured, most on files written to a
 * temporary directory, and compares the result, the messages and the values. A bad metadata line
 * costs that line alone, with a warning and result 0, while a file that cannot be read gives 2.
 * Wavelengths know no partial success: the argument yields one value for each pixel, from a file
 * or a polynomial, or is refused with 2.
 */
#include "inspect/export/export_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace brisel {
namespace {

using testsupport::CaptureStderr;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(ExportMetadata, KeysBecomeTextsAndStationNumbersAndTheRestIsWarnedAbout) {
  TempDir dir;
  const std::string path = dir / "station.txt";
  WriteFile(path,
            "# The roof station\n"
            "; an older comment style\n"
            "\n"
            "  Title = Roof spectra, 2017  \r\n"
            "summary=Zenith-sky spectra\n"
            "INSTITUTION=Tarvik\n"
            "station_name = Roof lab\n"
            "latitude=47.25\n"
            "longitude = -8.5\n"
            "altitude=512.5\n"
            "comment=first\n"
            "comment=second\n"
            "colour=blue\n"
            "no equals sign here\n"
            "=value without key\n"
            "keywords=\n"
            "latitude=north\n"
            "longitude=400\n"
            "altitude=12 m\n"
            "creator_name=Ann \xe9t\xe9\n");
  StationMetadata metadata;
  int result = -1;
  const std::string told = CaptureStderr([&] { result = LoadMetadata(path, metadata); });
  EXPECT_EQ(result, 0);
  const std::string at = "Brisel_Inspect: " + path + ":";
  EXPECT_EQ(told, at + "12: \"comment\" given again: the earlier value is replaced\n" + at +
                      "13: unknown key \"colour\" ignored\n" + at +
                      "14: line without \"=\" ignored\n" + at +
                      "15: line ignored: no key before \"=\"\n" + at +
                      "16: \"keywords\" has an empty value; ignored\n" + at +
                      "17: \"latitude\" value \"north\" is not a number of degrees north from -90 "
                      "to 90; ignored\n" +
                      at +
                      "18: \"longitude\" value \"400\" is not a number of degrees east from -180 "
                      "to 360; ignored\n" +
                      at +
                      "19: \"altitude\" value \"12 m\" is not a number of metres above mean sea "
                      "level; ignored\n");
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"title", "Roof spectra, 2017"},
      {"summary", "Zenith-sky spectra"},
      {"institution", "Tarvik"},
      {"creator_name", "Ann \xc3\xa9t\xc3\xa9"},
      {"comment", "second"}};
  EXPECT_EQ(metadata.texts, texts) << "in the order of the keys, UTF-8";
  EXPECT_EQ(metadata.stationName, "Roof lab");
  // The later latitude, longitude and altitude lines were refused, and a refused line leaves the
  // earlier value in place.
  EXPECT_EQ(metadata.latitude, 47.25);
  EXPECT_EQ(metadata.longitude, -8.5);
  EXPECT_EQ(metadata.altitude, 512.5);
  ASSERT_NE(metadata.Text("title"), nullptr);
  EXPECT_EQ(metadata.Text("keywords"), nullptr);
}

TEST(ExportMetadata, AValueHoldingANulIsRefusedWithItsLine) {
  TempDir dir;
  const std::string path = dir / "station.txt";
  using namespace std::string_literals;
  // The s suffix at the end is needed: it makes a std::string of the literal's full length, while
  // a plain character pointer would end at the first NUL and the lines after it would not reach
  // the file.
  WriteFile(path,
            "institution=Tarvik\n"
            "institution=Tar\0vik\n"
            "title=\0\n"
            "station_name=Roof\0 lab\n"
            "latitude=47.25\0\n"
            "summary=Zenith-sky spectra\n"s);
  StationMetadata metadata;
  int result = -1;
  const std::string told = CaptureStderr([&] { result = LoadMetadata(path, metadata); });
  EXPECT_EQ(result, 0);
  const std::string at = "Brisel_Inspect: " + path + ":";
  EXPECT_EQ(told, at + "2: \"institution\" value holds a NUL byte; ignored\n" + at +
                      "3: \"title\" value holds a NUL byte; ignored\n" + at +
                      "4: \"station_name\" value holds a NUL byte; ignored\n" + at +
                      "5: \"latitude\" value holds a NUL byte; ignored\n");
  const std::vector<std::pair<std::string, std::string>> texts = {{"summary", "Zenith-sky spectra"},
                                                                  {"institution", "Tarvik"}};
  EXPECT_EQ(metadata.texts, texts) << "the earlier value kept, none cut at its NUL";
  EXPECT_FALSE(metadata.stationName.has_value());
  EXPECT_FALSE(metadata.latitude.has_value());
}

// Both loaders get the same paths and must give the same reason. The wavelength message makes no
// remark about coefficients here, because a path with a "/" can only be a file.
TEST(ExportMetadata, AFileThatCannotBeReadStopsTheExportWithItsReason) {
  TempDir dir;
  // A plain open of a FIFO for reading waits for a writer. None comes here, so a loader that
  // opened it before looking at its type would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* fault;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", dir / "missing.txt", "No such file or directory"},
      {"a directory", dir.path(), "it is a directory"},
      {"a FIFO, never opened", dir / "fifo", "it is not a regular file"},
      {"a device", "/dev/null", "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    StationMetadata metadata;
    int result = -1;
    const std::string told = CaptureStderr([&] { result = LoadMetadata(c.path, metadata); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(told,
              "Brisel_Inspect: " + c.path + ": cannot read this metadata file: " + c.reason + "\n");
    WavelengthCalibration calibration;
    const std::string wavelengths =
        CaptureStderr([&] { result = LoadWavelengths(c.path, 3, calibration); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(wavelengths, "Brisel_Inspect: --wavelengths: " + c.path +
                               ": cannot read this file: " + c.reason + "\n");
  }
}

// The polynomial is evaluated at pixel indexes from 0. For 300,0.5,0.25 pixel 2 gives 300 + 0.5 *
// 2 + 0.25 * 4 = 302 and pixel 3 gives 300 + 1.5 + 2.25 = 303.75. A single coefficient is a
// polynomial too and gives each pixel the same value. These numbers are exact in binary, so they
// can be compared for equality.
TEST(ExportWavelengths, FromACalibrationFileOrAPolynomial) {
  TempDir dir;
  WriteFile(dir / "cal.txt",
            "; wavelength calibration, nm\n# pixel 0 first\n300.5\r\n 300.75 \n\n301\n");
  WavelengthCalibration calibration;
  ASSERT_EQ(LoadWavelengths(dir / "cal.txt", 3, calibration), 0);
  EXPECT_EQ(calibration.values, (std::vector<double>{300.5, 300.75, 301}));
  EXPECT_EQ(calibration.comment, "from the calibration file " + dir / "cal.txt");

  // The same calibration is filled again for another pixel count: the three earlier values must be
  // replaced, not added to.
  ASSERT_EQ(LoadWavelengths("300,0.5,0.25", 4, calibration), 0);
  EXPECT_EQ(calibration.values, (std::vector<double>{300, 300.75, 302, 303.75}));
  EXPECT_EQ(calibration.comment,
            "c0 + c1 p + c2 p^2 + ... of the pixel index p, with c0, c1, ... = 300,0.5,0.25");
  ASSERT_EQ(LoadWavelengths("412.5", 2, calibration), 0);
  EXPECT_EQ(calibration.values, (std::vector<double>{412.5, 412.5}));
}

TEST(ExportWavelengths, AnArgumentThatNamesAFileIsReadAsOne) {
  // Coefficients only when the text is coefficients and names nothing; a name with a "/", or
  // one of a file that exists, is a file, read or refused with the reason of its reading. The
  // files nobody may not read are tried by an unprivileged child, for root reads everything.
  TempDir dir;
  WriteFile(dir / "300,1", "300\n301\n302\n");
  WriteFile(dir / "closed.txt", "300\n301\n302\n");
  // Only the owner may read closed.txt, and likewise only the owner may search shut, so the
  // unprivileged child is refused at both.
  ASSERT_EQ(::chmod((dir / "closed.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "shut").c_str(), 0700), 0);
  WriteFile(dir / "shut/cal.txt", "300\n301\n302\n");
  WriteFile(dir / "shut/300,1", "300\n301\n302\n");
  const struct {
    const char* fault;
    std::string argument;
    std::string workIn;       // the working directory, or empty for the test's own
    bool unprivileged;        // read by nobody
    std::vector<double> got;  // the wavelengths, or none when refused
    std::string told;
  } cases[] = {
      {"coefficients", "290.5,0.11", dir.path(), false, {290.5, 290.61, 290.72}, ""},
      {"an existing file named like coefficients", "300,1", dir.path(), false, {300, 301, 302}, ""},
      {"a path named like coefficients, missing",
       dir / "290.5,0.11",
       "",
       false,
       {},
       dir / "290.5,0.11" + ": cannot read this file: No such file or directory"},
      {"a file nobody may read",
       dir / "closed.txt",
       "",
       true,
       {},
       dir / "closed.txt" + ": cannot read this file: Permission denied"},
      {"a file in a directory nobody may enter",
       dir / "shut/cal.txt",
       "",
       true,
       {},
       dir / "shut/cal.txt" + ": cannot read this file: Permission denied"},
      {"a name like coefficients in a working directory nobody may search",
       "300,1",
       dir / "shut",
       true,
       {},
       "300,1: cannot read this file: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Puts the result, the wavelengths and the messages into one string, parted by "|", so that
    // the child can hand them back as output text. std::to_string writes six decimals, which hides
    // the rounding in sums such as 290.5 + 0.11 * 2.
    const auto load = [&] {
      WavelengthCalibration calibration;
      int result = -1;
      const std::string told =
          CaptureStderr([&] { result = LoadWavelengths(c.argument, 3, calibration); });
      std::string values;
      for (const double value : calibration.values) {
        values += std::to_string(value) + " ";
      }
      return std::to_string(result) + "|" + values + "|" + told;
    };
    // Follows the shape that load builds: a refusal is "2||" and the message, a success is "0|",
    // the values and a closing "|".
    std::string expected = c.got.empty() ? "2||" : "0|";
    for (const double value : c.got) {
      expected += std::to_string(value) + " ";
    }
    expected += c.got.empty() ? "Brisel_Inspect: --wavelengths: " + c.told + "\n" : "|";
    if (c.unprivileged) {
      const testsupport::ChildResult child = testsupport::RunUnprivileged(
          [&] {
            const std::string got = load();
            std::fputs(got.c_str(), stdout);
            return 0;
          },
          [&] {
            // Entering shut takes the rights of its owner, so this step has to run before the
            // child gives them up. A failed chdir ends the child with 126, which the check of
            // exitStatus tells apart from a wrong result.
            if (!c.workIn.empty() && ::chdir(c.workIn.c_str()) != 0) {
              std::_Exit(126);
            }
          });
      ASSERT_EQ(child.exitStatus, 0) << "the unprivileged child did not run";
      EXPECT_EQ(child.output, expected);
      continue;
    }
    // The working directory belongs to the whole process, so it is put back before the comparison
    // and the next case starts from the same place.
    const std::filesystem::path before = std::filesystem::current_path();
    if (!c.workIn.empty()) {
      std::filesystem::current_path(c.workIn);
    }
    const std::string got = load();
    std::filesystem::current_path(before);
    EXPECT_EQ(got, expected);
  }
}

// Three wavelengths are asked for throughout, for pixels 0 to 2. In the last case pixel 1 gets
// 1e308, still a double, and pixel 2 gets 4e308, beyond the largest double of about 1.8e308, so
// the message names pixel 2. When an argument without a "/" is neither a file nor coefficients,
// the refusal speaks of both.
TEST(ExportWavelengths, WhatCannotBeAWavelengthAxis) {
  TempDir dir;
  WriteFile(dir / "short.txt", "300\n301\n");
  WriteFile(dir / "two.txt", "300\n301 0.5\n302\n");
  WriteFile(dir / "word.txt", "300\nnm\n302\n");
  const struct {
    const char* fault;
    std::string argument;
    std::string told;
  } cases[] = {
      {"one wavelength short", dir / "short.txt",
       dir / "short.txt" + " holds 2 wavelengths; the daily files have 3 pixels"},
      {"two numbers on a line", dir / "two.txt",
       dir / "two.txt" + ":2: not one wavelength in nm (a file holds one number a line)"},
      {"a word", dir / "word.txt",
       dir / "word.txt" + ":2: not one wavelength in nm (a file holds one number a line)"},
      {"neither file nor coefficients", "cal.txt",
       "cal.txt: cannot read this file: No such file or directory; nor is it polynomial "
       "coefficients \"c0,c1,...\""},
      {"an empty coefficient", "300,,1",
       "300,,1: cannot read this file: No such file or directory; nor is it polynomial "
       "coefficients \"c0,c1,...\""},
      {"a coefficient that is not finite", "300,inf",
       "300,inf: cannot read this file: No such file or directory; nor is it polynomial "
       "coefficients \"c0,c1,...\""},
      {"a polynomial beyond every double", "0,0,1e308",
       "0,0,1e308: the wavelength of pixel 2 is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WavelengthCalibration calibration;
    int result = -1;
    const std::string told =
        CaptureStderr([&] { result = LoadWavelengths(c.argument, 3, calibration); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(told, "Brisel_Inspect: --wavelengths: " + c.told + "\n");
  }
}

}  // namespace
}  // namespace brisel
