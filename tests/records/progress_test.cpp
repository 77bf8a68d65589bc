#include "records/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/standard_streams.h"
#include "support.h"

namespace veltrix {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<ProgressLine> lines(const std::string& text) {
  std::vector<ProgressLine> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ProgressLine line;
    EXPECT_TRUE(json::decodeBuffer(text.substr(start, end - start), line)) << text;
    out.push_back(line);
  }
  return out;
}

TEST(ProgressReport, LinesHoldNullTotalsUntilTheyAreKnown) {
  ProgressLine line{
      .Action = "inspect", .Stage = "examining", .State = "working", .FilesDone = 2, .File = "C:\\a<b>.mov"};
  EXPECT_EQ(json::writeLine(line).value(),
            R"({"Action":"inspect","Stage":"examining","State":"working","Files":null,"FilesDone":2,)"
            R"("Bytes":null,"BytesDone":0,"File":"C:\\a\u003cb\u003e.mov"})"
            "\n");
  line.Files = 3;
  line.Bytes = 0;
  EXPECT_TRUE(json::writeLine(line).value().find(R"("Files":3,"FilesDone":2,"Bytes":0,)") !=
              std::string::npos);
}

// Changes by the thousand come out as a few lines, the last of them whole.
TEST(ProgressReport, LinesComeAtMostFourASecond) {
  test::PipeReader reader;
  const auto start = Clock::now();
  std::int64_t changes = 0;
  {
    ProgressReport report(reader.path(), "pack", "copying");
    report.files(1);
    while (Clock::now() - start < std::chrono::milliseconds(1200)) {
      report.bytesDone(1);
      ++changes;
    }
    report.fileDone();
    report.finish(true);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::vector<ProgressLine> got = lines(reader.finish());
  ASSERT_GE(got.size(), 3u) << "no line while it worked";
  EXPECT_LE(got.size(), 2 + static_cast<std::size_t>(seconds * 4 + 1));
  EXPECT_EQ(got.front().State, "working");
  EXPECT_EQ(got.front().BytesDone, 0);
  EXPECT_EQ(got.back().State, "done");
  EXPECT_EQ(got.back().BytesDone, changes);
  EXPECT_EQ(got.back().FilesDone, 1);
}

// A report given up without finish() (an exception on the way out) ends
// with a failed line; counts from outside stop at the largest number, and
// negative ones count as nothing.
TEST(ProgressReport, AReportGivenUpEndsFailedAndItsCountStopsAtTheLargest) {
  test::PipeReader reader;
  {
    ProgressReport report(reader.path(), "open", "verifying");
    report.bytesDone(INT64_MAX - 1);
    report.bytesDone(-5);
    report.bytesDone(2);
    report.bytesDone(1);
  }
  const std::vector<ProgressLine> got = lines(reader.finish());
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.back().State, "failed");
  EXPECT_EQ(got.back().BytesDone, INT64_MAX);
}

// A FIFO that no one opens for reading holds the writer's open: the end of
// the action waits for its last line only a moment.
TEST(ProgressReport, AReaderThatNeverComesHoldsTheEndUpOnlyBriefly) {
#ifdef _WIN32
  GTEST_SKIP() << "a FIFO is a POSIX file";
#else
  ignoreBrokenPipes();  // as the program does first thing
  test::TempFolder tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = Clock::now();
  {
    ProgressReport report(fifo, "pack", "timeline");
    report.finish(true);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // Lets the writer's open go on, into a FIFO without a reader.
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
#endif
}

}  // namespace
}  // namespace veltrix
