// make_mfc, the generator of example and benchmark trees: its default output stays what the
// examples were made from, and its station days look like a scanning instrument's, read back
// with the converter's own readers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "record/record.h"
#include "support/test_support.h"
#include "zen/zen.h"

namespace {

using testsupport::TempDir;

// One finished run of a command-line tool. Both strings are empty when the child could not be
// forked or waited for.
struct ToolRun {
  int status;       // exit status, -1 when it did not exit
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `arguments`, its two streams into files of `dir`.
ToolRun RunProgram(const TempDir& dir, const char* program,
                   const std::vector<std::string>& arguments) {
  const std::string out = dir / "run.out";
  const std::string err = dir / "run.err";
  const pid_t child = fork();
  // The child leaves through _exit when it does not become the program, so it neither flushes
  // output the test process had buffered before the fork nor runs its exit handlers.
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // No test here expects status 126, so a child that cannot redirect its streams shows up as a
    // failed run.
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
      _exit(126);
    }
    _exit(testsupport::ExecProgram(program, arguments));
  }
  int status = 0;
  // The failed fork is tested first: waitpid(-1) would wait for whatever other child there is.
  if (child < 0 || waitpid(child, &status, 0) != child) {
    return ToolRun{-1, "", ""};
  }
  // Read only after waitpid, when the child has finished writing. A child ended by a signal has no
  // exit status and gives -1, but what it had written is still returned.
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(out),
              testsupport::ReadFile(err)};
  // With these two files gone, `dir` holds only what the test and the tool made. Their names are
  // fixed, so two runs in one `dir` must follow one another.
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

ToolRun MakeMfc(const TempDir& dir, const std::vector<std::string>& arguments) {
  return RunProgram(dir, BRISEL_MAKE_MFC, arguments);
}

// The names in directory `path`, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  // A directory that cannot be opened gives the same empty list as an empty one, so callers have
  // to check the names or the count they expect.
  if (dir == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  // readdir promises no order. Sorting makes two listings comparable and lets ReadDay go through
  // the files by name.
  std::sort(names.begin(), names.end());
  return names;
}

// One measurement file read back by the converter's reader.
struct Measurement {
  std::string name;
  SpectrumRecord record;
  std::vector<float> spectrum;
  double middle;  // JulianSeconds of the middle of the measurement
  // The sum is kept in double so that adding thousands of floats loses little. An empty spectrum
  // would divide 0 by 0; ReadDay gives it one value per pixel beforehand.
  double Mean() const {
    double sum = 0;
    for (const float v : spectrum) {
      sum += v;
    }
    return sum / static_cast<double>(spectrum.size());
  }
};

// ReadDay uses the same `pixels` here and for the length of the spectrum, so it has to suit the
// files being read. `std` selects the text format instead of the binary one.
ConverterConfig Config(int pixels, bool std) {
  ConverterConfig config;
  config.detectorSize = pixels;
  config.stdFormat = std ? 1 : 0;
  std::strcpy(config.spectrumText, "spectrum");
  std::strcpy(config.offsetText, "offset");
  std::strcpy(config.darkText, "dark");
  std::strcpy(config.lampText, "lamp");
  return config;
}

// Every file of the day directory `day`, in the order of their names (the order written).
std::vector<Measurement> ReadDay(const std::string& day, int pixels, bool std = false) {
  const ConverterConfig config = Config(pixels, std);
  std::vector<Measurement> measurements;
  for (const std::string& name : Names(day)) {
    Measurement m{name, {}, std::vector<float>(static_cast<std::size_t>(pixels)), 0};
    const std::string path = day + "/" + name;
    const int failed = std ? ReadMfcStd(config, path, m.record, m.spectrum)
                           : ReadMfcBinary(config, path, m.record, m.spectrum);
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns one. A file that fails to read still joins the list, which keeps the indices in
    // step with the names.
    EXPECT_EQ(failed, 0) << path;
    // Both times are put on the record's single date, so a measurement across midnight first seems
    // to end before it starts. From 23:59:00 to 00:01:00 gives 86340 and 60 seconds into the day;
    // a day added to the end makes it 86460, and the middle 86400, which is midnight.
    double start = ZEN_SecondsFromDate(m.record.date, m.record.startTime, 0);
    double end = ZEN_SecondsFromDate(m.record.date, m.record.endTime, 0);
    end += end < start ? ZEN_SECONDS_PER_DAY : 0;  // ends after UTC midnight
    m.middle = (start + end) / 2;
    measurements.push_back(std::move(m));
  }
  return measurements;
}

