// Opening a pack where it lies, on hand-made packs: the checks that every
// listed file must pass, and the "Open in Editor" timeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/drives_fixture.h"
#include "platform/sha256.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

// Writes small packs by hand onto the fixture's drives, runs the open action on them and compares
// exit status, output and folder contents. A test adjusts a Pack value, write() lays its files and
// the manifest from manifestOf() into a folder, and open() sends the request. Damage to files on
// disk has to come after write(), because the manifest's checksums and sizes are taken from the
// Pack's own contents.
const std::string packTimeline =
    R"(<fcpxml version="1.10"><resources>)"
    R"(<asset id="r1" src="file:///QuillmarshPack/Media/0001/a.mov"></asset>)"
    R"(<asset id="r2"><media-rep src="FILE:///QuillmarshPack/Media/0002/clip%20b.mov"></media-rep></asset>)"
    R"(</resources><library><event><project name="P"></project></event></library></fcpxml>)";

// The last two fields let the manifest disagree with the file that write() stores under path.
struct Listed {
  std::string path;
  std::string content;
  std::string sum = "";       // empty: the content's own checksum
  std::string listedAs = "";  // empty: the path
};

// A pack as its manifest and files describe it, before it is written.
struct Pack {
  // Goes into the manifest without quotes, so it must itself be valid JSON.
  std::string version = "1";
  // Changes the manifest only: write() stores the timeline as Timeline.fcpxml whatever stands
  // here.
  std::string timelineName = "Timeline.fcpxml";
  std::string timeline = packTimeline;
  // When false the timeline is still written and named in the manifest, but has no entry under
  // Files.
  bool timelineListed = true;
  std::vector<Listed> media = {{"Media/0001/a.mov", "picture"}, {"Media/0002/clip b.mov", "second take"}};
};

// The timeline is listed last, with its checksum computed from the Pack as edited. A test can
// therefore change the timeline's text and still pass the checksum, reaching the checks on its
// URLs.
std::string manifestOf(const Pack& pack) {
  std::vector<Listed> files = pack.media;
  if (pack.timelineListed) files.push_back({pack.timelineName, pack.timeline});
  std::string text =
      R"({"Version":)" + pack.version + R"(,"Timeline":)" + jsonText(pack.timelineName) + R"(,"Files":[)";
  for (const Listed& file : files) {
    // Compares addresses to find the first entry, so the loop must go by reference.
    if (&file != &files.front()) text += ",";
    text += R"({"Path":)" + jsonText(file.listedAs.empty() ? file.path : file.listedAs) + R"(,"SHA256":")" +
            (file.sum.empty() ? sha256Hex(file.content) : file.sum) + R"(","Bytes":)" +
            std::to_string(file.content.size()) + "}";
  }
  return text + "]}";
}

class Open : public DrivesTest {
 protected:
  void write(const Pack& pack, const fs::path& folder) const {
    for (const Listed& file : pack.media) writeHostFile(folder / file.path, file.content);
    writeHostFile(folder / "Timeline.fcpxml", pack.timeline);
    writeHostFile(folder / "Quillmarsh-Pack.json", manifestOf(pack));
    // Not listed, so never looked at.
    writeHostFile(folder / "Media/0003/notes.txt", "ignored");
  }

  // The return type is qualified because GoogleTest's Test class has a member called Run that
  // would hide it.
  veltrix::test::Run open(const std::string& folder) const {
    return veltrix(R"({"Action":"open","Folder":)" + jsonText(folder) + "}");
  }
};

TEST_F(Open, WritesTheEditorTimelineAgainOnEveryOpening) {
  write(Pack{}, host(R"(C:\Packs\P)"));
  // A second copy that is never opened, to show what the opened one must still hold.
  write(Pack{}, drives() / "expected");
  const std::string editor =
      R"(<fcpxml version="1.10"><resources>)"
      R"(<asset id="r1" src="file:///C:/Packs/P/Media/0001/a.mov"></asset>)"
      R"(<asset id="r2"><media-rep src="file:///C:/Packs/P/Media/0002/clip%20b.mov"></media-rep></asset>)"
      R"(</resources><library><event><project name="P"></project></event></library></fcpxml>)";
  // The second round finds the editor timeline of the first already in place and must give the
  // same result.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    auto run = open(R"(C:\Packs\P)");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.out,
        R"({"Folder":"C:\\Packs\\P","Timeline":"C:\\Packs\\P\\Open in Editor.fcpxml","Files":null,"Bytes":0})"
        "\n");
    auto after = snapshot(host(R"(C:\Packs\P)"));
    EXPECT_EQ(after["Open in Editor.fcpxml"], editor);
    after.erase("Open in Editor.fcpxml");
    EXPECT_EQ(after, snapshot(drives() / "expected")) << "nothing else is written";
  }
}

