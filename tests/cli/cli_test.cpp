// Runs Brisel_Converter as a user does: arguments, standard output, exit status and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"
#include "record/daily_file.h"
#include "record/daily_reader.h"
#include "support/test_support.h"

using brisel::DailyCondition;
using brisel::DailyFileState;
using brisel::DailyReader;
using brisel::OpenDailyReader;

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The child's exit status and everything it wrote to standard output. Standard error is not part
// of it; the two-argument Convert hands that back separately.
struct RunResult {
  int status;
  std::string output;
};

// The converter as the unprivileged child runs it: the build's own, or a copy that nobody can
// reach when the build tree lies where other users cannot enter. Set by ConverterTest.
std::string converter;

// Every test here runs the converter as nobody, so that permissions apply; each one is skipped,
// saying why, when nobody can reach neither the converter nor a copy of it.
class ConverterTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so `converter` is assigned
  // only when a path was found and no test calls Convert with an empty one.
  void SetUp() override {
    const testsupport::NobodyPath program = testsupport::ReachableByNobody(BRISEL_CONVERTER);
    if (program.path.empty()) {
      GTEST_SKIP() << program.whyNot;
    }
    converter = program.path;
  }
};
using ConverterArguments = ConverterTest;
using ConverterRun = ConverterTest;
using ConverterExamples = ConverterTest;

// The shipped examples where nobody can read them; empty, with the reason in `whyNot`, when
// neither they nor a copy can be had.
testsupport::NobodyPath Examples() { return testsupport::ReachableByNobody(BRISEL_EXAMPLES); }

// Runs the converter in a child and waits for it. `arguments` holds only what follows the program
// name, so an empty vector is a call without arguments. Needs `converter`, hence a ConverterTest
// fixture.
RunResult Convert(const std::vector<std::string>& arguments) {
  const auto child = testsupport::RunUnprivileged(
      [&] { return testsupport::ExecProgram(converter.c_str(), arguments); }, {});
  return RunResult{child.exitStatus, child.output};
}

// Convert, with everything the child writes to standard error kept in `errors`.
RunResult Convert(const std::vector<std::string>& arguments, std::string& errors) {
  // Standard error goes through a file in a directory of its own, which must stay alive until
  // ReadFile below has read it.
  TempDir dir;
  const std::string path = dir / "stderr";
  // The lambda is called at once, so that `run` can be const and the child's result stays local to
  // it.
  const RunResult run = [&] {
    const auto child = testsupport::RunUnprivileged(
        [&] { return testsupport::ExecProgram(converter.c_str(), arguments); },
        [&] {
          // Descriptor 2 survives the exec, so the converter inherits the file as its standard
          // error. The first descriptor is no longer needed after dup2.
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          ::dup2(fd, 2);
          ::close(fd);
        });
    return RunResult{child.exitStatus, child.output};
  }();
  // The child has ended by now, so the file is complete. The assignment replaces earlier contents,
  // which lets a test reuse one string for several runs.
  errors = ReadFile(path);
  return run;
}

// Compared byte for byte as the start of the screen. It stops inside the INPUT block; what lies
// between it and kKeywords is checked by layout only. Two of the screen's four separators are
// here.
const char* const kUsage =
    "-------------------------------------------------------------------------------\n"
    "MODULE         Tarvik_Converter\n"
    "-------------------------------------------------------------------------------\n"
    "SYNTAX         Brisel_Converter <config file> <input file or path> <output path>\n"
    "\n"
    "INPUT          config file        : the name of the config file (see below)\n";

// Must appear in the screen as one unbroken piece. Adjacent literals join, so a line split in the
// source, such as the one for dark, is still one line of output. The third separator ends it.
const char* const kKeywords =
    "CONFIG FILE    The config file should set the following keywords :\n"
    "\n"
    "                   detector size=...      : the size of the detector\n"
    "                   MFC format (bin/std) = : the original MFC format (binary or ASCII)\n"
    "                   date format=...        : the format of the date, for example YYYYMMDD\n"
    "                   spectrum=...           : the string identifying spectra measurements\n"
    "                   offset=...             : the string identifying offset measurements\n"
    "                   dark=...               : the string identifying dark current "
    "measurements\n"
    "                   output prefix=...      : the prefix of output file name (the date in "
    "YYYYMMDD format will follow)\n"
    "                   output extension=...   : the file extension to complete the output file "
    "name\n"
    "-------------------------------------------------------------------------------\n";

