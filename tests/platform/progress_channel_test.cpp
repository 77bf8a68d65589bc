/*
 * Opens ProgressChannel on files and on pipes and checks what arrives at the other end. Lines must
 * arrive whole and in the order written, and a failed open or write must come back as an error
 * whose message names the path. The pipe tests pair the channel with a PipeReader, which supplies
 * the path to open.
 */
#include "platform/progress_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/standard_streams.h"
#include "support.h"

namespace veltrix {
namespace {

using test::PipeReader;
using test::TempFolder;

TEST(ProgressChannel, AppendsToAFileAndCreatesAMissingOne) {
  TempFolder tmp;
  test::writeHostFile(tmp.path() / "old", "earlier\n");
  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    const std::string path = tmp / name;
    for (const char* line : {"one\n", "two\n"}) {
      // Opened anew for each line, so "two" following "one" shows that a second open appends
      // rather than truncates.
      auto channel = ProgressChannel::open(path);
      ASSERT_TRUE(channel) << channel.error().message;
      EXPECT_TRUE(channel->write(line));
    }
    EXPECT_EQ(test::readHostFile(path), std::string(name) == "old" ? "earlier\none\ntwo\n" : "one\ntwo\n");
  }
  // Only "new" was created by the channel; "old" got its mode from the test's own helper.
  test::expectPosixMode(tmp.path() / "new", 0644);
}

TEST(ProgressChannel, LinesReachAPipesReaderInOrder) {
  PipeReader reader;
  {
    auto channel = ProgressChannel::open(reader.path());
    ASSERT_TRUE(channel) << channel.error().message;
    // Longer than a pipe takes at once in one piece.
    const std::string longLine(100000, 'x');
    for (const std::string& line : {std::string("first\n"), longLine + "\n", std::string("last\n")})
      EXPECT_TRUE(channel->write(line));
  }
  // The channel went out of scope with the block above, so its end is closed before the reader is
  // asked for all it got.
  EXPECT_EQ(reader.finish(), "first\n" + std::string(100000, 'x') + "\nlast\n");
}

// The process goes on: a write to a pipe without a reader fails, as any
// other write may, and raises nothing that ends it.
TEST(ProgressChannel, AReaderThatLeavesFailsTheWriteAndNothingElse) {
  ignoreBrokenPipes();  // as the program does first thing
  PipeReader reader(true);
  auto channel = ProgressChannel::open(reader.path());
  ASSERT_TRUE(channel) << channel.error().message;
  Status wrote;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A default Status counts as success, so the loop runs at least once. Writes may succeed until
  // the reader has gone; the ten seconds keep a write that never fails from hanging the test.
  while (wrote && std::chrono::steady_clock::now() < until) {
    wrote = channel->write("line\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().message.starts_with("write " + reader.path() + ": ")) << wrote.error().message;
}

TEST(ProgressChannel, WhatCannotBeOpenedIsAnError) {
  TempFolder tmp;
  auto inMissingFolder = ProgressChannel::open(tmp / "missing/progress");
  ASSERT_FALSE(inMissingFolder);
  EXPECT_EQ(inMissingFolder.error().message,
            "open " + (tmp / "missing/progress") + ": no such file or directory");
  // The path of an existing folder is refused too.
  EXPECT_FALSE(ProgressChannel::open(tmp.path().string()));
}

}  // namespace
}  // namespace veltrix
