// The progress channel seen from outside: the lines a parent reads from a
// FIFO or a file while an action runs, and that asking for them changes
// nothing else the program does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/drives_fixture.h"
#include "formats/json.h"
#include "records/progress.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A timeline whose edit uses every one of `urls`.
std::string timeline(const std::vector<std::string>& urls) {
  std::string assets, clips;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    assets += R"(<asset id="r)" + std::to_string(i) + R"(" src=")" + urls[i] + R"("/>)";
    clips += R"(<asset-clip ref="r)" + std::to_string(i) + R"("/>)";
  }
  return R"(<fcpxml version="1.10"><resources>)" + assets +
         R"(</resources><library><event><project name="P"><sequence><spine>)" + clips +
         R"(</spine></sequence></project></event></library></fcpxml>)";
}

// Every line of `text`, each of which must be a line as the program writes
// its records: compact JSON with exactly our keys in their order, whose
// reading gives back the same text.
std::vector<ProgressLine> parse(const std::string& text) {
  std::vector<ProgressLine> lines;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut off: " << text;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string raw = text.substr(start, end - start + 1);
    ProgressLine line;
    if (auto read = json::decodeBuffer(raw, line); !read) {
      ADD_FAILURE() << read.error().message << ": " << raw;
      continue;
    }
    EXPECT_EQ(json::writeLine(line).value_or(""), raw);
    lines.push_back(line);
  }
  return lines;
}

// What every report must be: a first line while working, counts that never
// go down, totals that never change once known and are never passed, and
// a last line that says how it ended and is the only one to say so.
void expectReport(const std::vector<ProgressLine>& lines, const std::string& action, const std::string& end) {
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> stages = {"timeline", "examining", "copying", "writing", "verifying"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ProgressLine& line = lines[i];
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(line.Action, action);
    EXPECT_EQ(line.State, i + 1 < lines.size() ? "working" : end);
    EXPECT_NE(std::find(stages.begin(), stages.end(), line.Stage), stages.end()) << line.Stage;
    if (line.Files) {
      EXPECT_LE(line.FilesDone, *line.Files);
    }
    if (line.Bytes) {
      EXPECT_LE(line.BytesDone, *line.Bytes);
    }
    if (i == 0) continue;
    const ProgressLine& before = lines[i - 1];
    EXPECT_GE(line.FilesDone, before.FilesDone);
    EXPECT_GE(line.BytesDone, before.BytesDone);
    if (before.Files) {
      EXPECT_EQ(line.Files, before.Files);
    }
    if (before.Bytes) {
      EXPECT_EQ(line.Bytes, before.Bytes);
    }
  }
}

class Progress : public DrivesTest {
 protected:
  // `count` media of `size` bytes each on drive `drive`, and a timeline on C:
  // that uses them all; returns the timeline's Windows path.
  std::string media(int count, std::size_t size, char drive = 'C') {
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) {
      const std::string name = "clip" + std::to_string(i) + ".mov";
      writeHostFile(drives() / std::string(1, drive) / "Media" / name, std::string(size, char('a' + i % 26)));
      urls.push_back("file:///" + std::string(1, drive) + ":/Media/" + name);
    }
    put(R"(C:\Edits\cut.fcpxml)", timeline(urls));
    return R"(C:\\Edits\\cut.fcpxml)";
  }

  std::string pack(const std::string& progress = "") const {
    return R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out")" +
           (progress.empty() ? "" : ",\"Progress\":" + jsonText(progress)) + "}";
  }

  void SetUp() override { fs::create_directories(host(R"(C:\Out)")); }
};

TEST_F(Progress, APackReadThroughAFifoWhileItRuns) {
  media(300, 64 << 10);
  // Read as a parent reads it, on a thread of its own.
  test::PipeReader reader(drives() / "C" / "progress");
  const auto start = Clock::now();
  const test::Run run = veltrix(pack(R"(C:\progress)"));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::vector<ProgressLine> lines = parse(reader.finish());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(R"({"Folder":"C:\\Out\\Packed Edit )")) << run.out;
  expectReport(lines, "pack", "done");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().Stage, "timeline");
  const ProgressLine& last = lines.back();
  EXPECT_EQ(last.Files, 300);
  EXPECT_EQ(last.FilesDone, 300);
  EXPECT_EQ(last.Bytes, std::int64_t{300} << 16);
  EXPECT_EQ(last.BytesDone, last.Bytes);
  // About four lines a second, the first and the last aside.
  EXPECT_LE(lines.size(), 2 + static_cast<std::size_t>(seconds * 4 + 1)) << seconds << " s";
}

TEST_F(Progress, OpenCountsTheFilesItVerifies) {
  media(3, 1000);
  const test::Run packed = veltrix(pack());
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string folder;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
    folder = entry.path().filename().string();
  const std::string request = R"({"Action":"open","Folder":"C:\\Out\\)" + folder + "\"";
  const test::Run plain = veltrix(request + "}");
  const test::Run followed = veltrix(request + R"(,"Progress":"C:\\open.jsonl"})");
  EXPECT_EQ(followed.status, plain.status);
  EXPECT_EQ(followed.out, plain.out);
  EXPECT_EQ(followed.err, plain.err);
  const std::vector<ProgressLine> lines = parse(readHostFile(host(R"(C:\open.jsonl)")));
  expectReport(lines, "open", "done");
  ASSERT_FALSE(lines.empty());
  // The three media and the pack's timeline.
  EXPECT_EQ(lines.back().Files, 4);
  EXPECT_EQ(lines.back().FilesDone, 4);
  EXPECT_GT(lines.back().BytesDone, 3000);
  EXPECT_EQ(lines.back().BytesDone, lines.back().Bytes);
}

