/*
 * Pins the JSON text of a pack manifest exactly, then checks that decoding gives back what
 * encoding wrote. The reader is lenient: it fills gaps with empty values and passes odd ones
 * through. Judging the result is therefore left to two separate checks, checkFormat for the
 * version and timeline name and checkEntryPath for the path of an entry. The tables pair inputs
 * with the exact error message, so a change of wording fails here too.
 */
#include "pack/manifest.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

// Sixty-four characters is the length of a SHA-256 digest in hex. The two sums differ so that
// swapped entries would show.
const std::string sumA(64, 'a');
const std::string sumB(64, 'b');

TEST(Manifest, WritesFieldsInOrderIndentedWithoutFinalNewline) {
  // The map literal names b.mov before a.mov, but std::map sorts its keys, so the text must start
  // with a.mov. The doubled a.xmp must come out twice: the lists are not deduplicated.
  Manifest manifest{.Dependencies =
                        std::map<std::string, std::vector<std::string>>{
                            {"Media/0002/b.mov", {"Media/0001/a.srt"}},
                            {"Media/0001/a.mov", {"Media/0003/a.xmp", "Media/0003/a.xmp"}}},
                    .Version = 1,
                    .Timeline = "Timeline.xml",
                    .Files = {{"Media/0001/a.mov", sumA, 12}, {"Timeline.xml", sumB, 0}}};
  // The raw string ends right after the last brace, so a newline added by the encoder would fail
  // the exact comparison.
  const std::string expected = R"({
  "Dependencies": {
    "Media/0001/a.mov": [
      "Media/0003/a.xmp",
      "Media/0003/a.xmp"
    ],
    "Media/0002/b.mov": [
      "Media/0001/a.srt"
    ]
  },
  "Version": 1,
  "Timeline": "Timeline.xml",
  "Files": [
    {
      "Path": "Media/0001/a.mov",
      "SHA256": ")" + sumA + R"(",
      "Bytes": 12
    },
    {
      "Path": "Timeline.xml",
      "SHA256": ")" + sumB + R"(",
      "Bytes": 0
    }
  ]
})";
  EXPECT_EQ(encodeManifest(manifest).value(), expected);
}

TEST(Manifest, LeavesOutDependenciesWithoutEntries) {
  const std::string expected = R"({
  "Version": 1,
  "Timeline": "Timeline.fcpxml",
  "Files": []
})";
  // An absent map and an empty one must give the same text, so a reader cannot tell afterwards
  // which of them was written.
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "absent" : "empty");
    Manifest manifest{.Version = 1, .Timeline = "Timeline.fcpxml"};
    // Calling emplace() without arguments gives the optional a value, an empty map.
    if (!absent) manifest.Dependencies.emplace();
    EXPECT_EQ(encodeManifest(manifest).value(), expected);
  }
}

TEST(Manifest, ReadsWhatItWrote) {
  Manifest written{.Dependencies = std::map<std::string, std::vector<std::string>>{{"Media/0001/a.mov",
                                                                                    {"Media/0002/a.srt"}}},
                   .Version = 1,
                   .Timeline = "Timeline.fcpxml",
                   .Files = {{"Media/0001/a.mov", sumA, 7}, {"Timeline.fcpxml", sumB, 9}}};
  Manifest read = decodeManifest(encodeManifest(written).value()).value();
  EXPECT_EQ(read.Dependencies, written.Dependencies);
  EXPECT_EQ(read.Version, 1);
  EXPECT_EQ(read.Timeline, "Timeline.fcpxml");
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(read.Files.size(), 2u);
  EXPECT_EQ(read.Files[0].Path, "Media/0001/a.mov");
  EXPECT_EQ(read.Files[0].SHA256, sumA);
  EXPECT_EQ(read.Files[1].Bytes, 9);
}

