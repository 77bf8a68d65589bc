#include "pack/copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/sha256.h"
#include "support.h"

namespace veltrix {
namespace {

using test::blocksReadByThisThread;
using test::onMemoryFileSystem;
using test::patterned;
using test::readHostFile;
using test::TempFolder;
using test::writeHostFile;

// SHA-256 of zero bytes, written out so that the empty case does not lean on sha256Hex.
constexpr char emptySum[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Larger than one copy buffer, so that chunks meet.
std::string large() {
  std::string text;
  // Yields "0,1,2,..." up to 1318536, which is 9437186 bytes: two past 9 MiB, so the last chunk is
  // a partial one for any buffer of whole KiB. The running numbers make a lost, repeated or
  // swapped chunk change the checksum.
  for (int i = 0; text.size() < (std::size_t{9} << 20); ++i) text += std::to_string(i) + ",";
  return text;
}

TEST(Digest, ChecksumsTheWholeFile) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string content;
    // The short cases have fixed sums; the large one is compared with a hash taken over the whole
    // string at once.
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

// A lane's memory is made once and grown only for a larger file: whole
// aligned blocks, at most one device request, the same memory again for a
// smaller file.
TEST(TransferBufferTest, GrowsOnlyForALargerFile) {
  TransferBuffer buffer;
  const auto small = buffer.forFile(10);
  EXPECT_EQ(small.size(), deviceBlock);
  const auto large = buffer.forFile(std::int64_t{1} << 40);
  EXPECT_EQ(large.size(), std::size_t{4} << 20);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % deviceBlock, 0u);
  const auto again = buffer.forFile(deviceBlock + 1);
  EXPECT_EQ(again.size(), 2 * deviceBlock);
  EXPECT_EQ(again.data(), large.data());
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
    // None of these parent folders exists yet, so the copy has to create the whole chain.
    const std::string destination = tmp / (std::string("pack/") + c.name + "/Media/0001/clip.mov");
    writeHostFile(source, c.content);
    Entry entry = copyVerified(source, destination).value();
    // The copy knows no path within a pack, so it leaves this field empty.
    EXPECT_EQ(entry.Path, "");
    EXPECT_EQ(entry.SHA256, sha256Hex(c.content));
    EXPECT_EQ(entry.Bytes, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(readHostFile(destination), c.content);
    test::expectPosixMode(destination, 0644u);
    test::expectPosixMode(std::filesystem::path(destination).parent_path(), 0755u);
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
  // Checks the topmost new folder, since a leftover parent would be missed by looking for the file
  // alone.
  EXPECT_FALSE(std::filesystem::exists(tmp / "pack"));
}

TEST(CopyVerified, ReadBackThatDiffersFromWhatWasWrittenFails) {
  // The copy is changed (or lost) after it was written and before it is read back.
  struct Case {
    const char* name;
    // Runs between startCopy and finishCopy. "abd" has the length of "abc", so only its content
    // gives it away; a lost copy must end in the same message as a changed one.
    void (*tamper)(const std::string& destination);
  } cases[] = {
      {"changed", [](const std::string& d) { writeHostFile(d, "abd"); }},
      {"lost", [](const std::string& d) { std::filesystem::remove(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, because a copy refuses a destination that already exists.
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

// Onto a volume answered by a server, large files are hashed beside their
// transfers, each piece while the next one moves: the checksum is the whole
// file's at every size around a transfer's edges, and a byte changed in
// any half of a read-back still fails the copy.
TEST(CopyVerified, OntoAServerEveryByteIsHashedInTurn) {
  constexpr std::size_t request = std::size_t{4} << 20;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t changedAt;  // past the end: nothing changed
  } cases[] = {
      {"one request", request, SIZE_MAX},
      {"a byte more", request + 1, SIZE_MAX},
      {"requests and a part block", 2 * request + 4097, SIZE_MAX},
      {"changed in a first half", 2 * request + 4097, request + 5},
      {"changed in a second half", 2 * request + 4097, request + request / 2 + 7},
      {"changed in the last byte", 2 * request + 4097, 2 * request + 4096},
  };
  TransferBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string content = patterned(c.size);
    writeHostFile(tmp / "source", content);
    auto written = startCopy(
        tmp / "source", tmp / "copy", std::nullopt, buffer, [] { return Status{}; }, {}, Destination::served);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    if (c.changedAt < c.size) {
      std::string changed = content;
      changed[c.changedAt] ^= 0x20;
      writeHostFile(tmp / "copy", changed);
    }
    auto entry = finishCopy(std::move(*written), buffer);
    if (c.changedAt < c.size) {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error().message, "Read-back verification failed for " + (tmp / "source"));
    } else {
      ASSERT_TRUE(entry.has_value()) << entry.error().message;
      EXPECT_EQ(entry->SHA256, sha256Hex(content));
      EXPECT_EQ(entry->Bytes, static_cast<std::int64_t>(c.size));
      EXPECT_EQ(readHostFile(tmp / "copy"), content);
    }
  }
}

// Behind the writer's back the copy is written again through the system's
// cache, as a buffered write would leave it: the read-back must take every
// block from the device all the same, and still catch a changed byte.
TEST(CopyVerified, ReadBackComesFromTheDevice) {
  TempFolder folder;
  if (onMemoryFileSystem(folder.path())) GTEST_SKIP() << "no device under " << folder.path();
  const std::string content = patterned(std::size_t{4} << 20);
  std::string changed = content;
  // Flips one bit at offset 2097152, the middle of the 4 MiB, and leaves the size as it was.
  changed[changed.size() / 2] ^= 1;
  struct Case {
    const char* name;
    const std::string& rewritten;
    bool verified;
  } cases[] = {{"same bytes", content, true}, {"one byte changed", changed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    writeHostFile(tmp / "source", content);
    auto written = startCopy(tmp / "source", tmp / "copy");
    ASSERT_TRUE(written.has_value()) << written.error().message;
    writeHostFile(tmp / "copy", c.rewritten);
    EXPECT_EQ(readHostFile(tmp / "copy"), c.rewritten);

    // Taken after the check above so that its reads do not count. The counter covers this thread
    // alone, so the read-back has to happen on the calling thread to be seen.
    const std::uint64_t before = blocksReadByThisThread();
    auto entry = finishCopy(std::move(*written));
    // 4 MiB in blocks of 512 bytes is 8192. More is allowed, as other reads may add to the count;
    // fewer means that some of the copy came from the cache.
    EXPECT_GE(blocksReadByThisThread() - before, content.size() / 512);
    if (c.verified) {
      ASSERT_TRUE(entry.has_value()) << entry.error().message;
      EXPECT_EQ(entry->SHA256, sha256Hex(content));
    } else {
      ASSERT_FALSE(entry.has_value());
      EXPECT_EQ(entry.error().message, "Read-back verification failed for " + (tmp / "source"));
    }
  }
}

TEST(CopyVerified, SourceThatChangesFailsNamingIt) {
  using std::chrono_literals::operator""h;
  struct Case {
    const char* name;
    void (*change)(const std::string& source);  // after the source was examined
  } cases[] = {
      {"appended to", [](const std::string& s) { std::ofstream(s, std::ios::app) << "d"; }},
      {"truncated", [](const std::string& s) { std::filesystem::resize_file(s, 2); }},
      {"rewritten at its size",
       [](const std::string& s) {
         writeHostFile(s, "xyz");
         // "xyz" is as long as "abc", so the size cannot tell. Moving the time by an hour makes
         // the change visible even where both writes get the same timestamp.
         std::filesystem::last_write_time(s, std::filesystem::last_write_time(s) + 1h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string source = tmp / "clip.mov";
    writeHostFile(source, "abc");
    // Must be taken before the change: it is the state that the copy holds the source to.
    const FileInfo examined = stat(source).value();
    c.change(source);
    auto entry = copyVerified(source, tmp / "pack/Media/0001/clip.mov", examined);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, "Media file changed while being copied: " + source);
    EXPECT_FALSE(std::filesystem::exists(tmp / "pack"));
  }
}

// A file of the system whose size reads 0 while it holds text: to the copy
// it is what a file appended to after it was opened looks like.
TEST(CopyVerified, SourceThatGrowsWhileCopiedFails) {
  const std::string source = "/proc/self/status";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no " << source;
  TempFolder tmp;
  // No examined state is passed here, so the growth has to be noticed from what the copy itself
  // sees of the source.
  auto entry = copyVerified(source, tmp / "status");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message, "Media file changed while being copied: " + source);
}

}  // namespace
}  // namespace veltrix
