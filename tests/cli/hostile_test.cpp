// Input that tries to make the program read what it was not asked to, or
// wait forever: NUL characters inside paths and FIFOs in place of files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <string>

#include "cli/drives_fixture.h"
#include "platform/sha256.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

class Hostile : public DrivesTest {};

std::string timelineWith(const std::string& url) {
  return R"(<fcpxml version="1.10"><resources><asset id="r1" src=")" + url +
         R"("></asset></resources><library><event><project name="P"><sequence><spine>)"
         R"(<asset-clip ref="r1"/></spine></sequence></project></event></library></fcpxml>)";
}

// A NUL would end the path early at the system: another file would be read
// and packed under the name of the one asked for.
TEST_F(Hostile, PathsHoldingNulAreRefused) {
  put(R"(C:\Media\a.mov)", "picture");
  put(R"(C:\Edits\cut.fcpxml)", timelineWith("file:///C:/Media/a.mov%00.txt"));
  fs::create_directories(host(R"(C:\Out)"));
  struct Case {
    std::string request, error;
  } cases[] = {
      {R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})",
       R"(stat C:\Media\a.mov\0.txt: invalid argument)"},
      {R"({"Action":"inspect","Timeline":"C:\\Edits\\cut.fcpxml\u0000.txt"})",
       R"(open C:\Edits\cut.fcpxml\0.txt: invalid argument)"},
      {R"({"Action":"open","Folder":"C:\\Out\u0000x"})",
       R"(open C:\Out\0x\Quillmarsh-Pack.json: invalid argument)"},
  };
  const auto before = snapshot(drives());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto run = veltrix(c.request);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n");
  }
  EXPECT_EQ(snapshot(drives()), before);
}

// A reader that closed its end of standard output or standard error makes
// the write fail, never the process die of a signal: the result stands (the
// pack is made) and the status is the request's own.
TEST_F(Hostile, AClosedStandardStreamIsAnIgnoredWrite) {
  put(R"(C:\Media\a.mov)", "picture");
  put(R"(C:\Edits\cut.fcpxml)", timelineWith("file:///C:/Media/a.mov"));
  fs::create_directories(host(R"(C:\Out)"));
  fs::create_directories(host(R"(C:\Review)"));
  const std::string review = (drives() / "C" / "Review").string();
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    bool outputClosed;
    int status;
  } cases[] = {
      {"pack", R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})", {}, true, 0},
      {"inspect", R"({"Action":"inspect","Timeline":"C:\\Edits\\cut.fcpxml"})", {}, true, 0},
      {"unknown action", R"({"Action":"bogus"})", {}, false, 1},
      {"phone mode refusing every address", "", {"phone", review, "0.0.0.0"}, false, 1},
      {"phone mode serving until its input ends", "", {"phone", review, "127.0.0.1"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = runVeltrix(c.input, {.args = c.args,
                                    .env = {{"VELTRIX_DRIVES", drives().string()}},
                                    .outputClosed = c.outputClosed,
                                    .errorClosed = !c.outputClosed});
    EXPECT_EQ(run.status, c.status);
  }
  int packs = 0;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
    packs += entry.path().filename().string().starts_with("Packed Edit ");
  EXPECT_EQ(packs, 1);
}

