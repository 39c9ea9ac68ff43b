/*
 * Checks how directories are recognized by what they are and not by how their path is written,
 * using real directories and symbolic links in a temporary tree. One test asks whether an output
 * lies in an input tree, the other whether a path is the output directory or a year directory in
 * it. Each builds its tree first and then runs a table of cases against it.
 */
#include "walk/tree_overlap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

using brisel::DirectoryId;
using brisel::IsInOutputTree;
using brisel::OutputInsideInput;
using brisel::QueryDirectoryId;

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(OutputInsideInput, FindsTheOutputAtAnyDepthBelowTheInputAndNowhereElse) {
  TempDir dir;
  std::filesystem::create_directories(dir / "in/2017/day/out");
  std::filesystem::create_directories(dir / "elsewhere/out");
  // The target comes first, then the link. The two links cross: one leads from outside into the
  // input, the other from the input to the outside, so the text of a path alone would give the
  // wrong answer for both.
  std::filesystem::create_directory_symlink(dir / "in/2017", dir / "elsewhere/linked");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "in/away");
  WriteFile(dir / "in/file.bin", "x");
  const struct {
    const char* relation;
    std::string input;
    std::string output;
    bool inside;
  } cases[] = {
      {"the input path itself", dir / "in", dir / "in", true},
      {"the input path written with a final slash", dir / "in/", dir / "in", true},
      {"one level below", dir / "in", dir / "in/2017", true},
      {"three levels below", dir / "in", dir / "in/2017/day/out", true},
      {"below, reached through a link from outside", dir / "in", dir / "elsewhere/linked/day",
       true},
      {"a sibling tree", dir / "in", dir / "elsewhere/out", false},
      {"a sibling reached through a link inside the input", dir / "in", dir / "in/away/out", false},
      {"the input below the output", dir / "in/2017", dir / "in", false},
      {"the input is a file", dir / "in/file.bin", dir / "in", false},
      {"a missing output", dir / "in", dir / "in/missing", false},
      {"a missing input", dir / "missing", dir / "in", false},
      {"relative paths", ".", "./in/2017/..", true},
  };
  const std::string cwd = std::filesystem::current_path().string();
  // Only the last case needs this: "." is then the temporary directory and "./in/2017/.." is its
  // `in`, one level below.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relation);
    EXPECT_EQ(OutputInsideInput(c.input, c.output), c.inside);
  }
  // Goes back before the temporary directory is removed, so that later tests do not start in a
  // directory that is gone.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(IsInOutputTree, TellsTheOutputAndItsYearDirectoriesHoweverReached) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out/2017");
  std::filesystem::create_directories(dir / "in/day");
  std::filesystem::create_directory_symlink(dir / "out/2017", dir / "in/year");
  std::filesystem::create_directory_symlink(dir / "out", dir / "in/output");
  DirectoryId output{};
  // The cases compare with this one identity, so without it they would mean nothing and the test
  // stops here.
  ASSERT_EQ(QueryDirectoryId(dir / "out", output), 0);
  const struct {
    const char* what;
    std::string path;
    bool inOutput;
  } cases[] = {{"the output directory", dir / "out", true},
               {"a year directory", dir / "out/2017", true},
               {"a year directory through a link", dir / "in/year", true},
               {"the output directory through a link", dir / "in/output", true},
               {"an input directory", dir / "in/day", false},
               {"the parent of the output", dir.path(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsInOutputTree(c.path, output), c.inOutput);
  }
  EXPECT_FALSE(IsInOutputTree(dir / "missing", output));
}

}  // namespace