// Splits at line ends and leaves them out. Empty lines are kept and text after the last '\n' is
// dropped: "a\n\nb" gives "a" and "". Callers that care about an unfinished last line must check
// for it themselves.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Checks the screen from its very first byte, so a caller expecting a message in front must cut it
// off first. A failed ASSERT leaves only this function; the calling test goes on with its next
// statement.
void ExpectUsageScreen(const std::string& output) {
  ASSERT_EQ(output.rfind(kUsage, 0), 0u) << output;
  EXPECT_NE(output.find(kKeywords), std::string::npos) << output;
  const std::vector<std::string> lines = Lines(output);
  ASSERT_FALSE(lines.empty());
  // Checked apart, because Lines silently drops a last line without its '\n'.
  EXPECT_EQ(output.back(), '\n');
  const std::string separator(79, '-');
  int separators = 0, empty = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The comparison adds 1 for a separator line and 0 for any other.
    separators += lines[i] == separator;
    if (lines[i].empty()) {
      ++empty;
      // Only the SYNTAX, last PURPOSE and CONFIG FILE lines are followed by an empty line.
      ASSERT_GT(i, 0u);
      // The index is in range because the assertion above has ruled out an empty first line.
      const std::string& before = lines[i - 1];
      EXPECT_TRUE(before.rfind("SYNTAX ", 0) == 0 || before.rfind("CONFIG FILE ", 0) == 0 ||
                  before.rfind(std::string(15, ' '), 0) == 0)
          << before;
    }
  }
  // Two separators from kUsage, one at the end of kKeywords and one closing the screen.
  EXPECT_EQ(separators, 4);
  EXPECT_EQ(empty, 3);
  EXPECT_EQ(lines.back(), separator);
  // PURPOSE: four lines, the label filled to 15 columns, the others indented by 15 blanks.
  std::size_t purpose = 0;
  // The label is matched with its padding: 7 letters and 8 blanks make the 15 columns. Without a
  // match the loop stops at lines.size(), and the assertion after it fails before a line is
  // indexed.
  while (purpose < lines.size() && lines[purpose].rfind("PURPOSE        ", 0) != 0) {
    ++purpose;
  }
  ASSERT_LT(purpose + 4, lines.size());
  for (std::size_t i = purpose + 1; i < purpose + 4; ++i) {
    EXPECT_EQ(lines[i].rfind(std::string(15, ' '), 0), 0u) << lines[i];
    // Together with the check above this pins the indentation: 15 blanks and no sixteenth.
    EXPECT_NE(lines[i][15], ' ') << lines[i];
  }
  EXPECT_EQ(lines[purpose + 4], "");
  EXPECT_EQ(lines[purpose + 5].rfind("CONFIG FILE", 0), 0u);
  // The provenance block names the system's maker and keeps the 15-column labels.
  const std::size_t provenance = output.find(separator + "\n", output.find(kKeywords) + 1);
  ASSERT_NE(provenance, std::string::npos);
  EXPECT_NE(output.find("Tarvik", output.find(kKeywords)), std::string::npos);
}

