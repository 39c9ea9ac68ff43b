#include "platform/gathered_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Parts of `sizes` bytes, part i filled with the letter 'a' + i % 26.
struct Parts {
  std::vector<std::string> blocks;
  std::vector<WritePart> parts;
  std::string joined;
  explicit Parts(const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      blocks.emplace_back(sizes[i], static_cast<char>('a' + i % 26));
      joined += blocks.back();
    }
    for (const std::string& block : blocks) {
      parts.push_back(WritePart{block.data(), block.size()});
    }
  }
};

TEST(WriteGatheredAt, PutsEveryPartBackToBackAtTheOffset) {
  std::vector<std::size_t> many;
  for (std::size_t i = 0; i < 3000; ++i) {
    many.push_back(i % 7 == 0 ? 0 : 1 + i % 13);  // more parts than one request takes
  }
  const struct {
    const char* what;
    std::vector<std::size_t> sizes;
    std::int64_t offset;
  } cases[] = {{"one part at the start", {5}, 0},
               {"entries after a header", {1264, 16, 1264, 16, 1264, 16}, 8},
               {"empty parts among them", {0, 3, 0, 0, 4, 0}, 2},
               {"beyond the end, leaving a hole of zeros", {3, 3}, 20},
               {"thousands of parts", many, 8},
               {"no part at all", {}, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "daily";
    const std::string before = "0123456789";
    WriteFile(path, before);
    UpdateFile file;
    ASSERT_EQ(OpenForUpdate(path, file), UpdateOpen::kOpened);
    const Parts parts(c.sizes);
    ASSERT_EQ(WriteGatheredAt(file, parts.parts, c.offset), 0);
    ASSERT_EQ(CloseUpdated(file), 0);
    std::string expected = before;
    const auto at = static_cast<std::size_t>(c.offset);
    if (expected.size() < at + parts.joined.size()) {
      expected.resize(std::max(expected.size(), at + parts.joined.size()), '\0');
    }
    expected.replace(at, parts.joined.size(), parts.joined);
    EXPECT_EQ(ReadFile(path), expected);
  }
}

TEST(WriteGatheredAt, InjectedFailureWritesNothing) {
  TempDir dir;
  const std::string path = dir / "daily";
  WriteFile(path, "header");
  UpdateFile file;
  ASSERT_EQ(OpenForUpdate(path, file), UpdateOpen::kOpened);
  const Parts parts({100, 200});
  FailWriteForTesting(1);
  EXPECT_EQ(WriteGatheredAt(file, parts.parts, 6), 1);
  FailWriteForTesting(0);
  ASSERT_EQ(CloseUpdated(file), 0);
  EXPECT_EQ(ReadFile(path), "header");
}

TEST(WriteGatheredAt, WriteStoppedByTheFileSizeLimitFailsAndLeavesAPrefix) {
  // The limit stops the request part way; the rest cannot be written either.
  TempDir dir;
  const std::string path = dir / "daily";
  WriteFile(path, "hd");
  const Parts parts({300, 300, 300, 300});
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{650, 650};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    UpdateFile file;
    if (OpenForUpdate(path, file) != UpdateOpen::kOpened) {
      ::_exit(3);
    }
    ::_exit(WriteGatheredAt(file, parts.parts, 2) == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), "hd" + parts.joined.substr(0, 648));
}

}  // namespace
