// The platform's fault harness swept over whole runs of the programs: the N-th fallible file
// call of a run fails, for every N the run makes, and what the run printed, returned and left
// on disk is checked against one run without a fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fault_arming.h"
#include "support/test_support.h"

namespace {

using brisel::FailingCall;
using brisel::FaultCall;
using brisel::FaultCounts;
using brisel::FaultPlan;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Environment = std::vector<std::pair<std::string, std::string>>;

// How a program run ended.
struct RunResult {
  int status = -1;     // exit status, -1 when the program did not exit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `program` with `arguments` and the further variables `environment`, its two streams
// caught in files under `scratch`.
RunResult RunProgram(const char* program, const std::vector<std::string>& arguments,
                     const Environment& environment, const std::string& scratch) {
  const std::string outputPath = scratch + "/stdout";
  const std::string errorPath = scratch + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || errors < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0) {
      ::_exit(126);
    }
    for (const auto& [name, value] : environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::_exit(testsupport::ExecProgram(program, arguments));
  }
  RunResult result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(outputPath);
  result.errors = ReadFile(errorPath);
  return result;
}

// A tree of binary measurements of `pixels` values, `days` days of `perDay` files from
// 2017-05-`firstDay`, made by make_mfc under `directory`.
void MakeMeasurements(const std::string& directory, int days, int perDay, int pixels, int firstDay,
                      int firstIndex) {
  const std::string command = std::string(BRISEL_MAKE_MFC) + " " + directory + " --days " +
                              std::to_string(days) + " --per-day " + std::to_string(perDay) +
                              " --pixels " + std::to_string(pixels) + " --start 2017-05-" +
                              (firstDay < 10 ? "0" : "") + std::to_string(firstDay) +
                              " --first-index " + std::to_string(firstIndex);
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

std::string WriteConfig(const TempDir& dir, const std::string& name, int pixels,
                        const std::string& extra) {
  const std::string path = dir / name;
  WriteFile(path, "detector size=" + std::to_string(pixels) +
                      "\ndark=dark\noffset=offset\noutput prefix=obs\noutput extension=spe\n" +
                      extra);
  return path;
}

// The harness is reached through the test copies alone: the same plan that fails the test copy
// of the converter leaves the program that is installed as it is.
TEST(FaultEntry, OnlyTheTestCopiesArmTheHarness) {
  TempDir dir;
  MakeMeasurements(dir / "in", 1, 2, 4, 5, 0);
  const std::string config = WriteConfig(dir, "convert.cfg", 4, "");
  for (const char* out : {"installed", "copy", "plain", "x"}) {
    std::filesystem::create_directory(dir / out);
  }
  const Environment failFirstWrite =
      testsupport::FaultPlanEnvironment(FailingCall(FaultCall::kWrite, 1, ENOSPC), dir / "log");

  const RunResult installed = RunProgram(BRISEL_CONVERTER, {config, dir / "in", dir / "installed"},
                                         failFirstWrite, dir.path());
  EXPECT_EQ(installed.status, 0) << installed.output << installed.errors;
  EXPECT_EQ(installed.output.find("[Tarvik]"), std::string::npos) << installed.output;
  EXPECT_FALSE(testsupport::Exists(dir / "log")) << "the installed program wrote a fault log";

  const RunResult copy = RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "copy"},
                                    failFirstWrite, dir.path());
  EXPECT_EQ(copy.status, 1) << copy.output << copy.errors;
  EXPECT_NE(copy.output.find("[Tarvik] Impossible to "), std::string::npos) << copy.output;
  EXPECT_NE(copy.errors.find(std::strerror(ENOSPC)), std::string::npos) << copy.errors;
  FaultCounts counts;
  ASSERT_TRUE(testsupport::ReadFaultLog(dir / "log", counts));
  EXPECT_EQ(counts.struck, 1);
  EXPECT_GE(counts.byCall[static_cast<int>(FaultCall::kWrite)], 2) << "both files were written";

  // Without a plan the copy is the program itself; with one it cannot read it refuses to run.
  const RunResult plain =
      RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "plain"}, {}, dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, installed.output);
  for (const char* bad : {"write:1", "write:x:5", "frobnicate:1:5", "write:1:5:sometimes"}) {
    SCOPED_TRACE(bad);
    const RunResult refused = RunProgram(BRISEL_CONVERTER_FAULTS, {config, dir / "in", dir / "x"},
                                         {{testsupport::FAULT_PLAN_VARIABLE, bad}}, dir.path());
    EXPECT_EQ(refused.status, 125);
    EXPECT_EQ(refused.output, "");
  }
}

}  // namespace
