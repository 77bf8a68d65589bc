/*
 * Puts hand-written board files in a temporary folder and checks how they load, how approval
 * bodies are decoded and what a sign-off leaves on disk. Loading ends in an error, in success
 * without a board (JSON null) or in a board that may have no rows, which is why results are
 * dereferenced twice. A board must be the whole text of its file, while an approval may be
 * followed by other text. Sign-offs get names the caller does not choose, so the tests list the
 * folder to find them.
 */
#include "phone/board.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <regex>
#include <set>

#include "support.h"

namespace veltrix {
namespace {

using test::readHostFile;
using test::TempFolder;
using test::writeHostFile;

// The board as a thread that may wait reads it.
Outcome<Board> load(const std::string& folder) {
  // TRY returns early with the error of loadBoard, so the dereference below is reached only on
  // success.
  auto board = TRY(loadBoard(folder, Access::mayWait));
  return *board;
}

// Names with a leading dot are listed too, which the sign-off files need. The order is
// unspecified, so callers must not rely on it.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Keys match in any case (id, LINE, new), and a null Old reads the same as one left out.
TEST(LoadBoard, ReadsTheRowsAsWritten) {
  TempFolder folder;
  writeHostFile(folder / "board.json", R"( [
    {"id": "r1", "LINE": "Hello <b>", "status": "waiting", "Old": null,
     "new": {"ID": "t1", "Name": "Take 3", "Path": "C:\\Takes\\t1.mov", "Start": 12.5, "End": 14}},
    {"ID": "r2", "Line": "Bye", "Old": {"ID": "t0"}}
  ]
  )");
  auto board = load(folder.path().string());
  ASSERT_TRUE(board) << board.error().message;
  ASSERT_TRUE(*board);
  ASSERT_EQ((*board)->size(), 2u);
  // The outer star opens the Outcome, the inner one the board that may be absent.
  const Pickup& first = (**board)[0];
  EXPECT_EQ(first.ID, "r1");
  EXPECT_EQ(first.Line, "Hello <b>");
  EXPECT_FALSE(first.Old);
  ASSERT_TRUE(first.New);
  EXPECT_EQ(first.New->ID, "t1");
  EXPECT_EQ(first.New->Name, "Take 3");
  EXPECT_EQ(first.New->Path, "C:\\Takes\\t1.mov");
  EXPECT_EQ(first.New->Start, 12.5);
  EXPECT_EQ(first.New->End, 14);
  const Pickup& second = (**board)[1];
  ASSERT_TRUE(second.Old);
  EXPECT_EQ(second.Old->ID, "t0");
  // A field missing from a clip that is present reads as empty and does not fail the load.
  EXPECT_EQ(second.Old->Path, "");
  EXPECT_FALSE(second.New);
}

TEST(LoadBoard, EmptyAndNullAreDifferentValidBoards) {
  TempFolder folder;
  writeHostFile(folder / "board.json", " [] \n");
  auto empty = load(folder.path().string());
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);
  EXPECT_TRUE((*empty)->empty());

  writeHostFile(folder / "board.json", "null");
  auto absent = load(folder.path().string());
  ASSERT_TRUE(absent);
  // The load succeeded, but there is no board in it; for [] above there is one, with no rows.
  EXPECT_FALSE(*absent);
}

TEST(LoadBoard, FailsAsAWholeOnAnythingButOneBoard) {
  // Key case is forgiven, value types are not: a quoted "1" is no number for Start. A good first
  // row does not save a board with a bad second one, and a byte order mark before the array is
  // refused.
  const char* broken[] = {
      "[] []",
      "[],",
      "[]x",
      "",
      "[{\"ID\": 1}]",
      "[{\"New\": {\"Start\": \"1\"}}]",
      "[1]",
      "{}",
      "[{\"ID\": \"r1\"}, 2]",
      "[{\"ID\": \"r1\"",
      "\xef\xbb\xbf[]",
  };
  TempFolder folder;
  for (const char* content : broken) {
    SCOPED_TRACE(content);
    writeHostFile(folder / "board.json", content);
    EXPECT_FALSE(load(folder.path().string()));
  }
}

