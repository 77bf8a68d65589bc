#include "platform/staged_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/winpath.h"
#include "support.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using testing::readHostFile;
using testing::TempFolder;
using testing::writeHostFile;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StagedFolder, CommittedFolderHoldsItsFilesUnderTheFinalName) {
  TempFolder tmp;
  std::string finalPath = tmp / "Done 1";
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(winpath::base(staged->path()), ".stage-" + staged->number());
    ASSERT_TRUE(staged->writeDurably("a.txt", "alpha"));
    ASSERT_TRUE(makeFolders(winpath::join(staged->path(), "sub")));
    ASSERT_TRUE(staged->writeDurably("sub\\b.txt", "beta"));
    ASSERT_TRUE(staged->commit(finalPath));
  }
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"Done 1"});
  EXPECT_EQ(readHostFile(tmp / "Done 1/a.txt"), "alpha");
  EXPECT_EQ(readHostFile(tmp / "Done 1/sub/b.txt"), "beta");
}

TEST(StagedFolder, UncommittedOrRefusedFolderLeavesNothing) {
  TempFolder tmp;
  writeHostFile(tmp / "Done 1/old.txt", "earlier");
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(staged->writeDurably("a.txt", "alpha"));
    auto again = staged->writeDurably("a.txt", "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("create ")) << again.error().message;
    // An existing folder under the final name is never replaced.
    ASSERT_FALSE(staged->commit(tmp / "Done 1"));
  }
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"Done 1"});
  EXPECT_EQ(readHostFile(tmp / "Done 1/old.txt"), "earlier");
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged);
    std::optional<StagedFolder> moved(std::move(*staged));
    ASSERT_TRUE(moved->writeDurably("x", "y"));
  }
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"Done 1"});
}

// Folders of the prefix whose owner has ended are removed before a new one
// is made; a live one, a foreign name and another prefix are left alone.
TEST(StagedFolder, ReclaimsLeftoversOfEndedOwnersOnly) {
  TempFolder tmp;
  writeHostFile(tmp / ".stage-123/Media/0001/clip.mov", "left by a crash");
  writeHostFile(tmp / ".stage-456/partial.mov", "being written");
  writeHostFile(tmp / ".stage-abc/mine.txt", "not a name made here");
  writeHostFile(tmp / ".other-789/x", "another prefix");
  auto live = lockFolder(tmp / ".stage-456");
  ASSERT_TRUE(live && *live);
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged) << staged.error().message;
    // The new folder is live too: a second maker leaves it alone.
    auto second = StagedFolder::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(fs::exists(hostPath(staged->path())));
    EXPECT_FALSE(fs::exists(tmp / ".stage-123"));
    EXPECT_EQ(readHostFile(tmp / ".stage-456/partial.mov"), "being written");
    EXPECT_EQ(readHostFile(tmp / ".stage-abc/mine.txt"), "not a name made here");
    EXPECT_EQ(readHostFile(tmp / ".other-789/x"), "another prefix");
  }
}

}  // namespace
}  // namespace veltrix