TEST_F(Open, PackReachedThroughALinkPointsIntoTheLinkedFolder) {
  write(Pack{}, host(R"(C:\Packs\P)"));
  fs::create_directories(host(R"(C:\Links)"));
  fs::create_directory_symlink(host(R"(C:\Packs\P)"), host(R"(C:\Links\P)"));
  auto run = open(R"(C:\Links\P)");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      R"({"Folder":"C:\\Links\\P","Timeline":"C:\\Links\\P\\Open in Editor.fcpxml","Files":null,"Bytes":0})"
      "\n");
  // Read through the real folder, yet its URLs carry the link's path: the folder is used as
  // requested, not resolved.
  EXPECT_NE(
      readHostFile(host(R"(C:\Packs\P\Open in Editor.fcpxml)")).find("file:///C:/Links/P/Media/0001/a.mov"),
      std::string::npos);
}

TEST_F(Open, DamagedPacksAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(Pack&)> edit;
    std::function<void(const fs::path& folder)> damage;
    std::string error;
  };
  // Alters the listed name alone. The file stays intact at its proper path, so the refusal is due
  // to the name.
  auto renamed = [](const char* path) { return [path](Pack& pack) { pack.media[0].listedAs = path; }; };
  // edit runs before the pack is written, damage after it. In "one changed byte" the new text has
  // the same 11 bytes in length as the old, so the size still agrees and only the checksum can
  // tell.
  const Case cases[] = {
      {"missing manifest", nullptr,
       [](const fs::path& folder) { fs::remove(folder / "Quillmarsh-Pack.json"); },
       R"(open C:\Packs\P\Quillmarsh-Pack.json: no such file or directory)"},
      {"version 2", [](Pack& p) { p.version = "2"; }, nullptr, "Unsupported Quillmarsh pack"},
      {"timeline name in other case", [](Pack& p) { p.timelineName = "timeline.fcpxml"; }, nullptr,
       "Unsupported Quillmarsh pack"},
      {"entry outside Media", renamed("Other/a.mov"), nullptr, "Unexpected pack entry"},
      {"dot-dot element", renamed("Media/0002/../0001/a.mov"), nullptr, "Invalid pack path"},
      {"dot element", renamed("Media/./0001/a.mov"), nullptr, "Invalid pack path"},
      {"doubled slash", renamed("Media//0001/a.mov"), nullptr, "Invalid pack path"},
      {"trailing slash", renamed("Media/0001/a.mov/"), nullptr, "Invalid pack path"},
      {"backslash", renamed(R"(Media/0001\a.mov)"), nullptr, "Invalid pack path"},
      {"backslashes only", renamed(R"(Media\0001\a.mov)"), nullptr, "Unexpected pack entry"},
      {"leading out", renamed("Media/../../a.mov"), nullptr, "Invalid pack path"},
      {"link out of the pack", nullptr,
       [](const fs::path& folder) {
         // The same content as the packed file, so its checksum would match and only its location
         // is wrong.
         writeHostFile(folder.parent_path() / "outside.mov", "picture");
         fs::remove(folder / "Media/0001/a.mov");
         fs::create_symlink(folder.parent_path() / "outside.mov", folder / "Media/0001/a.mov");
       },
       "Media outside pack"},
      {"folder link out of the pack", nullptr,
       [](const fs::path& folder) {
         fs::rename(folder / "Media/0001", folder.parent_path() / "outside");
         fs::create_directory_symlink(folder.parent_path() / "outside", folder / "Media/0001");
       },
       "Media outside pack"},
      {"deleted media", nullptr, [](const fs::path& folder) { fs::remove(folder / "Media/0001/a.mov"); },
       R"(resolve C:\Packs\P\Media\0001\a.mov: no such file or directory)"},
      {"one changed byte", nullptr,
       [](const fs::path& folder) { writeHostFile(folder / "Media/0002/clip b.mov", "second tale"); },
       "Packed file failed verification: Media/0002/clip b.mov"},
      {"upper-case checksum", [](Pack& p) { p.media[0].sum = "A" + sha256Hex("picture").substr(1); }, nullptr,
       "Packed file failed verification: Media/0001/a.mov"},
      {"missing timeline checksum", [](Pack& p) { p.timelineListed = false; }, nullptr,
       "Missing timeline checksum"},
      {"unlisted reference", [](Pack& p) { p.media.pop_back(); }, nullptr, "Unlisted pack dependency"},
      {"plain file URL",
       [](Pack& p) {
         p.timeline.replace(p.timeline.find("file:///QuillmarshPack/"), 23, "file:///C:/Media/");
       },
       nullptr, "Unexpected packed media URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = host(R"(C:\Packs\P)");
    // Clears the parent, since the link cases leave files beside the pack that must not reach the
    // next case.
    fs::remove_all(folder.parent_path());
    Pack pack;
    if (c.edit) c.edit(pack);
    write(pack, folder);
    // A refused opening must neither replace nor remove an editor timeline that is already there.
    writeHostFile(folder / "Open in Editor.fcpxml", "from an earlier opening");
    if (c.damage) c.damage(folder);
    // Taken after the damage and from the parent, so that it also covers the link targets outside
    // the pack.
    const auto before = snapshot(folder.parent_path());

    auto run = open(R"(C:\Packs\P)");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n");
    EXPECT_EQ(snapshot(folder.parent_path()), before);
  }
}

}  // namespace
}  // namespace veltrix::test
