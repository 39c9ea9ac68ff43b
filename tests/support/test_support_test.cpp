// The helpers that let an unprivileged child run programs and read fixtures: what nobody cannot
// reach is copied where it can, and what it can reach is used where it lies.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using testsupport::ReachableByNobody;
using testsupport::TempDir;

// A shell script that prints what it is given, as a program under test would.
const char* const kScript = "#!/bin/sh\necho \"ran $1\"\n";

TEST(ReachableByNobody, ProgramsAndFixturesBehindAClosedDirectoryAreCopied) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root: every child runs as this user, which reaches all it "
                    "made";
  }
  TempDir dir;
  const std::string closed = dir / "closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  const std::string program = closed + "/show";
  testsupport::WriteFile(program, kScript);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string fixture = closed + "/tree";
  ASSERT_EQ(::mkdir(fixture.c_str(), 0700), 0);
  testsupport::WriteFile(fixture + "/a.cfg", "detector size=4\n");
  ASSERT_EQ(::chmod((fixture + "/a.cfg").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  const auto direct = testsupport::RunUnprivileged(
      [&] { return testsupport::ExecProgram(program.c_str(), {"x"}); });
  ASSERT_EQ(direct.exitStatus, 127) << "the fixture does not keep nobody out";

  const testsupport::NobodyPath copy = ReachableByNobody(program);
  ASSERT_FALSE(copy.path.empty()) << copy.whyNot;
  EXPECT_NE(copy.path, program);
  EXPECT_EQ(std::filesystem::path(copy.path).filename(), "show");
  const auto ran = testsupport::RunUnprivileged(
      [&] { return testsupport::ExecProgram(copy.path.c_str(), {"x"}); });
  EXPECT_EQ(ran.exitStatus, 0);
  EXPECT_EQ(ran.output, "ran x\n");
  EXPECT_EQ(ReachableByNobody(program).path, copy.path) << "one copy per process";

  const testsupport::NobodyPath tree = ReachableByNobody(fixture);
  ASSERT_FALSE(tree.path.empty()) << tree.whyNot;
  const auto read = testsupport::RunUnprivileged(
      [&] { return testsupport::ReadFile(tree.path + "/a.cfg") == "detector size=4\n" ? 0 : 1; });
  EXPECT_EQ(read.exitStatus, 0);
}

TEST(ReachableByNobody, WhatNobodyReachesIsUsedWhereItLies) {
  TempDir dir;
  const std::string program = dir / "show";
  testsupport::WriteFile(program, kScript);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  testsupport::OpenToAll(dir.path());
  const testsupport::NobodyPath reachable = ReachableByNobody(program);
  EXPECT_EQ(reachable.path, program);
  EXPECT_EQ(reachable.whyNot, "");
}

TEST(ReachableByNobody, APathThatDoesNotExistSaysWhy) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root: paths are used as given";
  }
  TempDir dir;
  const testsupport::NobodyPath missing = ReachableByNobody(dir / "nothing");
  EXPECT_EQ(missing.path, "");
  EXPECT_NE(missing.whyNot.find(dir / "nothing"), std::string::npos) << missing.whyNot;
}

}  // namespace