TEST(LoadBoard, MissingFileOrFolderFailsWithThePlatformText) {
  TempFolder folder;
  auto board = load(folder.path().string());
  ASSERT_FALSE(board);
  // Only the end of the message is compared, as the temporary folder's path comes before it.
  EXPECT_NE(board.error().message.find("board.json: no such file or directory"), std::string::npos)
      << board.error().message;
  EXPECT_FALSE(load((folder.path() / "gone").string()));
}

// A FIFO would hold a serving thread until a writer came.
TEST(LoadBoard, AFifoIsRefusedWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs";
#else
  TempFolder folder;
  ASSERT_EQ(::mkfifo((folder.path() / "board.json").c_str(), 0644), 0);
  auto board = load(folder.path().string());
  ASSERT_FALSE(board);
  // The load may wait, yet the FIFO is still refused for its file type.
  EXPECT_TRUE(board.error().message.ends_with("board.json: not a regular file")) << board.error().message;
#endif
}

// Decoding stops after the first value, so in the third case the second object changes nothing:
// Line stays r1 and Clip is empty. An empty object is a valid approval with both fields empty, but
// a body with no value at all fails.
TEST(DecodeApproval, TakesTheFirstValueOfTheBody) {
  struct Case {
    std::string body;
    bool decoded;
    std::string line, clip;
  } cases[] = {
      {R"({"Line":"r1","Clip":"t1"})", true, "r1", "t1"},
      {R"( {"line":"r1","CLIP":"t1","Other":[1]} trailing)", true, "r1", "t1"},
      {R"({"Line":"r1"}{"Line":"r2"})", true, "r1", ""},
      {"{}", true, "", ""},
      {"", false},
      {"  ", false},
      {"[]", false},
      {R"({"Line":1})", false},
      {R"({"Line":"r1")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto approval = decodeApproval(c.body);
    // Must stop the test on a mismatch, because the lines below dereference the approval.
    ASSERT_EQ(approval.has_value(), c.decoded);
    if (!c.decoded) continue;
    EXPECT_EQ(approval->Line, c.line);
    EXPECT_EQ(approval->Clip, c.clip);
  }
}

TEST(RecordSignOff, LeavesOneCompleteFileUnderAJsonName) {
  TempFolder folder;
  ASSERT_TRUE(recordSignOff(folder.path().string(), Approval{"r<1>", "t&1"}));
  auto files = entries(folder.path());
  // The count also shows that no partial or temporary file stays behind.
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  // The number is plain decimal without leading zeros: 0 and 17 match, 017 does not.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.approve-(0|[1-9][0-9]*)\.json)"))) << name;
  EXPECT_EQ(readHostFile(files[0]), R"({"Line":"r\u003c1\u003e","Clip":"t\u00261"})");
  test::expectPosixMode(files[0], 0600u);
}

TEST(RecordSignOff, SameTakeTwiceGivesTwoFiles) {
  TempFolder folder;
  Approval approval{"r1", "t1"};
  ASSERT_TRUE(recordSignOff(folder.path().string(), approval));
  ASSERT_TRUE(recordSignOff(folder.path().string(), approval));
  auto files = entries(folder.path());
  ASSERT_EQ(files.size(), 2u);
  // A repeated approval must get a new name and not replace the first file, though the contents
  // are equal.
  EXPECT_NE(files[0], files[1]);
  EXPECT_EQ(readHostFile(files[0]), readHostFile(files[1]));
}

TEST(RecordSignOff, FailsWhenTheFolderIsMissing) {
  TempFolder folder;
  // A missing folder is reported as an error; the call does not succeed by creating it.
  EXPECT_FALSE(recordSignOff((folder.path() / "gone").string(), Approval{"r1", "t1"}));
}

}  // namespace
}  // namespace veltrix