TEST(Manifest, ReadingLeavesMissingFieldsEmptyAndChecksNothing) {
  // Letter case of keys, missing members and odd values are the opening
  // check's business, not the reader's.
  Manifest read = decodeManifest(R"( {"version": 2, "FILES": [{"path": "x", "sha256": "ABC"}]} )").value();
  EXPECT_FALSE(read.Dependencies.has_value());
  // Version 2 comes back as it stands, although checkFormat refuses it.
  EXPECT_EQ(read.Version, 2);
  EXPECT_EQ(read.Timeline, "");
  ASSERT_EQ(read.Files.size(), 1u);
  EXPECT_EQ(read.Files[0].Path, "x");
  EXPECT_EQ(read.Files[0].SHA256, "ABC");
  // A missing size reads as 0, just like a size of 0 that was really written.
  EXPECT_EQ(read.Files[0].Bytes, 0);
}

TEST(Manifest, ReadingRefusesAnythingButOneValue) {
  // The cases are no value at all, a second value, trailing text, a fraction where an integer
  // belongs, an object where a list belongs, and a trailing comma. 1.0 is refused although its
  // value is whole.
  const char* broken[] = {
      "",
      R"({"Version": 1} {})",
      R"({"Version": 1} x)",
      R"({"Version": 1.0})",
      R"({"Files": {}})",
      R"({"Version": 1,})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeManifest(text).has_value());
  }
}

TEST(Manifest, FormatIsVersionOneWithAKnownTimelineName) {
  // Both parts must hold: {2, "Timeline.xml"} fails on the version alone, {1, "Timeline.XML"} on
  // letter case alone.
  struct Case {
    std::int64_t version;
    std::string timeline;
    bool accepted;
  } cases[] = {
      {1, "Timeline.fcpxml", true},
      {1, "Timeline.xml", true},
      {2, "Timeline.xml", false},
      {0, "Timeline.xml", false},
      {1, "Timeline.XML", false},
      {1, "timeline.fcpxml", false},
      {1, "", false},
      {1, "Media/0001/a.xml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.timeline);
    Status checked = checkFormat(Manifest{.Version = c.version, .Timeline = c.timeline});
    ASSERT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(checked.error().message, "Unsupported Quillmarsh pack");
    }
  }
}

TEST(Manifest, EntryPathsStayCanonicalBelowMedia) {
  // The start of the path is judged before its shape. "Media\\0001\\a.mov" lacks the prefix
  // "Media/" and is unexpected, while "Media/0001\\a.mov" has it and fails as invalid on the later
  // backslash. "Media/0002/../0001/a.mov" is refused although it would resolve to a place below
  // Media.
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Media/0001/a.mov", ""},
      {"Media/10000/Clip A.mov", ""},
      {"Timeline.xml", ""},
      {"Other/a.mov", "Unexpected pack entry"},
      {"media/0001/a.mov", "Unexpected pack entry"},
      {"Timeline.fcpxml", "Unexpected pack entry"},
      {"Media\\0001\\a.mov", "Unexpected pack entry"},
      {"", "Unexpected pack entry"},
      {"Media/", "Invalid pack path"},
      {"Media/0002/../0001/a.mov", "Invalid pack path"},
      {"Media/../../a.mov", "Invalid pack path"},
      {"Media/./0001/a.mov", "Invalid pack path"},
      {"Media//0001/a.mov", "Invalid pack path"},
      {"Media/0001/a.mov/", "Invalid pack path"},
      {"Media/0001\\a.mov", "Invalid pack path"},
      {"Media/0001/a.mov:stream", "Invalid pack path"},
      {"Media/0001/nul.mov", "Invalid pack path"},
  };
  // The timeline named here is the one entry accepted outside Media, which is why
  // "Timeline.fcpxml" is unexpected below even though checkFormat knows that name.
  const Manifest manifest{.Version = 1, .Timeline = "Timeline.xml"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Status checked = checkEntryPath(manifest, Entry{.Path = c.path});
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // touched on an accepted path.
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace veltrix
