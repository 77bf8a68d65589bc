#include "pack/copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sha256.h"
#include "support.h"

namespace veltrix {
namespace {

using testing::readHostFile;
using testing::TempFolder;
using testing::writeHostFile;

constexpr char emptySum[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Larger than one copy buffer, so that chunks meet.
std::string large() {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{9} << 20); ++i) text += std::to_string(i) + ",";
  return text;
}

TEST(Digest, ChecksumsTheWholeFile) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string content;
    std::string sum;
  } cases[] = {
      {"empty", "", emptySum},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"several buffers", large(), sha256Hex(large())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeHostFile(tmp / c.name, c.content);
    EXPECT_EQ(digest(tmp / c.name).value(), c.sum);
  }
}

TEST(Digest, MissingFileFailsWithTheOpenError) {
  TempFolder tmp;
  auto sum = digest(tmp / "gone");
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().message, "open " + (tmp / "gone") + ": no such file or directory");
}

TEST(CopyVerified, CopiesIntoNewFoldersAndReportsChecksumAndSize) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"several buffers", large()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = tmp / c.name;
    const std::string destination = tmp / (std::string("pack/") + c.name + "/Media/0001/clip.mov");
    writeHostFile(source, c.content);
    Entry entry = copyVerified(source, destination).value();
    EXPECT_EQ(entry.Path, "");
    EXPECT_EQ(entry.SHA256, sha256Hex(c.content));
    EXPECT_EQ(entry.Bytes, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(readHostFile(destination), c.content);
    testing::expectPosixMode(destination, 0644u);
    testing::expectPosixMode(std::filesystem::path(destination).parent_path(), 0755u);
  }
}

TEST(CopyVerified, NeverTouchesAnExistingDestination) {
  TempFolder tmp;
  writeHostFile(tmp / "source", "new");
  writeHostFile(tmp / "destination", "old");
  auto entry = copyVerified(tmp / "source", tmp / "destination");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message, "create " + (tmp / "destination") + ": file exists");
  EXPECT_EQ(readHostFile(tmp / "destination"), "old");
}

TEST(CopyVerified, MissingSourceFailsBeforeAnythingIsCreated) {
  TempFolder tmp;
  auto entry = copyVerified(tmp / "gone", tmp / "pack/Media/0001/gone");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message, "open " + (tmp / "gone") + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(tmp / "pack"));
}

TEST(CopyVerified, ReadBackThatDiffersFromWhatWasWrittenFails) {
  // The copy is changed (or lost) after it was written and before it is read back.
  struct Case {
    const char* name;
    void (*tamper)(const std::string& destination);
  } cases[] = {
      {"changed", [](const std::string& d) { writeHostFile(d, "abd"); }},
      {"lost", [](const std::string& d) { std::filesystem::remove(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    writeHostFile(tmp / "source", "abc");
    auto written = startCopy(tmp / "source", tmp / "copy");
    ASSERT_TRUE(written.has_value()) << written.error().message;
    c.tamper(tmp / "copy");
    auto entry = finishCopy(std::move(*written));
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, "Read-back verification failed for " + (tmp / "source"));
  }
}

}  // namespace
}  // namespace veltrix
