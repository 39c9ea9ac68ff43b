#include "platform/directory_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "record/spectrum_buffer.h"
#include "support/test_support.h"

using brisel::AllocateSpectrum;
using brisel::DirectoryGuard;
using brisel::DirectoryVisit;

namespace {

using testsupport::TempDir;

// in/a, in/b, in/a/up -> in (a link back up the tree), in/b/again -> in/a (a second way in).
TEST(DirectoryGuardTest, TellsALinkBackUpFromASecondWayIntoAWalkedDirectory) {
  const TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "a/up").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "b/again").c_str()), 0);

  DirectoryGuard guard;
  const DirectoryVisit top = guard.Enter(dir.path());
  ASSERT_EQ(top, DirectoryVisit::kNew);
  const DirectoryVisit a = guard.Enter(dir / "a");
  ASSERT_EQ(a, DirectoryVisit::kNew);
  // The link back up names a directory on the branch; it is also one walked before, and the
  // branch is what tells the loop.
  EXPECT_EQ(guard.Enter(dir / "a/up"), DirectoryVisit::kOnBranch);
  guard.Leave(a);
  const DirectoryVisit b = guard.Enter(dir / "b");
  ASSERT_EQ(b, DirectoryVisit::kNew);
  EXPECT_EQ(guard.Enter(dir / "b/again"), DirectoryVisit::kWalkedBefore);
  guard.Leave(b);
  EXPECT_EQ(guard.Enter(dir / "missing"), DirectoryVisit::kUnknown);
  guard.Leave(top);
  // Once left, the top is no longer on the branch, but it was walked.
  EXPECT_EQ(guard.Enter(dir.path()), DirectoryVisit::kWalkedBefore);
}

TEST(SpectrumBufferTest, UnusableCountsGiveNoBufferAndUsableOnesAreZeroed) {
  const struct {
    const char* fault;
    std::int64_t count;
    std::size_t size;
  } cases[] = {{"zero pixels", 0, 0},
               {"negative pixels", -5, 0},
               {"more than memory holds", std::numeric_limits<std::int64_t>::max(), 0},
               {"one pixel", 1, 1},
               {"a detector of 2048", 2048, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::vector<float> spectrum = AllocateSpectrum(c.count);
    ASSERT_EQ(spectrum.size(), c.size);
    for (const float value : spectrum) {
      EXPECT_EQ(value, 0.0f);
    }
  }
}

}  // namespace
