#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/winpath.h"
#include "support.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using test::readHostFile;
using test::TempFolder;
using test::writeHostFile;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A staged file of `content` in `folder`, committed to `name` there.
Status stageAndCommit(const TempFolder& folder, const std::string& content, const char* name,
                      StagedFile::Existing existing) {
  StagedFile staged = TRY(StagedFile::create(folder.path().string(), ".stage-"));
  EXPECT_TRUE(winpath::base(staged.path()).starts_with(".stage-")) << staged.path();
  TRY(staged.file().write(content));
  return staged.commit(folder / name, existing);
}

TEST(StagedFile, CommittedFileHasOnlyItsFinalName) {
  for (auto existing : {StagedFile::Existing::keep, StagedFile::Existing::replace}) {
    TempFolder tmp;
    ASSERT_TRUE(stageAndCommit(tmp, "alpha", "a.json", existing));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"a.json"});
    EXPECT_EQ(readHostFile(tmp / "a.json"), "alpha");
  }
}

TEST(StagedFile, ReplacingCommitTakesTheNameOfAnExistingFile) {
  TempFolder tmp;
  writeHostFile(tmp / "a.json", "earlier");
  ASSERT_TRUE(stageAndCommit(tmp, "later", "a.json", StagedFile::Existing::replace));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"a.json"});
  EXPECT_EQ(readHostFile(tmp / "a.json"), "later");
}

TEST(StagedFile, KeepingCommitFailsOnAnExistingFileAndLeavesIt) {
  TempFolder tmp;
  writeHostFile(tmp / "a.json", "earlier");
  EXPECT_FALSE(stageAndCommit(tmp, "later", "a.json", StagedFile::Existing::keep));
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"a.json"});
  EXPECT_EQ(readHostFile(tmp / "a.json"), "earlier");
}

TEST(StagedFile, NeverCommittedFileLeavesNothing) {
  TempFolder tmp;
  {
    auto staged = StagedFile::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(staged->file().write("half"));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{winpath::base(staged->path())});
    // The one it was moved to owns the file now.
    std::optional<StagedFile> moved(std::move(*staged));
    EXPECT_EQ(entries(tmp.path()).size(), 1u);
  }
  EXPECT_TRUE(entries(tmp.path()).empty());
}

}  // namespace
}  // namespace veltrix
