/*
 * Checks how JSON text becomes a Request and how a Result becomes one line of JSON. Decoding goes
 * through json::decodeBuffer into a fresh Request, and the text from json::writeLine is compared
 * byte for byte, closing newline included.
 */
#include "records/records.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

TEST(Records, RequestKeysMatchInAnyLetterCase) {
  Request request;
  // The raw string keeps the JSON escapes, so "\\\\.\\pipe\\p" there decodes to the same text as
  // the C++ literal compared below.
  ASSERT_TRUE(json::decodeBuffer(
      R"({"action":"pack","TIMELINE":"C:\\t.fcpxml","extras":{"C:\\a.mov":["C:\\a.srt"]},
          "rescue":{"fps":25,"Width":1920},"Rescue":{"height":1080},"Status":[1,{"x":null}],
          "progress":"\\\\.\\pipe\\p"})",
      request));
  EXPECT_EQ(request.Action, "pack");
  EXPECT_EQ(request.Timeline, "C:\\t.fcpxml");
  ASSERT_TRUE(request.Extras);
  EXPECT_EQ(request.Extras->at("C:\\a.mov"), std::vector<std::string>{"C:\\a.srt"});
  // Stops the test here if the record is absent, since the lines below dereference it.
  ASSERT_TRUE(request.Rescue);
  // A repeated nested record is filled in on top of the earlier one.
  EXPECT_EQ(request.Rescue->FPS, 25);
  EXPECT_EQ(request.Rescue->Width, 1920);
  EXPECT_EQ(request.Rescue->Height, 1080);
  EXPECT_EQ(request.Progress, "\\\\.\\pipe\\p");
}

TEST(Records, MissingExtrasAndRescueAreAbsent) {
  Request request;
  ASSERT_TRUE(json::decodeBuffer(R"({"Action":"inspect"})", request));
  EXPECT_FALSE(request.Extras);
  EXPECT_FALSE(request.Rescue);
}

// An unset Files is written as null, not left out.
TEST(Records, ResultLinesKeepFieldOrderAndAbsentLists) {
  Result opened{.Folder = "C:\\P", .Timeline = "C:\\P\\Open in Editor.xml"};
  EXPECT_EQ(json::writeLine(opened).value(),
            "{\"Folder\":\"C:\\\\P\",\"Timeline\":\"C:\\\\P\\\\Open in Editor.xml\","
            "\"Files\":null,\"Bytes\":0}\n");
  Result inspected{.Files = std::vector<std::string>{"C:\\a<b>.mov"}, .Bytes = 42};
  EXPECT_EQ(json::writeLine(inspected).value(),
            "{\"Folder\":\"\",\"Timeline\":\"\",\"Files\":[\"C:\\\\a\\u003cb\\u003e.mov\"],"
            "\"Bytes\":42}\n");
}

}  // namespace
}  // namespace veltrix