// The solar zenith angle at the middle of `m`, its record's longitude counted east.
double SolarZenith(const Measurement& m) {
  // The solar routine is given the longitude counted west, so a record at 120 east is passed as
  // -120. Without the change of sign the Sun would be computed for the other side of the Earth.
  const double west = -static_cast<double>(m.record.longitude);
  const double latitude = m.record.latitude;
  return ZEN_SolarPosition(ZEN_DayNumberFromSeconds(m.middle), west, latitude, nullptr);
}

// Zenith views count as sky as well as the slanted spectra. What remains false in these tests are
// the darks and offsets.
bool LooksAtSky(const Measurement& m) {
  return m.record.measurementType == MEAS_SPECTRUM || m.record.measurementType == MEAS_ZENITH;
}

TEST(MakeMfc, WithoutStationOptionsTheExampleTreeByteForByte) {
  TempDir dir;
  const ToolRun run = MakeMfc(
      dir, {dir / "t", "--days", "2", "--per-day", "4", "--pixels", "16", "--start", "2017-05-05"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string examples = std::string(BRISEL_EXAMPLES) + "/binary";
  // Comparing the whole lists finds surplus names as well as missing ones, here for the days and
  // below for the files of each day.
  ASSERT_EQ(Names(dir / "t"), Names(examples));
  std::size_t files = 0;
  for (const std::string& day : Names(examples)) {
    ASSERT_EQ(Names(dir / "t/" + day), Names(examples + "/" + day));
    for (const std::string& name : Names(examples + "/" + day)) {
      SCOPED_TRACE(day + "/" + name);
      EXPECT_EQ(testsupport::ReadFile(dir / "t/" + day + "/" + name),
                testsupport::ReadFile(examples + "/" + day + "/" + name));
      ++files;
    }
  }
  // Two days of four files. The count also shows that the loops compared something, since two
  // empty listings would be equal too.
  EXPECT_EQ(files, 8u);
}

TEST(MakeMfc, MakesTheMissingDirectoriesAboveItsOutput) {
  TempDir dir;
  testsupport::WriteFile(dir / "plain", "not a directory");
  const struct {
    const char* fault;
    std::vector<std::string> extra;  // a station day or the plain one
    std::string output;
    int status;
  } cases[] = {
      {"plain day, three missing levels", {}, dir / "a/b/c", 0},
      {"station day, two missing levels", {"--station", "45.25,10.5"}, dir / "s/t", 0},
      {"a slash at the end", {}, dir / "e/f/", 0},
      {"a plain file where a level should be", {}, dir / "plain/x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // No --start is given, so the day directory expected below, 20170505, is the tool's default
    // first day. Six files are enough for a station day as well as a plain one.
    std::vector<std::string> arguments = {c.output, "--days", "1", "--per-day", "6"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = MakeMfc(dir, arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(Names(c.output), std::vector<std::string>{"20170505"});
      EXPECT_EQ(Names(c.output + "/20170505").size(), 6u);
    } else {
      // The message has to name the level that could not be made, `plain`, and not the full output
      // path `plain/x` that was asked for.
      EXPECT_NE(run.err.find("make_mfc: cannot make the directory " + (dir / "plain") + ":"),
                std::string::npos)
          << run.err;
    }
  }
}

// Help goes to standard output with status 0 and a usage error to standard error with status 2,
// each leaving the other stream empty. Status 1 is left to failures while running, such as a
// directory that cannot be made.
TEST(MakeMfc, HelpOnStandardOutputWithStatusZeroAndUsageErrorsWithTwo) {
  TempDir dir;
  const struct {
    const char* fault;
    std::vector<std::string> arguments;
    int status;
    const char* onOut;  // expected on standard output (empty: nothing)
    const char* onErr;
  } cases[] = {
      {"--help is not an error", {"--help"}, 0, "usage: make_mfc OUTDIR", ""},
      {"-h is --help", {"-h"}, 0, "  --station LAT,LON", ""},
      {"an unknown option", {"out", "--bogus"}, 2, "", "usage: make_mfc OUTDIR"},
      {"a latitude beyond the pole",
       {"out", "--site", "95,0"},
       2,
       "",
       "make_mfc: --site takes LAT,LON in degrees north and east\n"},
      {"one number for a site",
       {"out", "--station", "45"},
       2,
       "",
       "make_mfc: --station takes LAT,LON"},
      {"a longitude beyond 180", {"out", "--station", "45,181"}, 2, "", "--station takes"},
      {"an elevation that is not a number",
       {"out", "--scan", "2,x"},
       2,
       "",
       "make_mfc: --scan takes elevations from -90 to 180 degrees, E1,E2,...\n"},
      {"an elevation beyond the sky", {"out", "--scan", "2,4,1e300"}, 2, "", "--scan takes"},
      {"an empty scan", {"out", "--scan", ""}, 2, "", "--scan takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ToolRun run = MakeMfc(dir, c.arguments);
    EXPECT_EQ(run.status, c.status);
    // An empty expectation needs its own branch: searching for an empty string succeeds in any
    // text, so it would not notice unwanted output.
    if (c.onOut[0] == '\0') {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_NE(run.out.find(c.onOut), std::string::npos) << run.out;
    }
    if (c.onErr[0] == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.onErr), std::string::npos) << run.err;
    }
    EXPECT_FALSE(testsupport::Exists(dir / "out")) << "a refused run writes nothing";
  }
}

// Takes the dark level off the mean of each sky measurement and divides by the cosine of the solar
// zenith angle; at one viewing elevation the quotient must stay the same all day. A signal of 500
// at 60 degrees (cosine 0.5) and one of 866 at 30 degrees (cosine 0.866) both give 1000.
TEST(MakeMfcStation, TheLevelFollowsTheCosineOfTheSolarZenithAngle) {
  // A station at 120 E: its local solar day begins at 16:00 UTC of the date before.
  TempDir dir;
  const ToolRun run =
      MakeMfc(dir, {dir / "t", "--days", "1", "--per-day", "40", "--pixels", "32", "--start",
                    "2017-06-21", "--site", "30,120", "--sun", "--scan", "10,90"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Measurement> day = ReadDay(dir / "t/20170621", 32);
  ASSERT_EQ(day.size(), 40u);
  double dark = 0;
  for (const Measurement& m : day) {
    EXPECT_EQ(m.record.latitude, 30);
    EXPECT_EQ(m.record.longitude, 120);
    // Shifted by the longitude, as the converter files it, every measurement is on the day
    // of its directory.
    const double local = m.middle + 120 * 240.0;
    // One degree of longitude is 240 seconds of solar time, so 120 degrees east add 28800 seconds,
    // or 8 hours: 16:00 UTC on 20 June becomes midnight on 21 June.
    EXPECT_EQ(ZEN_YearFromSeconds(local), 2017);
    // 21 June 2017 is day 172 counted from 1: 151 days from January to May, plus 21.
    EXPECT_EQ(ZEN_DayOfYearFromSeconds(local), 172) << m.name;
    // Keeps the mean of the last dark in name order. It stays 0 when the day has none, which the
    // assertion after the loop refuses before the value is used.
    dark = m.record.measurementType == MEAS_DARK ? m.Mean() : dark;
  }
  ASSERT_GT(dark, 0);
  std::map<float, std::vector<double>> perCosine;  // signal over cos(SZA), by elevation
  double dimmest = 1e30;
  double brightest = 0;
  for (const Measurement& m : day) {
    const double zenith = SolarZenith(m);
    if (!LooksAtSky(m)) {
      // 85 degrees parts the two kinds of measurement. It also keeps the cosine used as a divisor
      // below well away from zero.
      EXPECT_GT(zenith, 85) << m.name << ": darks and offsets before sunrise and after sunset";
      continue;
    }
    EXPECT_LT(zenith, 85) << m.name << ": scans while the Sun is up";
    perCosine[m.record.elevation].push_back((m.Mean() - dark) / std::cos(zenith * ZEN_DegToRad));
    dimmest = std::min(dimmest, m.Mean());
    brightest = std::max(brightest, m.Mean());
  }
  // One entry for each elevation of the scan, 10 and 90. They are kept apart because the level may
  // differ between viewing directions.
  ASSERT_EQ(perCosine.size(), 2u);
  for (const auto& [elevation, ratios] : perCosine) {
    SCOPED_TRACE(elevation);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    EXPECT_LT(*high / *low, 1.01) << "the same signal for the Sun overhead all day";
  }
  // Were the scans all near noon, the cosine would hardly change and the steady quotient above
  // would say little.
  EXPECT_GT(brightest / dimmest, 3) << "the level changes through the day";
}

TEST(MakeMfcStation, DarksAndOffsetsAtTheirOwnLowLevelsOpenAndCloseTheDay) {
  TempDir dir;
  const ToolRun run = MakeMfc(dir, {dir / "t", "--days", "2", "--per-day", "12", "--pixels", "64",
                                    "--station", "-34.5,-58.5"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"20170505", "20170506"}) {
    SCOPED_TRACE(name);
    const std::vector<Measurement> day = ReadDay(dir / "t/" + name, 64);
    ASSERT_EQ(day.size(), 12u);
    // Types of the first two and last two of the 12 files. The day closes in the reverse order of
    // its opening, so the offsets are outermost.
    const std::int32_t expected[] = {MEAS_OFFSET, MEAS_DARK, MEAS_DARK, MEAS_OFFSET};
    const std::int32_t found[] = {day[0].record.measurementType, day[1].record.measurementType,
                                  day[10].record.measurementType, day[11].record.measurementType};
    EXPECT_TRUE(std::equal(std::begin(found), std::end(found), std::begin(expected)));
    for (std::size_t i = 1; i < day.size(); ++i) {
      EXPECT_GT(day[i].middle, day[i - 1].middle) << "the files follow each other in time";
    }
    for (std::size_t p = 0; p < 64; ++p) {
      // Each extreme starts at a value that the first real sample replaces. Comparing the highest
      // of one kind with the lowest of the next puts every sample of the first below every sample
      // of the second at this pixel, which day means could not show.
      float offsets = -1e30f, darksLow = 1e30f, darksHigh = -1e30f, skies = 1e30f;
      for (const Measurement& m : day) {
        const float v = m.spectrum[p];
        switch (m.record.measurementType) {
          case MEAS_OFFSET:
            offsets = std::max(offsets, v);
            break;
          case MEAS_DARK:
            darksLow = std::min(darksLow, v);
            darksHigh = std::max(darksHigh, v);
            break;
          default:
            skies = std::min(skies, v);
        }
      }
      EXPECT_LT(offsets, darksLow) << "pixel " << p << ": the offset below the dark";
      EXPECT_LT(darksHigh, skies) << "pixel " << p << ": the dark below every spectrum";
      // Fails too when no offset was found, as the maximum would still be -1e30.
      EXPECT_GT(offsets, 0);
    }
    for (const Measurement& m : day) {
      if (!LooksAtSky(m)) {
        const auto [low, high] = std::minmax_element(m.spectrum.begin(), m.spectrum.end());
        // The spread is taken across the pixels of one file, so a spectral shape or absorption
        // lines in a dark or offset would widen it.
        EXPECT_LT(*high - *low, 60) << m.name << ": no sunlight, no lines";
      }
    }
  }
}

// Makes the same day twice, with and without --lines, and divides the spectra pixel by pixel. What
// else shapes the spectrum cancels out, leaving the share of light the lines let through.
TEST(MakeMfcStation, AbsorptionLinesAtTheSamePixelsInEverySpectrum) {
  TempDir dir;
  const std::vector<std::string> common = {"--days", "1",     "--per-day", "9",      "--pixels",
                                           "2048",   "--sun", "--scan",    "3,30,90"};
  std::vector<std::string> with = common;
  // Put in front because the output directory comes first on the command line.
  with.insert(with.begin(), {dir / "lines", "--lines"});
  std::vector<std::string> without = common;
  without.insert(without.begin(), dir / "plain");
  ASSERT_EQ(MakeMfc(dir, with).status, 0);
  ASSERT_EQ(MakeMfc(dir, without).status, 0);
  const std::vector<Measurement> lines = ReadDay(dir / "lines/20170505", 2048);
  const std::vector<Measurement> plain = ReadDay(dir / "plain/20170505", 2048);
  ASSERT_EQ(lines.size(), 9u);
  ASSERT_EQ(plain.size(), 9u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].name);
    if (!LooksAtSky(lines[i])) {
      // Exact equality can be asked for because the two runs differ only in --lines and the output
      // directory; the option must not disturb any other value.
      EXPECT_EQ(lines[i].spectrum, plain[i].spectrum) << "lines are in the sunlight only";
      continue;
    }
    // Where the lines take light away: the spectrum with lines over the one without.
    std::size_t deepest = 0;
    std::size_t dimmed = 0;
    std::vector<double> ratio(2048);
    for (std::size_t p = 0; p < 2048; ++p) {
      ratio[p] = lines[i].spectrum[p] / plain[i].spectrum[p];
      // The strict comparison keeps the first of equally deep pixels. A ratio of 0.4 means that
      // the lines took 60 percent of the light there.
      deepest = ratio[p] < ratio[deepest] ? p : deepest;
      dimmed += ratio[p] < 0.9;
    }
    EXPECT_GE(deepest, 360u);
    EXPECT_LE(deepest, 381u) << "the deepest line at the same place, in the blue";
    EXPECT_LT(ratio[deepest], 0.45);
    // In whole numbers the bounds are 102 and 1024, so between 103 and 1023 pixels must have lost
    // more than a tenth of their light.
    EXPECT_GT(dimmed, 2048u / 20) << "many lines";
    EXPECT_LT(dimmed, 2048u / 2) << "between them the continuum";
    EXPECT_GT(*std::max_element(ratio.begin(), ratio.end()), 0.97);
  }
}

TEST(MakeMfcStation, TheViewingElevationStepsThroughTheScan) {
  TempDir dir;
  const struct {
    const char* fault;
    // Kept as text because it serves both as the option's value and as the name of the output
    // tree, so each case needs a different one.
    const char* perDay;
    std::vector<float> elevations;  // of the files in order; -1 a dark or an offset
  } cases[] = {
      {"offset and dark around a repeated scan", "11", {-1, -1, 3, 10, 90, 3, 10, 90, 3, -1, -1}},
      {"a short day has no darks", "3", {3, 10, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string tree = dir / c.perDay;
    ASSERT_EQ(
        MakeMfc(dir, {tree, "--days", "1", "--per-day", c.perDay, "--scan", "3,10,90"}).status, 0);
    // No --pixels is passed, so reading with 16 relies on the tool's default pixel count.
    const std::vector<Measurement> day = ReadDay(tree + "/20170505", 16);
    ASSERT_EQ(day.size(), c.elevations.size());
    for (std::size_t i = 0; i < day.size(); ++i) {
      const SpectrumRecord& r = day[i].record;
      // Eleven files leave seven for the sky after two at each end, so the scan of three goes
      // round twice and breaks off after its first step.
      if (c.elevations[i] < 0) {
        EXPECT_FALSE(LooksAtSky(day[i])) << i;
        continue;
      }
      EXPECT_EQ(r.elevation, c.elevations[i]) << i;
      // Of the elevations used here only 90 lies above 80, so 3 and 10 must be plain spectra.
      EXPECT_EQ(r.measurementType, c.elevations[i] > 80 ? MEAS_ZENITH : MEAS_SPECTRUM) << i;
      EXPECT_EQ(r.azimuth, 180) << i;
    }
  }
}

TEST(MakeMfcStation, StdFilesHoldTheSameDayAsBinaryOnes) {
  TempDir dir;
  const std::vector<std::string> day = {"--days",   "1",  "--per-day", "9",
                                        "--pixels", "64", "--station", "45.25,10.5"};
  std::vector<std::string> binary = day;
  binary.insert(binary.begin(), dir / "bin");
  // This vector named `std` does not hide the library: before `::` the language looks only for
  // namespaces and types, so `std::vector` below keeps its meaning.
  std::vector<std::string> std = day;
  std.insert(std.begin(), {dir / "std", "--std"});
  ASSERT_EQ(MakeMfc(dir, binary).status, 0);
  ASSERT_EQ(MakeMfc(dir, std).status, 0);
  const std::vector<Measurement> fromBinary = ReadDay(dir / "bin/20170505", 64);
  const std::vector<Measurement> fromStd = ReadDay(dir / "std/20170505", 64, true);
  ASSERT_EQ(fromBinary.size(), 9u);
  ASSERT_EQ(fromStd.size(), 9u);
  for (std::size_t i = 0; i < fromBinary.size(); ++i) {
    SCOPED_TRACE(fromStd[i].name);
    const SpectrumRecord& b = fromBinary[i].record;
    const SpectrumRecord& s = fromStd[i].record;
    EXPECT_EQ(s.measurementType, b.measurementType);
    EXPECT_EQ(s.elevation, b.elevation);
    EXPECT_EQ(std::memcmp(&s.date, &b.date, sizeof s.date), 0);
    EXPECT_EQ(std::memcmp(&s.startTime, &b.startTime, sizeof s.startTime), 0);
    EXPECT_EQ(std::memcmp(&s.endTime, &b.endTime, sizeof s.endTime), 0);
    EXPECT_FLOAT_EQ(s.latitude, b.latitude);
    EXPECT_FLOAT_EQ(s.longitude, b.longitude);
    // Exact, unlike the coordinates above: the numbers in the text file must carry enough digits
    // to give back the very same floats.
    EXPECT_EQ(fromStd[i].spectrum, fromBinary[i].spectrum);
  }

  // The STD example generator writes a station day through make_mfc: the same files.
  std::vector<std::string> script = {
      BRISEL_STD_EXAMPLES, "--station", "45.25,10.5", "--make-mfc", BRISEL_MAKE_MFC, "--days", "1",
      "--per-day",         "9",         "--pixels",   "64",         dir / "py"};
  const ToolRun run = RunProgram(dir, BRISEL_PYTHON, script);
  ASSERT_EQ(run.status, 0) << run.err;
  // The names are compared first, so that the loop over one directory cannot overlook a surplus
  // file in the other.
  ASSERT_EQ(Names(dir / "py/20170505"), Names(dir / "std/20170505"));
  for (const std::string& name : Names(dir / "std/20170505")) {
    EXPECT_EQ(testsupport::ReadFile(dir / "py/20170505/" + name),
              testsupport::ReadFile(dir / "std/20170505/" + name))
        << name;
  }
}

}  // namespace