// Builds the bytes of a binary input file: the header, then four float values. The texts are
// copied without a length check, so they must fit their header fields. Dates are day first with a
// two-digit year: "06.05.17" ends up in the daily file 20170506.
std::string BinaryMeasurement(const char* date, const char* start, const char* end) {
  MfcBinaryHeader header{};
  // The index of the last pixel, not their number: 3 means pixels 0 to 3, matching the four values
  // below and "detector size=4" in kConfig.
  header.lastPixelIndex = 3;
  // Copies the characters without a terminator; the rest of the field is zero because the header
  // was value-initialised. The same holds for the other texts.
  std::memcpy(header.dateText, date, std::strlen(date));
  std::memcpy(header.startTimeText, start, std::strlen(start));
  std::memcpy(header.endTimeText, end, std::strlen(end));
  header.scans = 2;
  header.summedExposureTime = 1.0f;
  // The same string that kConfig gives for "dark=".
  std::memcpy(header.measurementName, "dark", 4);
  // The explicit length keeps the zero bytes of the header, at which a plain C string would end.
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const float spectrum[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  bytes.append(reinterpret_cast<const char*>(spectrum), sizeof spectrum);
  return bytes;
}

// Prefix and extension give names such as obs_20170505.spe. The text ends with a line end so that
// tests can append further keywords, such as "ignore names=", directly.
const char* const kConfig =
    "detector size=4\nMFC format (bin/std)=bin\ndark=dark\noutput prefix=obs\n"
    "output extension=spe\nlongitude=0\n";

// A fixture directory an unprivileged child can use: readable input, writable output.
struct Tree {
  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  TempDir dir;
  std::string config = dir / "converter.cfg";
  std::string in = dir / "in";
  std::string out = dir / "out";
  // mkdir's mode is reduced by the umask, so chmod sets the final modes afterwards. `in` and `out`
  // are siblings, so a walk of the input never meets the output.
  Tree() {
    WriteFile(config, kConfig);
    ::mkdir(in.c_str(), 0755);
    ::mkdir(out.c_str(), 0777);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(out.c_str(), 0777);
  }
  // Call it once the input files are written, and again after adding more, so that the child can
  // reach them. A file meant to stay closed is written after the call. The output directory is set
  // writable last, because the converter creates its year directories there.
  void Ready() {
    testsupport::OpenToAll(dir.path());
    ::chmod(out.c_str(), 0777);
  }
};

TEST_F(ConverterArguments, FewerThanThreeGiveTheUsageScreenWithStatus2) {
  Tree tree;
  tree.Ready();
  // The first element is spelled out because the list's type is deduced from it; the plain braces
  // after it then become vectors too. The cases have 0, 1 and 2 arguments.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {tree.config}, {tree.config, tree.in}}) {
    SCOPED_TRACE(arguments.size());
    const RunResult run = Convert(arguments);
    EXPECT_EQ(run.status, 2);
    ExpectUsageScreen(run.output);
  }
}

