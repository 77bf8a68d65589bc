// Every file-system operation of an action failing in turn, as an I/O error
// or a full disk: each run must end with status 1 and one line (a sign-off:
// an error answer, the server going on), and leave the folders it was given
// exactly as they were. Needs the fault-injection
// build of the program (cmake -DVELTRIX_FAULTS=ON), named by
// VELTRIX_FAULT_BINARY; scripts/test.sh builds it and runs these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/drives_fixture.h"
#include "cli/phone_client.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

constexpr int maxOperations = 2000;
const std::string packRequest =
    R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})";
const std::string rescueRequest =
    R"({"Action":"rescue","Destination":"C:\\Out","Rescue":{"Camera":"C:\\Media\\a.mov",)"
    R"("Recorder":"C:\\Media\\b.wav","FPS":25,"Duration":8,"RecorderDuration":120,"Offset":42.25,)"
    R"("Start":0,"End":6.5,"Width":1920,"Height":1080,"Channels":1,"Base":0}})";

class Faults : public DrivesTest {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("VELTRIX_FAULT_BINARY");
    if (!binary || !*binary) GTEST_SKIP() << "VELTRIX_FAULT_BINARY names no fault-injection build";
    setEnvironment("VELTRIX_BINARY", std::string(binary));
    put(R"(C:\Media\a.mov)", std::string(300000, 'a'));
    put(R"(C:\Media\b.wav)", "sound");
    put(R"(C:\Edits\cut.fcpxml)",
        R"(<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/a.mov"/>)"
        R"(<asset id="r2" src="file:///C:/Media/b.wav"/></resources><library><event><project name="P">)"
        R"(<sequence><spine><asset-clip ref="r1"/><asset-clip ref="r2"/></spine></sequence></project>)"
        R"(</event></library></fcpxml>)");
    put(R"(C:\Out\keep.txt)", "keep");
  }

  static std::map<std::string, std::string> failing(int failAt) {
    return {{"VELTRIX_FAIL_AT", std::to_string(failAt)}, {"VELTRIX_FAIL_WITH", failAt % 2 ? "io" : "full"}};
  }

  veltrix::test::Run run(const std::string& request, int failAt) const {
    auto env = failing(failAt);
    env["VELTRIX_DRIVES"] = drives().string();
    return runVeltrix(request, {.env = env});
  }

  // Packs C:\Edits\cut.fcpxml into C:\Out with nothing failing; the name
  // of the pack folder, empty when the pack failed.
  std::string packOnce() const {
    veltrix::test::Run packed = run(packRequest, 0);
    EXPECT_EQ(packed.status, 0) << packed.err;
    return packIn();
  }

  // The name of the pack folder in C:\Out, empty when there is none.
  std::string packIn() const {
    std::string pack;
    for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
      if (entry.path().filename().string().starts_with("Packed Edit ")) pack = entry.path().filename().string();
    return pack;
  }

  // A sign-off through a server run with `env`: it lands whole under its
  // final name, and nothing else is left beside the board.
  static void signOffLandsWhole(const std::map<std::string, std::string>& env) {
    TempFolder review;
    writeHostFile(review / "board.json", board(review / "take.mov"));
    PhoneServer server(review.path().string(), "127.0.0.1", env);
    ASSERT_FALSE(server.prefix.empty()) << "no address printed";
    Connection phone(server.host, server.port);
    const std::string approval = R"({"Line":"r1","Clip":"t1"})";
    Response signedOff =
        phone.request("POST", server.prefix + "approve", {"Content-Type: application/json"}, approval);
    EXPECT_EQ(signedOff.status, 202);
    const auto landed = signOffs(review.path());
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(readHostFile(landed[0]), approval);
    EXPECT_EQ(snapshot(review.path()).size(), 2u) << "board.json and the sign-off alone";
    server.closeInput();
    EXPECT_EQ(server.wait(), 0) << server.errorOutput();
  }

  // Fails the operations of `request` one after the other until the action
  // runs through; returns how many failed runs there were.
  int sweep(const std::string& request) const {
    const auto before = snapshot(drives());
    for (int failAt = 1; failAt <= maxOperations; ++failAt) {
      SCOPED_TRACE("operation " + std::to_string(failAt));
      veltrix::test::Run ran = run(request, failAt);
      if (ran.status == 0) {
        std::cout << "[          ] " << failAt - 1 << " operations failed in turn\n";
        return failAt - 1;
      }
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_FALSE(ran.err.empty());
      EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
      EXPECT_EQ(snapshot(drives()), before);
      if (testing::Test::HasFailure()) return failAt;
    }
    ADD_FAILURE() << "never ran through";
    return maxOperations;
  }
};

TEST_F(Faults, PackFailsCleanlyAtEveryOperation) {
  const int failed = sweep(packRequest);
  EXPECT_GT(failed, 20);
}

