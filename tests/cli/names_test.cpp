// Names beyond ASCII travel unchanged through requests, timelines, packs and
// results: accents, CJK and characters outside the Basic Multilingual Plane
// (four UTF-8 bytes, a surrogate pair on Windows). So do names ending in a
// dot or a space, which Windows' own path functions would trim.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drives_fixture.h"
#include "platform/sha256.h"
#include "support.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

// "Prise é 日本 😀.mov" as a name, as a Windows path in JSON, and as a URL path.
const std::string name = "Prise \u00e9 \u65e5\u672c \U0001F600.mov";
// Must be kept in step with the name by hand: each space becomes %20 and each UTF-8 byte beyond
// ASCII one upper-case triplet, so é (C3 A9) is %C3%A9. The tests compare this text exactly, so
// lower-case hex would not match.
const std::string encoded = "Prise%20%C3%A9%20%E6%97%A5%E6%9C%AC%20%F0%9F%98%80.mov";

class Names : public DrivesTest {};

TEST_F(Names, PackAndOpenKeepThem) {
  put(R"(C:\M)"
      "\u00e9"
      R"(dia\)" +
          name,
      "picture");
  put(R"(C:\Edits\cut.fcpxml)",
      R"(<fcpxml version="1.10"><resources><asset id="r1"><media-rep kind="original-media" src="file:///C:/M%C3%A9dia/)" +
          encoded +
          R"("/></asset></resources><library><event><project name="Approved"><sequence><spine>)"
          R"(<asset-clip ref="r1"/></spine></sequence></project></event></library></fcpxml>)");
  fs::create_directories(host(R"(C:\Out)"));

  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})");
  ASSERT_EQ(packed.err, "");
  ASSERT_EQ(packed.status, 0);
  // The result is JSON, so the path's backslashes are doubled while the accents stay plain UTF-8.
  // Bytes is 7, the length of "picture".
  EXPECT_NE(packed.out.find(R"("Files":["C:\\M)"
                            "\u00e9"
                            R"(dia\\)" +
                            name + R"("],"Bytes":7})"),
            std::string::npos)
      << packed.out;
  std::string pack;
  // C:\Out started empty, so its one entry is the new pack. With no entry the string stays empty
  // and the next assertion stops the test.
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) pack = entry.path().filename().string();
  ASSERT_TRUE(pack.starts_with("Packed Edit ")) << pack;
  EXPECT_EQ(readHostFile(host(R"(C:\Out\)" + pack + R"(\Media\0001\)" + name)), "picture");
  const std::string editor = readHostFile(host(R"(C:\Out\)" + pack + R"(\Open in Editor.fcpxml)"));
  // "Packed Edit " has 12 characters, so substr(12) leaves the varying end of the folder name,
  // which is expected unescaped in the URL.
  EXPECT_NE(editor.find("file:///C:/Out/" + std::string("Packed%20Edit%20") + pack.substr(12) +
                        "/Media/0001/" + encoded),
            std::string::npos)
      << editor;

  auto opened = veltrix(R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})");
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(opened.status, 0);
}

// "clip." and "take " (written to a share from a Mac) beside "clip" and
// "take": each name packs its own file, and the pack opens.
TEST_F(Names, TrailingDotsAndSpacesStay) {
  put(R"(C:\Media\clip.)", "dotted");
  put(R"(C:\Media\clip)", "other");
  put(R"(C:\Media\take )", "spaced");
  put(R"(C:\Media\take)", "other");
  put(R"(C:\Edits\cut.fcpxml)",
      R"(<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/clip."/>)"
      R"(<asset id="r2" src="file:///C:/Media/take%20"/></resources><library><event><project name="P">)"
      R"(<sequence><spine><asset-clip ref="r1"/><asset-clip ref="r2"/></spine></sequence></project>)"
      R"(</event></library></fcpxml>)");
  fs::create_directories(host(R"(C:\Out)"));
  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})");
  ASSERT_EQ(packed.err, "");
  EXPECT_NE(packed.out.find(R"("Files":["C:\\Media\\clip.","C:\\Media\\take "],"Bytes":12})"),
            std::string::npos)
      << packed.out;
  std::string pack;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) pack = entry.path().filename().string();
  EXPECT_EQ(readHostFile(host(R"(C:\Out\)" + pack + R"(\Media\0001\clip.)")), "dotted");
  EXPECT_EQ(readHostFile(host(R"(C:\Out\)" + pack + R"(\Media\0002\take )")), "spaced");
  auto opened = veltrix(R"({"Action":"open","Folder":"C:\\Out\\)" + pack + R"("})");
  EXPECT_EQ(opened.err, "");
}

TEST_F(Names, RescueKeepsThem) {
  put(R"(C:\Shoot\)" + name, "picture and scratch");
  put(R"(D:\Sound\)"
      "\u00e9t\u00e9.wav",
      "recording");
  fs::create_directories(host(R"(E:\Out)"));
  auto run =
      veltrix(R"({"Action":"rescue","Destination":"E:\\Out","Rescue":{"Camera":"C:\\Shoot\\)" + name +
              R"(","Recorder":"D:\\Sound\\)"
              "\u00e9t\u00e9.wav"
              R"(","FPS":25,"Duration":8,)"
              R"("RecorderDuration":120,"Offset":42.25,"Start":0,"End":6.5,"Width":1920,"Height":1080,)"
              R"("Channels":1,"Base":0}})");
  ASSERT_EQ(run.err, "");
  ASSERT_EQ(run.status, 0);
  std::string folder;
  for (const auto& entry : fs::directory_iterator(host(R"(E:\Out)")))
    folder = entry.path().filename().string();
  const std::string fcpxml = readHostFile(host(R"(E:\Out\)" + folder + R"(\Rescued Take.fcpxml)"));
  // The name is expected in two forms: plain UTF-8 in the name attribute, percent-encoded in src.
  // Both URLs point to the originals on C: and D:, not to anything below E:\Out.
  EXPECT_NE(fcpxml.find(R"(name=")" + name + R"(")"), std::string::npos) << fcpxml;
  EXPECT_NE(fcpxml.find("src=\"file:///C:/Shoot/" + encoded + "\""), std::string::npos) << fcpxml;
  EXPECT_NE(fcpxml.find("file:///D:/Sound/%C3%A9t%C3%A9.wav"), std::string::npos) << fcpxml;
}

}  // namespace
}  // namespace veltrix::test