// A FIFO makes an open for reading wait for a writer, and a read wait for
// data: neither may happen.
TEST_F(Hostile, FifosAreRefusedWithoutWaiting) {
  if (targetIsWindows()) GTEST_SKIP() << "Windows has no FIFOs";
  const fs::path pack = host(R"(C:\Packs\P)");
  writeHostFile(pack / "Timeline.fcpxml", timelineWith("file:///QuillmarshPack/Media/0001/a.mov"));
  ASSERT_EQ(::mkfifo((pack / "Quillmarsh-Pack.json").c_str(), 0644), 0);
  auto run = veltrix(R"({"Action":"open","Folder":"C:\\Packs\\P"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "open C:\\Packs\\P\\Quillmarsh-Pack.json: not a regular file\n");

  // A listed media file that is a FIFO fails its check.
  fs::remove(pack / "Quillmarsh-Pack.json");
  fs::create_directories(pack / "Media/0001");
  ASSERT_EQ(::mkfifo((pack / "Media/0001/a.mov").c_str(), 0644), 0);
  const std::string timeline = readHostFile(pack / "Timeline.fcpxml");
  writeHostFile(pack / "Quillmarsh-Pack.json", R"({"Version":1,"Timeline":"Timeline.fcpxml","Files":[)"
                                               R"({"Path":"Media/0001/a.mov","SHA256":")" +
                                                   sha256Hex("") +
                                                   R"(","Bytes":0},)"
                                                   R"({"Path":"Timeline.fcpxml","SHA256":")" +
                                                   sha256Hex(timeline) + R"(","Bytes":)" +
                                                   std::to_string(timeline.size()) + "}]}");
  run = veltrix(R"({"Action":"open","Folder":"C:\\Packs\\P"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Packed file failed verification: Media/0001/a.mov\n");
  EXPECT_FALSE(fs::exists(pack / "Open in Editor.fcpxml"));

  // A FIFO as the timeline to pack.
  fs::create_directories(host(R"(C:\Edits)"));
  ASSERT_EQ(::mkfifo(host(R"(C:\Edits\fifo.fcpxml)").c_str(), 0644), 0);
  run = veltrix(R"({"Action":"inspect","Timeline":"C:\\Edits\\fifo.fcpxml"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "open C:\\Edits\\fifo.fcpxml: not a regular file\n");
}

// Memory running out ends a request with one line and a failure, never an
// abort, and leaves nothing behind.
// The lease this test holds, given up when the system asks for it back.
int leased = -1;
void giveUpLease(int) { ::fcntl(leased, F_SETLEASE, F_UNLCK); }

// A medium that another program holds under a lease (an NFS server's write
// delegation, Samba's kernel oplocks) is opened as the system intends: the
// open breaks the lease and waits for the holder to let go.
TEST_F(Hostile, LeasedMediaAreWaitedFor) {
  if (targetIsWindows()) GTEST_SKIP() << "leases are the Linux kernel's";
  put(R"(C:\Media\a.mov)", "leased");
  put(R"(C:\Edits\cut.fcpxml)", timelineWith("file:///C:/Media/a.mov"));
  struct sigaction onBreak {};
  onBreak.sa_handler = giveUpLease;
  onBreak.sa_flags = SA_RESTART;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGIO, &onBreak, &before), 0);
  leased = ::open(host(R"(C:\Media\a.mov)").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(leased, 0);
  ASSERT_EQ(::fcntl(leased, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
  auto run = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\"})");
  ::close(leased);
  ::sigaction(SIGIO, &before, nullptr);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(Hostile, RunningOutOfMemoryIsAnErrorLine) {
  if (targetIsWindows()) GTEST_SKIP() << "Wine itself needs more address space than the limit";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  std::string timeline = R"(<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/a.mov"/>)"
                         R"(</resources><library><event><project name="P"><sequence><spine>)";
  const std::string clip = R"(<asset-clip ref="r1" name="a clip of the flat timeline"/>)";
  while (timeline.size() < (std::size_t{48} << 20)) timeline += clip;
  timeline += "</spine></sequence></project></event></library></fcpxml>";
  put(R"(C:\Edits\flat.fcpxml)", timeline);
  put(R"(C:\Media\a.mov)", "picture");
  fs::create_directories(host(R"(C:\Out)"));
  const auto before = snapshot(host(R"(C:\Out)"));
  auto run = runVeltrix(
      R"({"Action":"pack","Timeline":"C:\\Edits\\flat.fcpxml","Destination":"C:\\Out"})",
      {.env = {{"VELTRIX_DRIVES", drives().string()}}, .addressSpaceLimit = std::uint64_t{160} << 20});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Not enough memory\n");
  EXPECT_EQ(snapshot(host(R"(C:\Out)")), before);
}

}  // namespace
}  // namespace veltrix::test