TEST_F(Faults, OpenFailsCleanlyAtEveryOperation) {
  const std::string pack = packOnce();
  ASSERT_FALSE(pack.empty());
  const int failed = sweep(R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})");
  EXPECT_GT(failed, 10);
}

TEST_F(Faults, RescueFailsCleanlyAtEveryOperation) {
  const int failed = sweep(rescueRequest);
  EXPECT_GT(failed, 3);
}

// An interruption at any operation of a pack or an opening ends it with
// "Interrupted" and nothing left, never with a message that blames the drive
// or the pack (a read-back or a check that the interruption cut short).
TEST_F(Faults, InterruptionsReadInterruptedAtEveryOperation) {
  const std::string pack = packOnce();
  ASSERT_FALSE(pack.empty());
  for (const std::string& request :
       {R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})", packRequest}) {
    SCOPED_TRACE(request);
    const auto before = snapshot(drives());
    for (int at = 1; at <= maxOperations; ++at) {
      SCOPED_TRACE("operation " + std::to_string(at));
      veltrix::test::Run ran = runVeltrix(request, {.env = {{"VELTRIX_DRIVES", drives().string()},
                                                            {"VELTRIX_FAIL_AT", std::to_string(at)},
                                                            {"VELTRIX_FAIL_WITH", "interrupt"}}});
      if (ran.status == 0) break;
      EXPECT_EQ(ran.err, "Interrupted\n");
      EXPECT_EQ(snapshot(drives()), before);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Windows refuses to rename or remove a file that another program (an
// antivirus scanner, the search indexer) holds open for a moment: such a
// refusal is waited out at every renaming or removing step of a pack, and
// one that never clears fails the pack with what happened, the drives as
// they were. Other hosts have no such refusals.
TEST_F(Faults, FilesHeldByAnotherProgramAreWaitedOut) {
  if (!targetIsWindows()) GTEST_SKIP() << "only Windows refuses renames and removals of files in use";
  const auto before = snapshot(drives());
  auto held = [&](int at, std::optional<int> times) {
    std::map<std::string, std::string> env = {{"VELTRIX_DRIVES", drives().string()},
                                              {"VELTRIX_FAIL_AT", std::to_string(at)},
                                              {"VELTRIX_FAIL_WITH", "busy"}};
    if (times) env["VELTRIX_FAIL_TIMES"] = std::to_string(*times);
    return runVeltrix(packRequest, {.env = env});
  };
  for (int at = 1; at <= 4; ++at) {
    SCOPED_TRACE("operation " + std::to_string(at));
    veltrix::test::Run ran = held(at, 3);
    EXPECT_EQ(ran.status, 0) << ran.err;
    for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
      if (entry.path().filename().string().starts_with("Packed Edit ")) fs::remove_all(entry.path());
    EXPECT_EQ(snapshot(drives()), before);
  }
  // The rename of "Open in Editor", then of the pack's folder, which Windows
  // refuses with "access denied" while a file inside is held.
  for (int at : {1, 2}) {
    SCOPED_TRACE("held for good at operation " + std::to_string(at));
    veltrix::test::Run never = held(at, std::nullopt);
    EXPECT_EQ(never.status, 1);
    EXPECT_TRUE(never.err.starts_with("rename ") && never.err.ends_with(": in use by another program\n"))
        << never.err;
    EXPECT_EQ(snapshot(drives()), before);
  }
}

// Where the file system refuses the no-replace rename's flag (NFS,
// exfat-fuse, ntfs-3g), the rename is done by hand: a pack, a rescue and a
// sign-off still land under their final names, and nothing else is left.
TEST_F(Faults, RenamesLandWhereTheNoReplaceFlagIsRefused) {
  if (targetIsWindows()) GTEST_SKIP() << "Windows renames without replacing by default";
  const std::map<std::string, std::string> refused = {{"VELTRIX_DRIVES", drives().string()},
                                                      {"VELTRIX_FAIL_WITH", "noflag"}};
  for (const std::string& request : {packRequest, rescueRequest}) {
    veltrix::test::Run ran = runVeltrix(request, {.env = refused});
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
    const std::string name = entry.path().filename().string();
    names.push_back(name.substr(0, name.find_last_of(' ')));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Packed Edit", "Rescued Take", "keep.txt"}));

  signOffLandsWhole(refused);
}

// Where the system refuses every flush of a folder (Samba answers an invalid
// handle, other redirectors an unsupported call), a pack, a rescue, an
// opening and a sign-off still land, whole, under their final names.
TEST_F(Faults, RefusedFolderFlushesLoseNothing) {
  const std::map<std::string, std::string> refused = {{"VELTRIX_DRIVES", drives().string()},
                                                      {"VELTRIX_FAIL_WITH", "nofolderflush"}};
  for (const std::string& request : {packRequest, rescueRequest}) {
    veltrix::test::Run ran = runVeltrix(request, {.env = refused});
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  const std::string pack = packIn();
  ASSERT_FALSE(pack.empty());
  fs::remove(host(R"(C:\Out\)" + pack + R"(\Open in Editor.fcpxml)"));
  veltrix::test::Run opened =
      runVeltrix(R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})", {.env = refused});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(fs::exists(host(R"(C:\Out\)" + pack + R"(\Open in Editor.fcpxml)")));

  signOffLandsWhole(refused);
}

// A volume that Windows' mount manager does not know (a RAM disk, some
// user-mode file systems) gives no path by drive: packs and openings there
// still work, and a link out of the pack is still found, with the paths in
// the system's own form.
TEST_F(Faults, VolumesWithoutDriveNamesPackAndOpen) {
  if (!targetIsWindows()) GTEST_SKIP() << "only Windows names a file by its volume's drive";
  const std::map<std::string, std::string> nameless = {{"VELTRIX_DRIVES", drives().string()},
                                                       {"VELTRIX_FAIL_WITH", "nodrivename"}};
  veltrix::test::Run packed = runVeltrix(packRequest, {.env = nameless});
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::string pack = packIn();
  ASSERT_FALSE(pack.empty());
  const std::string open = R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})";
  veltrix::test::Run opened = runVeltrix(open, {.env = nameless});
  EXPECT_EQ(opened.status, 0) << opened.err;
  const fs::path media = host(R"(C:\Out\)" + pack + R"(\Media\0001\a.mov)");
  fs::rename(media, host(R"(C:\Out\outside.mov)"));
  fs::create_symlink(host(R"(C:\Out\outside.mov)"), media);
  veltrix::test::Run refused = runVeltrix(open, {.env = nameless});
  EXPECT_EQ(refused.err, "Media outside pack\n");
}

// Where the system refuses sendfile for a take's file system, its bytes go
// through a buffer: whole takes, ranges and takes larger than the buffer
// arrive exactly.
TEST_F(Faults, TakesAreServedWhereSendfileIsRefused) {
  if (targetIsWindows()) GTEST_SKIP() << "Windows sends file bytes its own way";
  TempFolder review;
  std::string take;
  for (int i = 0; take.size() < 300000; ++i) take += std::to_string(i) + ",";
  writeHostFile(review / "take.mov", take);
  writeHostFile(review / "board.json", board(review / "take.mov"));
  PhoneServer server(review.path().string(), "127.0.0.1", {{"VELTRIX_FAIL_WITH", "nosendfile"}});
  ASSERT_FALSE(server.prefix.empty()) << "no address printed";
  Connection phone(server.host, server.port);
  Response whole = phone.request("GET", server.prefix + "media/t1");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, take);
  Response range = phone.request("GET", server.prefix + "media/t1", {"Range: bytes=70000-200000"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, take.substr(70000, 130001));
  server.closeInput();
  EXPECT_EQ(server.wait(), 0) << server.errorOutput();
}

// The board is read for every request and the sign-off written after it: a
// failure in the first is "Board unavailable", in the second "Could not
// record decision", and neither leaves a file behind or stops the server.
TEST_F(Faults, SignOffFailsCleanlyAtEveryOperation) {
  TempFolder review;
  writeHostFile(review / "board.json", board(review / "take.mov"));
  const auto before = snapshot(review.path());
  const std::string approval = R"({"Line":"r1","Clip":"t1"})";
  std::map<int, int> answers;  // status: how many runs ended with it
  for (int failAt = 1; failAt <= maxOperations; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt));
    PhoneServer server(review.path().string(), "127.0.0.1", failing(failAt));
    ASSERT_FALSE(server.prefix.empty()) << "no address printed";
    Connection phone(server.host, server.port);
    Response first =
        phone.request("POST", server.prefix + "approve", {"Content-Type: application/json"}, approval);
    if (first.status == 202) {
      std::cout << "[          ] " << failAt - 1 << " operations failed in turn\n";
      break;
    }
    ++answers[first.status];
    const std::map<int, std::string> expected = {{500, "Could not record decision\n"},
                                                 {503, "Board unavailable\n"}};
    ASSERT_TRUE(expected.count(first.status)) << first.status;
    EXPECT_EQ(first.body, expected.at(first.status));
    EXPECT_EQ(snapshot(review.path()), before);

    Response again =
        phone.request("POST", server.prefix + "approve", {"Content-Type: application/json"}, approval);
    EXPECT_EQ(again.status, 202);
    const auto landed = signOffs(review.path());
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(readHostFile(landed[0]), approval);
    std::filesystem::remove(landed[0]);
    server.closeInput();
    EXPECT_EQ(server.wait(), 0) << server.errorOutput();
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(answers[503], 0);
  EXPECT_GT(answers[500], 3);
}

}  // namespace
}  // namespace veltrix::test
