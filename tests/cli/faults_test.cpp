// Every file-system operation of an action failing in turn, as an I/O error
// or a full disk: each run must end with status 1 and one line, and leave
// the folders it was given exactly as they were. Needs the fault-injection
// build of the program (cmake -DVELTRIX_FAULTS=ON), named by
// VELTRIX_FAULT_BINARY; scripts/test.sh builds it and runs these.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/pack_fixture.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr int maxOperations = 2000;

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

  veltrix::testing::Run run(const std::string& request, int failAt) const {
    return runVeltrix(request, {.env = {{"VELTRIX_DRIVES", drives().string()},
                                        {"VELTRIX_FAIL_AT", std::to_string(failAt)},
                                        {"VELTRIX_FAIL_WITH", failAt % 2 ? "io" : "full"}}});
  }

  // Fails the operations of `request` one after the other until the action
  // runs through; returns how many failed runs there were.
  int sweep(const std::string& request) const {
    const auto before = snapshot(drives());
    for (int failAt = 1; failAt <= maxOperations; ++failAt) {
      SCOPED_TRACE("operation " + std::to_string(failAt));
      veltrix::testing::Run ran = run(request, failAt);
      if (ran.status == 0) {
        std::cout << "[          ] " << failAt - 1 << " operations failed in turn\n";
        return failAt - 1;
      }
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_FALSE(ran.err.empty());
      EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
      EXPECT_EQ(snapshot(drives()), before);
      if (::testing::Test::HasFailure()) return failAt;
    }
    ADD_FAILURE() << "never ran through";
    return maxOperations;
  }
};

TEST_F(Faults, PackFailsCleanlyAtEveryOperation) {
  const int failed = sweep(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})");
  EXPECT_GT(failed, 20);
}

TEST_F(Faults, OpenFailsCleanlyAtEveryOperation) {
  veltrix::testing::Run packed = run(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})", 0);
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string pack;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
    if (entry.path().filename() != "keep.txt") pack = entry.path().filename().string();
  const int failed = sweep(R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})");
  EXPECT_GT(failed, 10);
}

TEST_F(Faults, RescueFailsCleanlyAtEveryOperation) {
  const int failed = sweep(
      R"({"Action":"rescue","Destination":"C:\\Out","Rescue":{"Camera":"C:\\Media\\a.mov",)"
      R"("Recorder":"C:\\Media\\b.wav","FPS":25,"Duration":8,"RecorderDuration":120,"Offset":42.25,)"
      R"("Start":0,"End":6.5,"Width":1920,"Height":1080,"Channels":1,"Base":0}})");
  EXPECT_GT(failed, 3);
}

}  // namespace
}  // namespace veltrix::testing