TEST_F(ConverterArguments, MoreThanThreeGiveTheUsageScreenWithStatus2AndConvertNothing) {
  // As a shell pattern gives them: the configuration is not even loaded.
  Tree tree;
  // A measurement that would convert, so that an empty output directory below means that the run
  // did nothing.
  WriteFile(tree.in + "/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  ::mkdir((tree.in + "/second").c_str(), 0755);
  tree.Ready();
  // Loading this file would put a "Can't open" message before the screen, and ExpectUsageScreen
  // accepts nothing there. That is how the test sees that the configuration is left alone.
  const std::string absent = tree.dir / "absent.cfg";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{tree.config, tree.in + "/x.bin", tree.in + "/second", tree.out},
        {absent, tree.in, tree.out, "a", "b"}}) {
    SCOPED_TRACE(arguments.size());
    std::string errors;
    const RunResult run = Convert(arguments, errors);
    EXPECT_EQ(run.status, 2);
    ExpectUsageScreen(run.output);
    // The message has to give the actual number, 4 in the first case and 5 in the second.
    EXPECT_NE(errors.find(std::to_string(arguments.size()) + " arguments given"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("give the directory instead"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::is_empty(tree.out));
    // `second` stands in the output position, so a run that ignored the surplus argument would
    // have written its daily file here.
    EXPECT_TRUE(std::filesystem::is_empty(tree.in + "/second"));
  }
}

TEST_F(ConverterArguments, HelpAndVersionExitWithStatus0) {
  const RunResult help = Convert({"--help"});
  EXPECT_EQ(help.status, 0);
  // The usage screen as a call without arguments prints it, then the notes it does not hold.
  const RunResult screen = Convert({});
  ExpectUsageScreen(screen.output);
  // Compared with a real run instead of the constants, so that the help cannot drift from the
  // screen. The assertion also makes sure that the substr below starts inside the text.
  ASSERT_EQ(help.output.rfind(screen.output, 0), 0u) << help.output;
  const std::string notes = help.output.substr(screen.output.size());
  for (const char* named : {"skip converted=yes", "ignore names=", "file identity=size and mtime",
                            "BRISEL_THREADS=N", "SIGINT", "128 + the signal"}) {
    EXPECT_NE(notes.find(named), std::string::npos) << named << "\n" << notes;
  }
  // The last 80 characters are 79 dashes and the line end, so the notes close like the screen
  // does.
  EXPECT_EQ(notes.substr(notes.size() - 80), std::string(79, '-') + "\n");
  const RunResult shortHelp = Convert({"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.output, help.output);
  const RunResult version = Convert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("Brisel_Converter ") + BRISEL_VERSION + "\n");
  // Only alone: with other arguments they are paths like any other.
  const RunResult asPath = Convert({"--help", "in"});
  EXPECT_EQ(asPath.status, 2);
  ExpectUsageScreen(asPath.output);
}

TEST_F(ConverterArguments, UnusableConfigurationGivesItsMessageThenTheUsageScreen) {
  Tree tree;
  WriteFile(tree.dir / "bad-date.cfg", "date format=YYYY-MM-DD\n");
  tree.Ready();
  // Written after Ready so that mode 0 is the last thing done to it. The refusal depends on the
  // child being unprivileged, since root could open the file all the same.
  WriteFile(tree.dir / "closed.cfg", kConfig);
  ::chmod((tree.dir / "closed.cfg").c_str(), 0);
  // `message` is what standard output starts with, before the screen. `reason` is the whole of
  // standard error, empty when nothing may be written there.
  const struct {
    const char* fault;
    std::string config;
    std::string message;
    std::string reason;  // the line on standard error
  } cases[] = {
      {"missing file", tree.dir / "absent.cfg",
       "[Tarvik] Can't open " + (tree.dir / "absent.cfg") + " configuration file\n",
       "Brisel_Converter: cannot open " + (tree.dir / "absent.cfg") +
           ": No such file or directory\n"},
      {"a file the user may not read", tree.dir / "closed.cfg",
       "[Tarvik] Can't open " + (tree.dir / "closed.cfg") + " configuration file\n",
       "Brisel_Converter: cannot open " + (tree.dir / "closed.cfg") + ": Permission denied\n"},
      {"a directory is no configuration file", tree.in,
       "[Tarvik] Can't open " + tree.in + " configuration file\n",
       "Brisel_Converter: cannot open " + tree.in + ": not a regular file\n"},
      {"date format of one run", tree.dir / "bad-date.cfg",
       "[Tarvik] the format of the date specified in the configuration file is not correct\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string errors;
    const RunResult run = Convert({c.config, tree.in, tree.out}, errors);
    EXPECT_EQ(run.status, 2);
    // An assertion, because the next line cuts off message.size() characters and needs the output
    // to be at least that long.
    ASSERT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
    ExpectUsageScreen(run.output.substr(c.message.size()));
    EXPECT_EQ(errors, c.reason);
    EXPECT_TRUE(std::filesystem::is_empty(tree.out));
  }
}

TEST_F(ConverterRun, ConvertsATreeAndAppendsAgainOnASecondRun) {
  Tree tree;
  ::mkdir((tree.in + "/day").c_str(), 0755);
  const std::string x = BinaryMeasurement("05.05.17", "10:00:00", "10:01:30");
  const std::string y = BinaryMeasurement("06.05.17", "11:00:00", "11:00:30");
  WriteFile(tree.in + "/day/x.bin", x);
  WriteFile(tree.in + "/y.bin", y);
  tree.Ready();
  const RunResult first = Convert({tree.config, tree.in, tree.out});
  EXPECT_EQ(first.status, 0) << first.output;
  // Dashes appear in the usage screen's separators, so this shows that the screen was not printed.
  EXPECT_EQ(first.output.find("----"), std::string::npos);
  const std::string may5 = tree.out + "/2017/obs_20170505.spe";
  const std::string may6 = tree.out + "/2017/obs_20170506.spe";
  const std::string once5 = ReadFile(may5);
  const std::string once6 = ReadFile(may6);
  // 8 bytes of file header (the record count and pixel count read back below), then one entry:
  // 1264 bytes and four 4-byte floats, 1288 in all.
  ASSERT_EQ(once5.size(), 8u + 1264 + 16);
  ASSERT_EQ(once6.size(), 8u + 1264 + 16);

  // kConfig does not set "skip converted", so the same input is appended a second time.
  const RunResult second = Convert({tree.config, tree.in, tree.out});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, first.output);
  for (const auto& [name, once] : {std::pair{may5, once5}, std::pair{may6, once6}}) {
    const std::string twice = ReadFile(name);
    std::int32_t count = 0, pixels = 0;
    // Both numbers are read in the machine's own byte order; memcpy avoids reading an integer
    // through a char pointer.
    std::memcpy(&count, twice.data(), 4);
    std::memcpy(&pixels, twice.data() + 4, 4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pixels, 4);
    // The header is left out because its count has changed from 1 to 2. The remainder must be the
    // 1280-byte entry twice, so the file has grown from 1288 to 2568 bytes.
    EXPECT_EQ(twice.substr(8), once.substr(8) + once.substr(8));
  }
}

TEST_F(ConverterRun, StatusOneWhenAnyMessageOrUnexaminedPath) {
  Tree tree;
  WriteFile(tree.in + "/empty.bin", "");
  tree.Ready();
  // A file given directly is logged with "Process" alone; the "Enter" line belongs to directories.
  const RunResult bad = Convert({tree.config, tree.in + "/empty.bin", tree.out});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.output, "Process " + tree.in + "/empty.bin\n[Tarvik] File " + tree.in +
                            "/empty.bin is empty\n");
  // No message is printed for a path that does not exist, so the status is the only sign of
  // failure. The empty directory below gives the same kind of log with status 0.
  const RunResult missing = Convert({tree.config, tree.dir / "nothing", tree.out});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "Enter " + (tree.dir / "nothing") + "\n");
  ::unlink((tree.in + "/empty.bin").c_str());
  const RunResult empty = Convert({tree.config, tree.in, tree.out});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.output, "Enter " + tree.in + "\n");
}

