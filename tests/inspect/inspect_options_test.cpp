/*
 * Feeds command lines to ParseInspectOptions and checks what comes of them: the status, the text
 * on stderr and the filled InspectOptions. Parse turns a list of words into the argc and argv that
 * the parser wants and catches what it prints. A refused line must give 2, one exact sentence
 * about the problem and the usage after it; an accepted one must give 0 and leave its values in
 * the options. The last test holds InspectHelpText to a list of options and a line width.
 */
#include "inspect/options/inspect_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace brisel {
namespace {

using testsupport::CaptureStderr;

// ParseInspectOptions of `arguments` (the program name added), and what it said.
int Parse(std::vector<std::string> arguments, InspectOptions& options, std::string& told) {
  // The name goes in before any pointer is taken: inserting at the front moves the strings, and
  // pointers to their characters could dangle.
  arguments.insert(arguments.begin(), "Brisel_Inspect");
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  // A real argv ends with a null pointer that argc does not count, so the size passed below is
  // that of `arguments`, not of `argv`.
  argv.push_back(nullptr);
  // Neither 0 nor 2, the statuses the tests look for, so a parser that never returned a value
  // cannot pass.
  int result = -1;
  told = CaptureStderr([&] {
    result = ParseInspectOptions(static_cast<int>(arguments.size()), argv.data(), options);
  });
  // The strings behind argv die here while the tests go on reading `options`, so what the parser
  // stores there has to outlast them.
  return result;
}

TEST(InspectOptions, UsageErrorsSayWhatWasTakenForWhat) {
  // `problem` is the whole first line after the program name. The row with the empty range shows
  // that times are reported as understood, not as typed: 2017-05-06 comes back as
  // 2017-05-06T00:00:00, a bare date standing for its midnight.
  const struct {
    const char* fault;
    std::vector<std::string> arguments;
    const char* problem;
  } cases[] = {
      {"a daily file taken for the export",
       {"--netcdf", "a.spe", "b.spe"},
       "--netcdf takes the file it writes first, a name ending in .nc: 'a.spe' was taken for "
       "that file and 'b.spe' for the first daily file"},
      {"a directory taken for the export",
       {"--netcdf", "tree"},
       "--netcdf takes the file it writes first, a name ending in .nc: 'tree' was taken for "
       "that file"},
      {"a name that only begins like one",
       {"--netcdf", "x.ncx", "d"},
       "--netcdf takes the file it writes first, a name ending in .nc: 'x.ncx' was taken for "
       "that file and 'd' for the first daily file"},
      {"metadata without the export",
       {"--metadata", "m.txt", "d"},
       "--metadata goes with --netcdf and --quicklook only"},
      {"wavelengths with the listing",
       {"--wavelengths", "300,1", "d"},
       "--wavelengths goes with --netcdf only"},
      {"a selection for a repair",
       {"--repair", "--type", "dark", "f"},
       "--type goes with the listing, --csv, --json, --overview, --netcdf, --duplicates, "
       "--quality and --quicklook only"},
      {"an offset for a plot",
       {"--plot", "0", "--utc-offset", "+01:00", "f", "-o", "p.svg"},
       "--utc-offset goes with the listing, --csv, --json, --overview, --netcdf, "
       "--duplicates, --quality and --quicklook only"},
      {"an unknown type",
       {"--type", "darks", "d"},
       "--type takes spectrum, zenith, dark, lamp or offset, not 'darks'"},
      {"a time that is no ISO date-time",
       {"--from", "5.5.2017", "d"},
       "--from takes an ISO 8601 date-time in UTC (2017-05-05, 2017-05-05T06:30 or "
       "2017-05-05T06:30:00), not '5.5.2017'"},
      {"an empty range",
       {"--from", "2017-05-06", "--to", "2017-05-05T23:00", "d"},
       "--from 2017-05-06T00:00:00 is not before --to 2017-05-05T23:00:00: no entry could be "
       "selected"},
      {"an offset without its sign",
       {"--utc-offset", "01:00", "d"},
       "--utc-offset takes +HH:MM or -HH:MM (how far the station clock runs ahead of UTC), not "
       "'01:00'"},
      {"-o for the export",
       {"--netcdf", "x.nc", "-o", "y.nc", "d"},
       "-o goes with --plot and --overview only"},
      {"an empty metadata name, which would read as none given",
       {"--netcdf", "x.nc", "--metadata=", "d"},
       "--metadata takes a file, not an empty name"},
      {"empty wavelengths, which would read as none given",
       {"--netcdf", "x.nc", "--wavelengths", "", "d"},
       "--wavelengths takes a file or coefficients C0,C1,..., not an empty value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Made anew for each row, so nothing that a refused line left behind reaches the next.
    InspectOptions options;
    std::string told;
    EXPECT_EQ(Parse(c.arguments, options, told), 2);
    // Only the first line is compared in full, so the usage can be reworded without touching the
    // table.
    EXPECT_EQ(told.substr(0, told.find('\n')), std::string("Brisel_Inspect: ") + c.problem);
    EXPECT_NE(told.find("Usage: Brisel_Inspect"), std::string::npos);
  }
}

// Both spellings, --name=value and --name value, are mixed in one line and must mean the same. The
// capitals in may.NC pass the rule on the ending that refuses x.ncx above.
TEST(InspectOptions, TheExportsOptionsAndARepeatedSelection) {
  InspectOptions options;
  std::string told;
  // A refused line ends the test here and shows the parser's message, since the checks below mean
  // nothing without parsed values.
  ASSERT_EQ(Parse({"--netcdf=may.NC", "--type", "dark", "--type=offset,lamp", "--utc-offset",
                   "-05:30", "--from", "2017-05-05", "--to=2017-05-06T00:00:00Z", "--sza", "west",
                   "--metadata", "m.txt", "--wavelengths", "300,0.5", "out", "more"},
                  options, told),
            0)
      << told;
  EXPECT_EQ(options.mode, InspectMode::kNetcdf);
  EXPECT_EQ(options.output, "may.NC");
  // A second --type adds to the first instead of replacing it. Each type sets the bit at the
  // position of its code, so the order in which they were given is lost.
  EXPECT_EQ(options.reading.selection.types,
            (1u << MEAS_DARK) | (1u << MEAS_OFFSET) | (1u << MEAS_LAMP));
  // -(5 * 3600 + 30 * 60) = -19800: the sign covers the minutes as well as the hours.
  EXPECT_EQ(options.reading.utcOffset.seconds, -19800);
  // Seconds since 1970 in UTC: 2017-05-05 is day 17291, and 17291 * 86400 = 1493942400. The
  // station's -05:30 does not shift it. The end lies 86400 seconds later, its trailing Z changing
  // nothing.
  EXPECT_EQ(options.reading.selection.from, 1493942400);
  EXPECT_EQ(options.reading.selection.to, 1494028800);
  EXPECT_EQ(options.reading.sza, LongitudeSense::kWest);
  EXPECT_EQ(options.metadata, "m.txt");
  EXPECT_EQ(options.wavelengths, "300,0.5");
  EXPECT_EQ(options.paths, (std::vector<std::string>{"out", "more"}));
  // The arguments are joined by single spaces and spelled as typed, so --type still appears twice
  // although its values were merged above.
  EXPECT_EQ(options.commandLine,
            "Brisel_Inspect --netcdf=may.NC --type dark --type=offset,lamp --utc-offset -05:30 "
            "--from 2017-05-05 --to=2017-05-06T00:00:00Z --sza west --metadata m.txt "
            "--wavelengths 300,0.5 out more");
}

TEST(InspectOptions, TheHelpDescribesEveryOption) {
  const std::string help = InspectHelpText();
  // Options that take a value are looked up together with it, so a help text that names the option
  // but drops its value fails too.
  for (const char* option : {"--csv",
                             "--json",
                             "--check",
                             "--spectrum K",
                             "--plot K,...",
                             "--overview",
                             "--netcdf OUT.nc",
                             "--duplicates",
                             "--repair",
                             "--remove-duplicates",
                             "-o OUT.svg",
                             "--type TYPE",
                             "--from TIME",
                             "--to TIME",
                             "--utc-offset +HH:MM",
                             "--sza east|west",
                             "--metadata FILE",
                             "--wavelengths FILE|C0,...",
                             "--force",
                             "--help",
                             "--version",
                             "Exit status"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    // Counted in bytes without the newline: 100 passes, 101 fails. The check does not stop the
    // walk, so one run can report several long lines.
    EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace brisel
