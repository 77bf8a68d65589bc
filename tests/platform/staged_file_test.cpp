#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/winpath.h"
#include "support.h"

namespace veltrix {
namespace {

using test::entryNames;
using test::readHostFile;
using test::TempFolder;
using test::writeHostFile;
using Existing = StagedFile::Existing;
using Names = std::vector<std::string>;

// A staged file of `content` in `folder`, committed to `name` there.
Status stageAndCommit(const TempFolder& folder, const std::string& content, const char* name,
                      Existing existing) {
  StagedFile staged = TRY(StagedFile::create(folder.path().string(), ".stage-"));
  EXPECT_TRUE(winpath::base(staged.path()).starts_with(".stage-")) << staged.path();
  TRY(staged.file().write(content));
  return staged.commit(folder / name, existing);
}

TEST(StagedFile, CommittedFileHasOnlyItsFinalName) {
  for (Existing existing : {Existing::keep, Existing::replace}) {
    TempFolder tmp;
    ASSERT_TRUE(stageAndCommit(tmp, "alpha", "a.json", existing));
    EXPECT_EQ(entryNames(tmp.path()), Names{"a.json"});
    EXPECT_EQ(readHostFile(tmp / "a.json"), "alpha");
  }
}

// Replacing takes the name of an existing file; keeping fails and leaves it.
TEST(StagedFile, CommitOverAnExistingFileReplacesOrKeepsIt) {
  struct Case {
    Existing existing;
    bool commits;
    const char* content;
  };
  for (const Case& c : {Case{Existing::replace, true, "later"}, Case{Existing::keep, false, "earlier"}}) {
    SCOPED_TRACE(c.content);
    TempFolder tmp;
    writeHostFile(tmp / "a.json", "earlier");
    EXPECT_EQ(stageAndCommit(tmp, "later", "a.json", c.existing).has_value(), c.commits);
    EXPECT_EQ(entryNames(tmp.path()), Names{"a.json"});
    EXPECT_EQ(readHostFile(tmp / "a.json"), c.content);
  }
}

TEST(StagedFile, NeverCommittedFileLeavesNothing) {
  TempFolder tmp;
  std::optional<StagedFile> moved;
  {
    auto staged = StagedFile::create(tmp.path().string(), ".stage-");
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(staged->file().write("half"));
    EXPECT_EQ(entryNames(tmp.path()), Names{winpath::base(staged->path())});
    // The one it was moved to owns the file now: the moved-from one, gone
    // first, leaves it.
    moved.emplace(std::move(*staged));
  }
  EXPECT_EQ(entryNames(tmp.path()).size(), 1u);
  moved.reset();
  EXPECT_TRUE(entryNames(tmp.path()).empty());
}

}  // namespace
}  // namespace veltrix