TEST_F(ConverterRun, MessageWithoutLineEndRunsIntoTheNextLine) {
  Tree tree;
  WriteFile(tree.in + "/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  ::mkdir((tree.out + "/2017").c_str(), 0777);
  // A daily file that is only a header: no records, and 1024 pixels (bytes 00 04 00 00, lowest
  // first) against the 4 of the input. The length 8 is passed because the text starts with a zero
  // byte.
  WriteFile(tree.out + "/2017/obs_20170505.spe", std::string("\0\0\0\0\0\4\0\0", 8));
  tree.Ready();
  const RunResult run = Convert({tree.config, tree.in + "/x.bin", tree.out});
  EXPECT_EQ(run.status, 1);
  // The whole output is compared, so a line end added after the message would fail the test.
  EXPECT_EQ(run.output, "Process " + tree.in +
                            "/x.bin\n[Tarvik] Incompatible number of pixels between the input "
                            "and the output files");
}

TEST_F(ConverterRun, FailedWriteOfStandardOutputIsAFailedRun) {
  Tree tree;
  WriteFile(tree.in + "/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  // Enough "Process" lines that the C library's buffer fills, and fails, during the walk.
  ::mkdir((tree.in + "/many").c_str(), 0755);
  // The directory holds 300 files, each adding its own "Process" line with a long path.
  for (int i = 0; i < 300; ++i) {
    WriteFile(tree.in + "/many/measurement-" + std::to_string(i) + ".bin",
              BinaryMeasurement("06.05.17", "11:00:00", "11:00:30"));
  }
  tree.Ready();
  // A run that would have succeeded ends with 1 when its output is lost, while the usage screen
  // keeps its 2.
  const struct {
    const char* fault;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"a short log whose one flush fails", {tree.config, tree.in + "/x.bin", tree.out}, 1},
      {"a long log that fails during the walk", {tree.config, tree.in + "/many", tree.out}, 1},
      {"the help screen", {"--help"}, 1},
      {"the usage screen keeps its own status", {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new directory for each case, opened to all so that the child can create its error file
    // there.
    TempDir streams;
    testsupport::OpenToAll(streams.path());
    ::chmod(streams.path().c_str(), 0777);
    const std::string errorFile = streams / "stderr";
    // Convert cannot be used here: it collects standard output, which this test has to replace.
    const auto child = testsupport::RunUnprivileged(
        [&] { return testsupport::ExecProgram(converter.c_str(), c.arguments); },
        [&] {
          // Every write to /dev/full fails with ENOSPC, whose text is the "No space left on
          // device" expected below.
          const int full = ::open("/dev/full", O_WRONLY);
          const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          // A test assertion in the child would not reach the parent, so a failed setup is
          // reported as status 126, which none of the cases expects. _exit skips exit handlers and
          // the flushing of stdio buffers.
          if (full < 0 || errors < 0 || ::dup2(full, 1) < 0 || ::dup2(errors, 2) < 0) {
            ::_exit(126);
          }
        });
    ASSERT_NE(child.exitStatus, 126) << "/dev/full cannot be opened here";
    EXPECT_EQ(child.exitStatus, c.status);
    const std::string errors = ReadFile(errorFile);
    EXPECT_NE(errors.find("Brisel_Converter: standard output: No space left on device\n"),
              std::string::npos)
        << errors;
  }
}

TEST_F(ConverterRun, IgnoredNamesAreNeitherWalkedNorPrintedAndAreCounted) {
  Tree tree;
  const std::string config = tree.dir / "ignoring.cfg";
  // One pattern with a wildcard and two exact names, the last of them a directory.
  WriteFile(config, std::string(kConfig) + "ignore names=*.txt;Thumbs.db;logs\n");
  WriteFile(tree.in + "/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  WriteFile(tree.in + "/notes.txt", "not a measurement");
  WriteFile(tree.in + "/Thumbs.db", "not a measurement");
  ::mkdir((tree.in + "/logs").c_str(), 0755);
  // No pattern matches run.bin itself. It stays out because `logs` is never entered, and it is not
  // counted either: the summary says 3 names, not 4.
  WriteFile(tree.in + "/logs/run.bin", "not a measurement");
  tree.Ready();
  std::string errors;
  const RunResult run = Convert({config, tree.in, tree.out}, errors);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "Enter " + tree.in + "\nProcess " + tree.in + "/x.bin\n");
  // Only this part of the summary is compared; the text after the last comma is left open.
  EXPECT_NE(errors.find("Brisel_Converter: 1 file read, 1 entry appended, 0 skipped as already "
                        "converted, 0 files with a message, 1 daily file touched, 3 names "
                        "ignored, "),
            std::string::npos)
      << errors;

  // Letter case counts on POSIX systems: a name the patterns do not match is converted, here
  // with its reader's message.
  WriteFile(tree.in + "/NOTES.TXT", "not a measurement");
  // Needed again for the file just added.
  tree.Ready();
  const RunResult upper = Convert({config, tree.in + "/NOTES.TXT", tree.out});
  EXPECT_EQ(upper.status, 1);
  EXPECT_EQ(upper.output.rfind("Process " + tree.in + "/NOTES.TXT\n[Tarvik] ", 0), 0u)
      << upper.output;
  // The same name found by a walk instead of being given directly. The count of ignored names must
  // stay at 3.
  const RunResult walked = Convert({config, tree.in, tree.out}, errors);
  EXPECT_EQ(walked.status, 1);
  EXPECT_NE(walked.output.find("Process " + tree.in + "/NOTES.TXT\n"), std::string::npos)
      << walked.output;
  EXPECT_NE(errors.find(", 3 names ignored, "), std::string::npos) << errors;
}

// Every count on standard error agrees with its number: 1 in the singular, others in the plural.
TEST_F(ConverterRun, CountsOnStandardErrorSayOneInTheSingular) {
  Tree tree;
  const std::string config = tree.dir / "ignoring.cfg";
  WriteFile(config, std::string(kConfig) + "ignore names=*.txt\n");
  ::mkdir((tree.in + "/one").c_str(), 0755);
  ::mkdir((tree.in + "/two").c_str(), 0755);
  ::mkdir((tree.in + "/bad").c_str(), 0755);
  WriteFile(tree.in + "/one/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  WriteFile(tree.in + "/two/x.bin", BinaryMeasurement("05.05.17", "10:00:00", "10:01:30"));
  WriteFile(tree.in + "/two/y.bin", BinaryMeasurement("06.05.17", "11:00:00", "11:00:30"));
  WriteFile(tree.in + "/bad/x.bin", "x");
  WriteFile(tree.in + "/bad/notes.txt", "not a measurement");
  tree.Ready();
  // Expected when a case runs into an output directory that already holds its entry.
  const std::string again =
      "Brisel_Converter: 1 appended entry was already in its daily file; "
      "\"skip converted=yes\" skips it\n";
  // The order matters. The second and fourth cases reuse the output directory of the case before
  // them, so their entries are already there and the notice comes before the summary.
  const struct {
    const char* fault;
    std::string input;
    std::string output;  // a fresh output directory for the first run of each case
    std::string before;  // what standard error says before the summary
    std::string summary;
  } cases[] = {
      {"one file counted in the plural", tree.in + "/one", tree.dir / "out-one", "",
       "1 file read, 1 entry appended, 0 skipped as already converted, 0 files with a message, "
       "1 daily file touched, "},
      {"an entry appended again counted in the plural", tree.in + "/one", tree.dir / "out-one",
       again,
       "1 file read, 1 entry appended, 0 skipped as already converted, 0 files with a message, "
       "1 daily file touched, "},
      {"two files counted in the singular", tree.in + "/two", tree.dir / "out-two", "",
       "2 files read, 2 entries appended, 0 skipped as already converted, 0 files with a "
       "message, 2 daily files touched, "},
      {"two entries appended again counted in the singular", tree.in + "/two", tree.dir / "out-two",
       "Brisel_Converter: 2 appended entries were already in their daily files; \"skip "
       "converted=yes\" skips them\n",
       "2 files read, 2 entries appended, 0 skipped as already converted, 0 files with a "
       "message, 2 daily files touched, "},
      {"one failed file and one ignored name counted in the plural", tree.in + "/bad",
       tree.dir / "out-bad",
       "Brisel_Converter: " + tree.in + "/bad/x.bin: the file holds 1 byte, 600 needed\n",
       "1 file read, 0 entries appended, 0 skipped as already converted, 1 file with a message, "
       "0 daily files touched, 1 name ignored, "},
  };
  // mkdir fails harmlessly when an earlier case has made the directory, and its daily files stay
  // in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ::mkdir(c.output.c_str(), 0777);
    ::chmod(c.output.c_str(), 0777);
    std::string errors;
    // The result is dropped on purpose: the failing case ends with another status than the rest,
    // and only standard error matters here.
    Convert({config, c.input, c.output}, errors);
    const std::string summary = "Brisel_Converter: " + c.summary;
    // Anchored at the start, so a notice that is not listed in `before` fails the case as well.
    ASSERT_EQ(errors.rfind(c.before + summary, 0), 0u) << errors;
    // The first line end after `before` must be the last character, so the summary is a single
    // line with nothing after it.
    EXPECT_EQ(errors.find('\n', c.before.size()), errors.size() - 1) << errors;
  }
}

TEST_F(ConverterRun, NamesOnStandardErrorCannotForgeItsLines) {
  Tree tree;
  // Printed raw, the part after the line end would begin a line of its own that looks like a
  // summary.
  const std::string forged = "x\nBrisel_Converter: 0 files read, 0 entries appended";
  WriteFile(tree.in + "/" + forged, "short");
  // A Latin-1 name holding the 8-bit and the UTF-8 form of a terminal's command introducer.
  const std::string latin =
      "M\xe9\x9b"
      "2J\xc2\x9b"
      "2J.BIN";
  // The literal above is cut after each \x9b because a hex escape takes in all hex digits that
  // follow: "\x9b2J" would be read as \x9b2, too large for a char.
  WriteFile(tree.in + "/" + latin, "short");
  tree.Ready();
  std::string errors;
  const RunResult run = Convert({tree.config, tree.in, tree.out}, errors);
  EXPECT_EQ(run.status, 1);
  // Standard output keeps the log's own texts, the name as it is.
  EXPECT_NE(run.output.find("Process " + tree.in + "/" + forged + "\n"), std::string::npos)
      << run.output;
  std::size_t lines = 0;
  for (const std::string& line : Lines(errors)) {
    ++lines;
    // A raw line end in either name would leave a line without this prefix, or one that the next
    // check catches.
    EXPECT_EQ(line.rfind("Brisel_Converter: ", 0), 0u) << line;
    EXPECT_EQ(line.rfind("Brisel_Converter: 0 files read", 0), std::string::npos) << line;
  }
  EXPECT_GE(lines, 2u) << errors;  // the file's reason and the summary
  // Here the line end has become two characters, a backslash and an n.
  EXPECT_NE(errors.find(tree.in + "/x\\nBrisel_Converter: 0 files read"), std::string::npos)
      << errors;
  EXPECT_NE(run.output.find("Process " + tree.in + "/" + latin + "\n"), std::string::npos)
      << run.output;
  // Bytes outside ASCII come out as \x and two hex digits, the lone 9b as well as the pair c2 9b.
  // The 5 bytes are the content "short".
  EXPECT_NE(errors.find(tree.in + "/M\\xe9\\x9b2J\\xc2\\x9b2J.BIN: the file holds 5 bytes"),
            std::string::npos)
      << errors;
}

TEST_F(ConverterExamples, ShippedExamplesConvert) {
  // `config` and `tree` are relative to the examples directory; `prefix` is the start of a daily
  // file's path below the output directory, year included.
  const struct {
    const char* flavour;
    const char* config;
    const char* tree;
    const char* prefix;
  } cases[] = {{"binary", "/binary.cfg", "/binary", "/2017/roof_"},
               {"STD", "/std.cfg", "/std", "/2017/observatory_"}};
  const testsupport::NobodyPath examples = Examples();
  // Skipped separately from SetUp, since the converter may be reachable when the examples are not.
  if (examples.path.empty()) {
    GTEST_SKIP() << examples.whyNot;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavour);
    Tree tree;
    tree.Ready();
    const RunResult run = Convert({examples.path + c.config, examples.path + c.tree, tree.out});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("[Tarvik]"), std::string::npos) << run.output;
    for (const char* date : {"20170505.spe", "20170506.spe"}) {
      const std::string day = std::string(c.prefix) + date;
      // A fresh reader for each daily file, so that no state carries over from the one before.
      DailyReader reader;
      ASSERT_EQ(OpenDailyReader(tree.out + day, reader), 0) << day;
      const DailyFileState& state = reader.state;
      EXPECT_EQ(state.condition, DailyCondition::kConsistent) << day;
      EXPECT_GT(state.header.recordCount, 0) << day;
      EXPECT_EQ(state.header.pixelCount, 16) << day;
    }
  }
}

// The second run of a night passes over every file the first converted: only its "Enter" lines
// are printed, and standard error counts the files as unchanged.
TEST_F(ConverterExamples, TwoRunsWithSkipConvertedLeaveTheFilesOfOneRun) {
  const testsupport::NobodyPath reachable = Examples();
  if (reachable.path.empty()) {
    GTEST_SKIP() << reachable.whyNot;
  }
  // The number is how many input files the example tree holds, all of which the first run has to
  // read.
  for (const auto& [flavour, count] : {std::pair{"binary", 8}, std::pair{"std", 4}}) {
    SCOPED_TRACE(flavour);
    const std::string& examples = reachable.path;
    // `once` takes a single run with the shipped configuration, `twice` two runs with skipping
    // switched on. Both read the same copied input, so their daily files must be equal.
    Tree once, twice;
    const std::string config = twice.dir / "skip.cfg";
    // The leading line end keeps the keyword on a line of its own even if the shipped file does
    // not end with one.
    WriteFile(config, ReadFile(examples + "/" + flavour + ".cfg") + "\nskip converted=yes\n");
    // A copy whose files were written an hour ago: a file changed within the last 2 s is read
    // again by the next run, however it looks.
    const std::string tree = twice.dir / flavour;
    // Without the recursive option only the files directly in the directory would be copied, not
    // its subdirectories.
    std::filesystem::copy(examples + "/" + flavour, tree, std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
      // Access time first, modification time second, as utimensat expects them.
      const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), hourAgo, 0), 0);
    }
    // Both calls come after the copy, which lies in twice.dir and has to be readable for the
    // child.
    once.Ready();
    twice.Ready();
    ASSERT_EQ(Convert({examples + "/" + flavour + ".cfg", tree, once.out}).status, 0);
    const RunResult first = Convert({config, tree, twice.out});
    std::string errors;
    const RunResult second = Convert({config, tree, twice.out}, errors);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    // Collects the "Enter" lines of the first run, which are the complete output expected of the
    // second.
    std::string entered;
    for (const std::string& line : Lines(first.output)) {
      if (line.rfind("Enter ", 0) == 0) {
        entered += line + "\n";
      }
    }
    // Every file read adds exactly one line, so a message or a skipped file would upset the sum.
    EXPECT_EQ(Lines(first.output).size(), Lines(entered).size() + count)
        << "the first run reads every file";
    EXPECT_EQ(second.output, entered);
    EXPECT_NE(errors.find("0 files read, " + std::to_string(count) +
                          " files unchanged since the last run, 0 entries appended, "),
              std::string::npos)
        << errors;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(once.out)) {
      if (entry.is_regular_file()) {
        // Cutting off once.out leaves a path such as "/2017/...", which is then looked up under
        // twice.out.
        const std::string relative = entry.path().string().substr(once.out.size());
        EXPECT_EQ(ReadFile(twice.out + relative), ReadFile(entry.path().string())) << relative;
        ++files;
      }
    }
    // One daily file for each of the two days. Without this check an empty output directory would
    // pass the loop unnoticed.
    EXPECT_EQ(files, 2u);
  }
}

}  // namespace
