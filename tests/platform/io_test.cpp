#include "platform/io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_sink.h"

namespace veltrix {
namespace {

using test::RecordingSink;

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// Small pieces go on collected, each write below the size; a piece of the
// size or more goes on as it is, after what was collected before it.
TEST(CollectingSink, HandsOnLargePiecesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::size_t> written;  // the sizes handed on
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"an empty piece", {""}, {}},
      {"below the size", {"abc", "de"}, {5}},
      {"filling up", {std::string(6, 'a'), std::string(3, 'b'), std::string(4, 'c')}, {9, 4}},
      {"exactly the size", {std::string(10, 'a')}, {10}},
      {"a large piece after small ones", {"ab", std::string(25, 'x'), "cd"}, {2, 25, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink out;
    CollectingSink collecting(out, 10);
    std::string written;
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(collecting.write(piece));
      written += piece;
    }
    ASSERT_TRUE(collecting.flush());
    ASSERT_TRUE(collecting.flush());  // nothing more to hand on
    std::vector<std::size_t> sizes;
    for (const std::string& w : out.writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.written);
    EXPECT_EQ(joined(out.writes), written);
  }
}

TEST(CollectingSink, PassesTheSinksErrorOn) {
  RecordingSink out;
  CollectingSink collecting(out, 10);
  ASSERT_TRUE(collecting.write("abcdef"));
  out.failing = true;
  auto full = collecting.write("ghijkl");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "write C:\\out.xml: no space left on device");
  ASSERT_TRUE(collecting.write("m"));
  EXPECT_FALSE(collecting.flush());
}

}  // namespace
}  // namespace veltrix