// A failed action ends its report with a failed line, and its standard
// streams and status are those of the same request without progress. A
// rescue reports its start and its end.
TEST_F(Progress, EveryActionReportsHowItEnded) {
  media(2, 10);
  put(R"(C:\Shoot\A001.mov)", "picture");
  const std::string rescue =
      R"("Rescue":{"Camera":"C:\\Shoot\\A001.mov","Recorder":"C:\\Shoot\\A001.mov","FPS":25,"Duration":8,)"
      R"("RecorderDuration":120,"Offset":42.25,"Start":0,"End":6.5,"Width":1920,"Height":1080,)"
      R"("Channels":1})";
  struct Case {
    std::string name, request, action, end;
  };
  const Case cases[] = {
      {"missing timeline", R"({"Action":"pack","Timeline":"C:\\Edits\\none.fcpxml","Destination":"C:\\Out")",
       "pack", "failed"},
      {"missing destination",
       R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Nowhere")", "pack",
       "failed"},
      {"inspect of no timeline", R"({"Action":"inspect","Timeline":"C:\\Shoot\\A001.mov")", "inspect",
       "failed"},
      {"open of no pack", R"({"Action":"open","Folder":"C:\\Out")", "open", "failed"},
      {"rescue of bad timing", R"({"Action":"rescue","Destination":"C:\\Out","Rescue":{"FPS":25})", "rescue",
       "failed"},
      {"rescue", R"({"Action":"rescue","Destination":"C:\\Out",)" + rescue, "rescue", "done"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "C:\\p" + std::to_string(++n) + ".jsonl";
    const test::Run plain = veltrix(c.request + "}");
    const test::Run followed = veltrix(c.request + ",\"Progress\":" + jsonText(file) + "}");
    EXPECT_EQ(followed.status, plain.status);
    EXPECT_EQ(followed.err, plain.err);
    if (c.end == "failed") {
      EXPECT_EQ(followed.status, 1);
      EXPECT_EQ(followed.out, "");
      EXPECT_NE(followed.err, "");
    } else {
      EXPECT_EQ(followed.err, "");
    }
    const std::string text = readHostFile(host(file));
    expectReport(parse(text), c.action, c.end);
    // Only standard error carries the error.
    const std::string error = followed.err.substr(0, followed.err.size() - 1);
    if (!error.empty()) {
      EXPECT_EQ(text.find(error.substr(error.rfind(": ") + 1)), std::string::npos) << text;
    }
  }
}

// A channel that cannot be opened or written, or whose reader goes away,
// is given up: the pack succeeds as it would without it.
TEST_F(Progress, AChannelThatFailsChangesNothing) {
  media(20, 100 << 10);
  struct Case {
    std::string name, path;
    bool fifoClosedAtOnce = false;
  };
  std::vector<Case> cases = {
      {"in a missing folder", R"(C:\Missing\progress.jsonl)"},
      {"a folder", R"(C:\Out)"},
  };
  cases.push_back({"a device that is always full", "/dev/full"});
  cases.push_back({"a FIFO whose reader leaves", R"(C:\leaving)", true});
  const test::Run plain = veltrix(pack());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string result = plain.out.substr(plain.out.find(R"(\\Open in Editor)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::PipeReader> leaving;
    if (c.fifoClosedAtOnce) leaving.emplace(host(c.path), true);
    // Started as a parent starts it (every signal at its default action): a
    // write to a reader that has gone must not end it.
    const test::Run followed = runVeltrix(pack(c.path), {.env = {{"VELTRIX_DRIVES", drives().string()}}});
    if (leaving) leaving->finish();
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_EQ(followed.err, "");
    const std::size_t at = followed.out.find(R"(\\Open in Editor)");
    ASSERT_NE(at, std::string::npos) << followed.out;
    EXPECT_EQ(followed.out.substr(at), result);
  }
}

// Media on a share that answers every question late: the lines show the
// examination going on.
TEST_F(Progress, InspectOnASlowShareCountsTheExamination) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  TempFolder backing;
  const int count = 300;
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) {
    writeHostFile(backing.path() / "Media" / ("clip" + std::to_string(i) + ".mov"), std::string(i % 7, 'm'));
    urls.push_back("file:///M:/Media/clip" + std::to_string(i) + ".mov");
  }
  put(R"(C:\Edits\cut.fcpxml)", timeline(urls));
  fs::create_directory(drives() / "M");
  const std::string mount = std::string(VELTRIX_DRIVE_FS) + " slow '" + backing.path().string() + "' '" +
                            (drives() / "M").string() + "' 5000";
  ASSERT_EQ(std::system(mount.c_str()), 0);
  const test::Run run =
      veltrix(R"({"Action":"inspect","Timeline":"C:\\Edits\\cut.fcpxml","Progress":"C:\\p"})");
  std::ignore = std::system(("umount '" + (drives() / "M").string() + "'").c_str());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<ProgressLine> lines = parse(readHostFile(host(R"(C:\p)")));
  expectReport(lines, "inspect", "done");
  int examining = 0;
  for (const ProgressLine& line : lines)
    if (line.Stage == "examining" && line.Files == count && line.FilesDone > 0 && line.FilesDone < count)
      ++examining;
  EXPECT_GE(examining, 1) << "no line while the media were examined";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().FilesDone, count);
  EXPECT_EQ(lines.back().Bytes, lines.back().BytesDone);
  EXPECT_TRUE(run.out.ends_with(",\"Bytes\":" + std::to_string(*lines.back().Bytes) + "}\n")) << run.out;
#endif
}

}  // namespace
}  // namespace veltrix::test
