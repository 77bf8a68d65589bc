#include "platform/staged_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/detail/owner.h"
#include "platform/winpath.h"
#include "support.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using test::entryNames;
using test::readHostFile;
using test::TempFolder;
using test::writeHostFile;

TEST(StagedFolder, CommittedFolderHoldsItsFilesUnderTheFinalName) {
  TempFolder tmp;
  std::string finalPath = tmp / "Done 1";
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-", {});
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(winpath::base(staged->path()), ".stage-" + staged->number());
    ASSERT_TRUE(staged->writeDurably("a.txt", "alpha"));
    ASSERT_TRUE(makeFolders(winpath::join(staged->path(), "sub")));
    ASSERT_TRUE(staged->writeDurably("sub\\b.txt", "beta"));
    ASSERT_TRUE(staged->commit(finalPath));
  }
  EXPECT_EQ(entryNames(tmp.path()), std::vector<std::string>{"Done 1"});
  EXPECT_EQ(readHostFile(tmp / "Done 1/a.txt"), "alpha");
  EXPECT_EQ(readHostFile(tmp / "Done 1/sub/b.txt"), "beta");
}

TEST(StagedFolder, UncommittedOrRefusedFolderLeavesNothing) {
  TempFolder tmp;
  writeHostFile(tmp / "Done 1/old.txt", "earlier");
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-", {});
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_TRUE(staged->writeDurably("a.txt", "alpha"));
    auto again = staged->writeDurably("a.txt", "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.starts_with("create ")) << again.error().message;
    // An existing folder under the final name is never replaced.
    ASSERT_FALSE(staged->commit(tmp / "Done 1"));
  }
  EXPECT_EQ(entryNames(tmp.path()), std::vector<std::string>{"Done 1"});
  EXPECT_EQ(readHostFile(tmp / "Done 1/old.txt"), "earlier");
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-", {});
    ASSERT_TRUE(staged);
    std::optional<StagedFolder> moved(std::move(*staged));
    ASSERT_TRUE(moved->writeDurably("x", "y"));
  }
  EXPECT_EQ(entryNames(tmp.path()), std::vector<std::string>{"Done 1"});
}

// A mark's record: machine, system start, process, and, unless it was written
// by an earlier version, the process's start.
std::string record(const std::string& host, const std::string& boot, std::uint64_t process,
                   std::optional<std::uint64_t> started = std::nullopt) {
  return host + "\n" + boot + "\n" + std::to_string(process) + "\n" +
         (started ? std::to_string(*started) + "\n" : "");
}

// Folders of the prefix whose maker has ended are removed before a new one
// is made, with their marks; a live one (by its lock, or by its record where
// the lock could be taken), a foreign name and another prefix are left alone.
TEST(StagedFolder, ReclaimsLeftoversOfEndedMakersOnly) {
  TempFolder tmp;
  const Owner self = currentOwner();
  const std::uint64_t gone = 0x7FFFFFF0;  // no process has this number
  ASSERT_FALSE(processRunning(gone));
  const long long old = std::chrono::duration_cast<std::chrono::seconds>(
                            (std::chrono::system_clock::now() - std::chrono::hours(25)).time_since_epoch())
                            .count();
  struct Leftover {
    std::string name;
    std::optional<std::string> mark;  // the record, when the folder has a mark
    bool aged;                        // untouched for more than a day
    bool kept;
  };
  const Leftover cases[] = {
      {".stage-1", record(self.host, self.boot, gone), false, false},
      {".stage-2", record(self.host, self.boot, self.process), false, true},
      {".stage-3", record(self.host, self.boot + "0", self.process), false, false},
      {".stage-4", record("elsewhere", "linux:x", 1), false, true},
      {".stage-5", record("elsewhere", "linux:x", 1), true, false},
      {".stage-6", "", false, true},
      {".stage-7", "half a rec", true, false},
      {".stage-8", std::nullopt, false, true},
      {".stage-9", std::nullopt, true, false},
      {".stage-10", record(self.host, self.boot, gone), false, false},  // its mark held below
      {".stage-abc", std::nullopt, true, true},
      {".other-11", record(self.host, self.boot, gone), true, true},
      // This process's number, given again to a process that started later
      // than the maker, and the maker itself.
      {".stage-13", record(self.host, self.boot, self.process, self.started - 1), false, false},
      {".stage-14", record(self.host, self.boot, self.process, self.started), false, true},
      {".stage-15", record(self.host, self.boot, self.process, 0) + "more\n", false, true},
  };
  for (const auto& c : cases) {
    writeHostFile(tmp / (c.name + "/Media/clip.mov"), "left");
    if (c.mark) writeHostFile(tmp / (c.name + ".lock"), *c.mark);
    if (!c.aged) continue;
    ASSERT_TRUE(test::setModified(tmp / c.name, old, 0));
    if (c.mark) {
      ASSERT_TRUE(test::setModified(tmp / (c.name + ".lock"), old, 0));
    }
  }
  // A mark without its folder, left by a crash just after a commit.
  writeHostFile(tmp / ".stage-12.lock", record(self.host, self.boot, gone));
  auto held = openForUpdate(tmp / ".stage-10.lock");
  ASSERT_TRUE(held);
  ASSERT_EQ(tryLock(*held).value_or(Locking::held), Locking::taken);
  {
    auto staged = StagedFolder::create(tmp.path().string(), ".stage-", {});
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_TRUE(fs::exists(hostPath(staged->path() + ".lock")));
    // The new folder is live too: a second maker leaves it alone.
    auto second = StagedFolder::create(tmp.path().string(), ".stage-", {});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(fs::exists(hostPath(staged->path())));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const bool heldHere = c.name == ".stage-10";
      EXPECT_EQ(fs::exists(tmp / c.name), c.kept || heldHere);
      EXPECT_EQ(fs::exists(tmp / (c.name + ".lock")), c.mark && (c.kept || heldHere));
    }
    EXPECT_FALSE(fs::exists(tmp / ".stage-12.lock"));
  }
}

TEST(StagedFolder, LocksExcludeOneAnother) {
  TempFolder tmp;
  writeHostFile(tmp / "mark", "");
  auto first = openForUpdate(tmp / "mark");
  auto second = openForUpdate(tmp / "mark");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tryLock(*first).value_or(Locking::held), Locking::taken);
  EXPECT_EQ(tryLock(*second).value_or(Locking::taken), Locking::held);
  ASSERT_TRUE(first->close());
  EXPECT_EQ(tryLock(*second).value_or(Locking::held), Locking::taken) << "a closed file holds no lock";
  EXPECT_TRUE(sameFile(*second, tmp / "mark"));
  // Moved away rather than removed: Windows keeps a removed file's name
  // while it is open.
  fs::rename(tmp / "mark", tmp / "moved");
  writeHostFile(tmp / "mark", "another");
  EXPECT_FALSE(sameFile(*second, tmp / "mark"));
}

}  // namespace
}  // namespace veltrix
