// The inspect and pack actions seen from outside: the result line, the pack
// folder byte for byte, and what a failed or killed pack leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/drives_fixture.h"
#include "platform/sha256.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

// An approved project with one asset per URL (the first through a
// media-rep) and the first asset used twice; with `unused`, one more asset
// that lies outside the edit and names no existing file.
std::string fcpxml(const std::vector<std::string>& url, bool unused) {
  std::string assets, clips;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const std::string id = "r" + std::to_string(i + 1);
    assets += i == 0 ? R"(<asset id="r1" format="r0"><media-rep kind="original-media" src=")" + url[i] +
                           R"("></media-rep></asset>)"
                     : R"(<asset id=")" + id + R"(" src=")" + url[i] + R"("></asset>)";
    clips += R"(<asset-clip ref=")" + id + R"("></asset-clip>)";
  }
  if (!url.empty()) clips += R"(<asset-clip ref="r1"></asset-clip>)";
  if (unused) assets += R"(<asset id="r9" src="file:///C:/Media/unused.mov"></asset>)";
  return R"(<fcpxml version="1.10"><resources><format id="r0" name="FFVideoFormat1080p25"></format>)" +
         assets + R"(</resources><library><event><project name="Approved"><sequence format="r0"><spine>)" +
         clips + R"(</spine></sequence></project></event></library></fcpxml>)";
}

// An FCP 7 sequence whose first pathurl is surrounded by white space and
// whose file f1 is referenced twice.
std::string xmeml(const std::string& first, const std::string& second, bool indented) {
  return R"(<xmeml version="5"><sequence id="s1"><name>Approved</name><media><video><track>)"
         R"(<clipitem id="c1"><file id="f1"><pathurl>)" +
         (indented ? "\n      " + first + "\n    " : first) +
         R"(</pathurl></file></clipitem><clipitem id="c2"><file id="f1"></file></clipitem>)"
         R"(<clipitem id="c3"><file id="f2"><pathurl>)" +
         second + R"(</pathurl></file></clipitem></track></video></media></sequence></xmeml>)";
}

std::vector<std::string> urls(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) out.push_back(root + path);
  return out;
}

// One medium's name holds characters that a pack file name cannot, which
// the pack replaces. Windows forbids them in any file name, so against the
// Windows program the medium has a plain name that stays as it is.
const bool plainNames = targetIsWindows();
const std::string odd = plainNames ? "take-1.wav" : "take?1:.wav";
const std::string oddURL = plainNames ? "take-1.wav" : "take%3F1:.wav";
const std::string oddPacked = plainNames ? "take-1.wav" : "take_1_.wav";

struct Medium {
  std::string path;
  const char* content;
};

const Medium media[] = {
    {R"(C:\Media\Day 1\a.mov)", "picture a"},    {R"(C:\Media\Day 1\clip.mov)", "clip one"},
    {R"(C:\Media\Day 2\clip.mov)", "clip two!"}, {R"(C:\Media\)" + odd, "sound"},
    {R"(C:\Media\Day 1\a.srt)", "subtitles"},
};

// Extras exercising every rule: a referenced key with a repeated, a
// referenced and its own file; a key that is only a dependent file (not
// followed, though it names a missing file); a key in another spelling.
const std::string extras = R"({
  "C:\\Media\\Day 1\\a.mov": ["C:\\Media\\Day 1\\a.srt", "C:\\Media\\Day 1\\clip.mov",
                               "C:\\Media\\Day 1\\a.mov", "C:\\Media\\Day 1\\a.srt"],
  "C:\\Media\\Day 1\\a.srt": ["C:\\Media\\Day 2\\clip.mov", "C:\\Media\\extra.mov"],
  "C:/Media/Day 2/clip.mov": ["C:\\Media\\)" +
                           odd + R"(", "C:\\Media\\missing.srt"]
})";

std::string sum(const std::string& content) { return sha256Hex(content); }

class Pack : public DrivesTest {
 protected:
  void SetUp() override {
    for (const Medium& m : media) put(m.path, m.content);
    put(R"(C:\Edits\cut.fcpxml)",
        fcpxml({"file:///C:/Media/Day%201/a.mov", "file:///C:/Media/Day%201/clip.mov",
                "file:///C:/Media/Day%202/clip.mov", "file://localhost/C:/Media/" + oddURL,
                "FILE:///C:/Media/Day%201/../Day%201//a.mov"},
               true));
    put(R"(C:\Out\keep.txt)", "keep");
  }

  std::string request(const char* action, const std::string& timeline, const std::string& destination,
                      const std::string& extrasJson = "null") const {
    return std::string(R"({"Action":")") + action + R"(","Timeline":)" + jsonText(timeline) +
           R"(,"Destination":)" + jsonText(destination) + R"(,"Extras":)" + extrasJson + "}";
  }

  // The one new folder in C:\Out, which must be a finished pack.
  std::string packName() const {
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)")))
      if (entry.path().filename() != "keep.txt") made.push_back(entry.path().filename().string());
    EXPECT_EQ(made.size(), 1u);
    if (made.empty() || !made[0].starts_with("Packed Edit ")) return "none";
    return made[0];
  }
};

const std::string filesJson =
    R"(["C:\\Media\\Day 1\\a.mov","C:\\Media\\Day 1\\clip.mov","C:\\Media\\Day 2\\clip.mov",)"
    R"("C:\\Media\\)" +
    odd + R"(","C:\\Media\\Day 1\\a.srt"])";
const std::vector<std::string> packPaths = {"Media/0001/a.mov", "Media/0002/clip.mov", "Media/0003/clip.mov",
                                            "Media/0004/" + oddPacked, "Media/0001/a.mov"};

TEST_F(Pack, BuildsTheWholePackUnderItsFinalName) {
  auto run = veltrix(request("pack", R"(C:\Edits\cut.fcpxml)", R"(C:\Out)", extras));
  ASSERT_EQ(run.err, "");
  ASSERT_EQ(run.status, 0);
  const std::string name = packName();
  const std::string folder = R"(C:\\Out\\)" + name;
  EXPECT_EQ(run.out, R"({"Folder":")" + folder + R"(","Timeline":")" + folder +
                         R"(\\Open in Editor.fcpxml","Files":)" + filesJson + R"(,"Bytes":40})" + "\n");

  const std::string timeline = fcpxml(urls("file:///QuillmarshPack/", packPaths), false);
  const std::string editor = fcpxml(
      urls("file:///C:/Out/" + std::string("Packed%20Edit%20") + name.substr(12) + "/", packPaths), false);
  auto entry = [](const std::string& path, const std::string& content, bool last = false) {
    return "    {\n      \"Path\": \"" + path + "\",\n      \"SHA256\": \"" + sum(content) +
           "\",\n      \"Bytes\": " + std::to_string(content.size()) + "\n    }" + (last ? "\n" : ",\n");
  };
  const std::string manifest =
      R"({
  "Dependencies": {
    "Media/0001/a.mov": [
      "Media/0005/a.srt",
      "Media/0002/clip.mov",
      "Media/0005/a.srt"
    ],
    "Media/0003/clip.mov": [
      "Media/0004/)" +
      oddPacked + R"("
    ],
    "Media/0005/a.srt": [
      "Media/0003/clip.mov"
    ]
  },
  "Version": 1,
  "Timeline": "Timeline.fcpxml",
  "Files": [
)" + entry("Media/0001/a.mov", "picture a") +
      entry("Media/0002/clip.mov", "clip one") + entry("Media/0003/clip.mov", "clip two!") +
      entry("Media/0004/" + oddPacked, "sound") + entry("Media/0005/a.srt", "subtitles") +
      entry("Timeline.fcpxml", timeline, true) + "  ]\n}";
  const std::map<std::string, std::string> expected = {
      {"Media", "<folder>"},
      {"Media/0001", "<folder>"},
      {"Media/0001/a.mov", "picture a"},
      {"Media/0002", "<folder>"},
      {"Media/0002/clip.mov", "clip one"},
      {"Media/0003", "<folder>"},
      {"Media/0003/clip.mov", "clip two!"},
      {"Media/0004", "<folder>"},
      {"Media/0004/" + oddPacked, "sound"},
      {"Media/0005", "<folder>"},
      {"Media/0005/a.srt", "subtitles"},
      {"Open in Editor.fcpxml", editor},
      {"Quillmarsh-Pack.json", manifest},
      {"Timeline.fcpxml", timeline},
  };
  const auto pack = snapshot(host(R"(C:\Out\)" + name));
  EXPECT_EQ(pack, expected);

  // The finished pack opens where it lies and gives the same editor timeline.
  auto opened = veltrix(R"({"Action":"open","Folder":)" + jsonText(R"(C:\Out\)" + name) + "}");
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(snapshot(host(R"(C:\Out\)" + name)), expected);
}

TEST_F(Pack, InspectReportsThePackFilesAndWritesNothing) {
  auto run = veltrix(request("inspect", R"(C:\Edits\cut.fcpxml)", R"(C:\Nowhere)", extras));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, std::string(R"({"Folder":"","Timeline":"","Files":)") + filesJson +
                         R"(,"Bytes":40})"
                         "\n");
  EXPECT_FALSE(fs::exists(host(R"(C:\Nowhere)")));
}

TEST_F(Pack, EmptyDestinationMeansTheWorkingFolder) {
  fs::create_directories(host(R"(C:\Work)"));
  // The hidden folder is made there too, not in the system's temporary folder.
  auto run = runVeltrix(request("pack", R"(C:\Edits\cut.fcpxml)", ""),
                        {.env = {{"VELTRIX_DRIVES", drives().string()}, {"TMPDIR", drives() / "nowhere"}},
                         .workingFolder = host(R"(C:\Work)")});
  EXPECT_EQ(run.err, "");
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Work)")))
    made.push_back(entry.path().filename());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("Packed Edit ")) << made[0];
  EXPECT_TRUE(run.out.starts_with(R"({"Folder":")" + made[0] + R"(","Timeline":")" + made[0] +
                                  R"(\\Open in Editor.fcpxml",)"))
      << run.out;
}

TEST_F(Pack, TotalSizeBeyondItsIntegerIsRefused) {
  // Sparse files this large need a file system that allows them.
  const fs::path shm = fs::path("/dev/shm") / drives().parent_path().filename();
  std::error_code error;
  fs::create_directories(shm, error);
  for (const char* name : {"a.mov", "b.mov"}) {
    if (!error) writeHostFile(shm / name, "");
    if (!error) fs::resize_file(shm / name, std::uintmax_t{1} << 62 | 1, error);
  }
  if (error) {
    fs::remove_all(shm);
    GTEST_SKIP() << "no sparse files of 4 EiB here: " << error.message();
  }
  fs::create_directory_symlink(shm, drives() / "S");
  put(R"(C:\Edits\huge.fcpxml)", fcpxml({"file:///S:/a.mov", "file:///S:/b.mov"}, false));
  auto run = veltrix(request("inspect", R"(C:\Edits\huge.fcpxml)", ""));
  fs::remove_all(shm);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Total media size is out of range\n");
}

TEST_F(Pack, UpperCaseXmlExtensionGivesLowerCaseNames) {
  put(R"(C:\Edits\cut.XML)",
      xmeml("file://localhost/C:/Media/Day%201/a.mov", "file:///C:/Media/Day%202/clip.mov", true));
  auto run = veltrix(request("pack", R"(C:\Edits\cut.XML)", R"(C:\Out)"));
  ASSERT_EQ(run.err, "");
  const std::string name = packName();
  EXPECT_EQ(
      run.out,
      R"({"Folder":"C:\\Out\\)" + name + R"(","Timeline":"C:\\Out\\)" + name +
          R"(\\Open in Editor.xml","Files":["C:\\Media\\Day 1\\a.mov","C:\\Media\\Day 2\\clip.mov"],"Bytes":18})"
          "\n");
  const std::string timeline =
      xmeml("file:///QuillmarshPack/Media/0001/a.mov", "file:///QuillmarshPack/Media/0002/clip.mov", false);
  const std::string finalRoot = "file:///C:/Out/Packed%20Edit%20" + name.substr(12) + "/";
  const auto pack = snapshot(host(R"(C:\Out\)" + name));
  EXPECT_EQ(pack.at("Timeline.xml"), timeline);
  EXPECT_EQ(pack.at("Open in Editor.xml"),
            xmeml(finalRoot + "Media/0001/a.mov", finalRoot + "Media/0002/clip.mov", false));
  EXPECT_EQ(pack.at("Quillmarsh-Pack.json"), R"({
  "Version": 1,
  "Timeline": "Timeline.xml",
  "Files": [
    {
      "Path": "Media/0001/a.mov",
      "SHA256": ")" + sum("picture a") + R"(",
      "Bytes": 9
    },
    {
      "Path": "Media/0002/clip.mov",
      "SHA256": ")" + sum("clip two!") + R"(",
      "Bytes": 9
    },
    {
      "Path": "Timeline.xml",
      "SHA256": ")" + sum(timeline) + R"(",
      "Bytes": )" + std::to_string(timeline.size()) +
                                                 R"(
    }
  ]
})");
  EXPECT_EQ(pack.size(), 8u);
}

TEST_F(Pack, FailedPacksLeaveTheDestinationAsItWas) {
  put(R"(C:\Edits\none.fcpxml)", fcpxml({}, false));
  put(R"(C:\Edits\folder.fcpxml)",
      fcpxml({"file:///C:/Media/Day%201/a.mov", "file:///C:/Media/Day%201"}, false));
  put(R"(C:\Edits\gone.fcpxml)",
      fcpxml({"file:///C:/Media/Day%201/a.mov", "file:///C:/Media/gone.mov"}, false));
  put(R"(C:\Edits\web.fcpxml)", fcpxml({"http://example.com/a.mov"}, false));
  put(R"(C:\Edits\cut.fcpxml.txt)", fcpxml({"file:///C:/Media/Day%201/a.mov"}, false));
  // A name the opening would refuse, refused before anything is copied.
  put(R"(C:\Media\aux.mov)", "device name");
  put(R"(C:\Edits\device.fcpxml)",
      fcpxml({"file:///C:/Media/Day%201/a.mov", "file:///C:/Media/aux.mov"}, false));
  struct Case {
    const char* name;
    std::string timeline;
    std::string extras;
    std::string destination;
    std::string error;
  } cases[] = {
      {"missing timeline", R"(C:\Edits\nope.fcpxml)", "null", R"(C:\Out)",
       R"(open C:\Edits\nope.fcpxml: no such file or directory)"},
      {"no media", R"(C:\Edits\none.fcpxml)", "null", R"(C:\Out)", "No referenced media in timeline"},
      {"folder as media", R"(C:\Edits\folder.fcpxml)", "null", R"(C:\Out)",
       R"(Missing regular file: C:\Media\Day 1)"},
      {"missing media", R"(C:\Edits\gone.fcpxml)", "null", R"(C:\Out)",
       R"(stat C:\Media\gone.mov: no such file or directory)"},
      {"missing dependent file", R"(C:\Edits\cut.fcpxml)",
       R"({"C:\\Media\\Day 2\\clip.mov": ["C:\\Media\\Day 2\\clip.srt"]})", R"(C:\Out)",
       R"(stat C:\Media\Day 2\clip.srt: no such file or directory)"},
      {"web media", R"(C:\Edits\web.fcpxml)", "null", R"(C:\Out)",
       R"(Unsupported media URL "http://example.com/a.mov")"},
      {"other extension", R"(C:\Edits\cut.fcpxml.txt)", "null", R"(C:\Out)",
       "Unsupported timeline extension"},
      {"reserved device name", R"(C:\Edits\device.fcpxml)", "null", R"(C:\Out)", "Invalid pack path"},
      // Before anything is made: the Destination is not even looked at.
      {"reserved device name, refused first", R"(C:\Edits\device.fcpxml)", "null", R"(C:\Nowhere)",
       "Invalid pack path"},
      {"missing destination", R"(C:\Edits\cut.fcpxml)", "null", R"(C:\Nowhere)",
       R"(mkdirtemp C:\Nowhere\.quillmarsh-*: no such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (plainNames && std::string_view(c.name).starts_with("reserved device name")) {
      std::cout << "[ SKIPPED  ] reserved device name: Windows cannot hold such a file\n";
      continue;
    }
    const auto before = snapshot(drives());
    auto run = veltrix(request("pack", c.timeline, c.destination, c.extras));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error + "\n");
    EXPECT_EQ(snapshot(drives()), before);
  }
}

// Many media files are examined at once; whichever answers first, the error
// reported is that of the first file in pack order, as examining one after
// the other finds it, and it comes before any failure later in the timeline.
TEST_F(Pack, AmongManyFilesTheFirstFailureInOrderIsReported) {
  constexpr std::size_t count = 200;
  auto name = [](std::size_t i) {
    std::string digits = std::to_string(i);
    return std::string(3 - digits.size(), '0') + digits + ".mov";
  };
  struct Case {
    const char* name;
    std::map<std::size_t, const char*> broken;  // index: "missing", "folder" or "web"
    std::string extras;
    std::string error;
  } cases[] = {
      {"a folder before a missing file",
       {{40, "folder"}, {150, "missing"}},
       "null",
       R"(Missing regular file: C:\Many\040.mov)"},
      {"a missing file before a folder",
       {{10, "missing"}, {190, "folder"}},
       "null",
       R"(stat C:\Many\010.mov: no such file or directory)"},
      {"a missing file before a web reference",
       {{100, "missing"}, {120, "web"}},
       "null",
       R"(stat C:\Many\100.mov: no such file or directory)"},
      {"a web reference before a missing file",
       {{30, "web"}, {100, "missing"}},
       "null",
       R"(Unsupported media URL "http://example.com/030.mov")"},
      // Dependent files come after every referenced one.
      {"a missing dependent file of the first",
       {{199, "missing"}},
       R"({"C:\\Many\\000.mov": ["C:\\Many\\000.srt"]})",
       R"(stat C:\Many\199.mov: no such file or directory)"},
      {"a missing dependent file alone",
       {},
       R"({"C:\\Many\\000.mov": ["C:\\Many\\000.srt"]})",
       R"(stat C:\Many\000.srt: no such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(host(R"(C:\Many)"));
    std::vector<std::string> url;
    for (std::size_t i = 0; i < count; ++i) {
      const auto broken = c.broken.find(i);
      const std::string kind = broken == c.broken.end() ? "" : broken->second;
      url.push_back((kind == "web" ? "http://example.com/" : "file:///C:/Many/") + name(i));
      if (kind == "folder")
        fs::create_directories(host(R"(C:\Many\)" + name(i)));
      else if (kind.empty())
        put(R"(C:\Many\)" + name(i), "x");
    }
    put(R"(C:\Edits\many.fcpxml)", fcpxml(url, false));
    for (const char* action : {"inspect", "pack"}) {
      auto run = veltrix(request(action, R"(C:\Edits\many.fcpxml)", R"(C:\Out)", c.extras));
      EXPECT_EQ(run.out, "") << action;
      EXPECT_EQ(run.err, c.error + "\n") << action;
    }
  }
}

// Many more files than lanes, each lane's memory kept from file to file:
// a small file after a large one, a large one after small ones (more than
// one device request, with an odd end), empty files among them. Every copy
// holds its source's bytes, in its own numbered folder, and the pack opens.
TEST_F(Pack, ManyFilesOfMixedSizesAreCopiedWhole) {
  const std::size_t sizes[] = {0, 5, 9u << 20, 300000, 1, 0, 4u << 20, 4097, (4u << 20) + 1, 70000};
  std::vector<std::string> url;
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string name = "m" + std::to_string(i) + ".mov";
    // Each file's bytes differ from every other's of its size.
    std::string content = patterned(sizes[i % std::size(sizes)] + i);
    put(R"(C:\Mixed\)" + name, content);
    url.push_back("file:///C:/Mixed/" + name);
    std::string number = std::to_string(i + 1);
    number.insert(0, 4 - number.size(), '0');
    expected["Media/" + number + "/" + name] = std::move(content);
  }
  put(R"(C:\Edits\mixed.fcpxml)", fcpxml(url, false));
  auto run = veltrix(request("pack", R"(C:\Edits\mixed.fcpxml)", R"(C:\Out)"));
  ASSERT_EQ(run.err, "");
  const std::string name = packName();
  std::map<std::string, std::string> copied;
  for (const auto& [path, content] : snapshot(host(R"(C:\Out\)" + name)))
    if (path.starts_with("Media/") && content != "<folder>") copied[path] = content;
  EXPECT_TRUE(copied == expected);
  EXPECT_EQ(copied.size(), expected.size());
  auto opened = veltrix(R"({"Action":"open","Folder":)" + jsonText(R"(C:\Out\)" + name) + "}");
  EXPECT_EQ(opened.err, "");
}

// Takes an open-file-description lock on the whole of `path`, as another
// program marking its folder does; the descriptor stays open (and the lock
// held) until the test ends. False when another holds it.
bool lockWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
  ::close(fd);
  return false;
}

// A mark locked by another program keeps its folder, whatever its record
// says: the Windows program honours a Linux program's lock too.
TEST_F(Pack, ALockedMarkKeepsItsFolder) {
  put(R"(C:\Out\.quillmarsh-43\Media\0001\a.mov)", "being copied");
  put(R"(C:\Out\.quillmarsh-43.lock)", "elsewhere\nlinux:0\n1\n");
  fs::last_write_time(host(R"(C:\Out\.quillmarsh-43.lock)"),
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_TRUE(lockWhole(host(R"(C:\Out\.quillmarsh-43.lock)")));
  auto run = veltrix(request("pack", R"(C:\Edits\cut.fcpxml)", R"(C:\Out)"));
  ASSERT_EQ(run.err, "");
  EXPECT_EQ(readHostFile(host(R"(C:\Out\.quillmarsh-43\Media\0001\a.mov)")), "being copied");
}

// What a pack takes as another run's leftovers goes whole, however deep,
// read-only files included, and only itself: a link inside is removed, never
// what it points to. A live folder of another machine stays.
TEST_F(Pack, LeftoversGoWholeAndAloneAndLiveFoldersStay) {
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(48);
  const std::string dead = "elsewhere\nlinux:0\n1\n";
  put(R"(C:\Outside\keep.mov)", "not the pack's");
  std::string deep = R"(C:\Out\.quillmarsh-41)";
  while (deep.size() < 300) deep += R"(\a-long-folder-name)";
  put(deep + R"(\deep.mov)", "deep");
  put(R"(C:\Out\.quillmarsh-41\Media\0001\locked.mov)", "read-only");
  fs::permissions(host(R"(C:\Out\.quillmarsh-41\Media\0001\locked.mov)"), fs::perms::owner_read);
  fs::create_directory_symlink(host(R"(C:\Outside)"), host(R"(C:\Out\.quillmarsh-41\Media\linked)"));
  fs::create_symlink(host(R"(C:\Outside\keep.mov)"), host(R"(C:\Out\.quillmarsh-41\Media\clip.mov)"));
  put(R"(C:\Out\.quillmarsh-41.lock)", dead);
  put(R"(C:\Out\.quillmarsh-42\Media\0001\a.mov)", "live elsewhere");
  put(R"(C:\Out\.quillmarsh-42.lock)", dead);
  fs::last_write_time(host(R"(C:\Out\.quillmarsh-41.lock)"), aged);

  auto run = veltrix(request("pack", R"(C:\Edits\cut.fcpxml)", R"(C:\Out)"));
  ASSERT_EQ(run.err, "");
  // Wine shows a Linux link as what it points to and removes that when asked
  // to remove the link: the Windows program leaves such a leftover alone.
  EXPECT_EQ(fs::exists(fs::symlink_status(host(R"(C:\Out\.quillmarsh-41)"))), targetIsWindows());
  EXPECT_EQ(fs::exists(host(R"(C:\Out\.quillmarsh-41.lock)")), targetIsWindows());
  EXPECT_EQ(readHostFile(host(R"(C:\Outside\keep.mov)")), "not the pack's");
  EXPECT_EQ(readHostFile(host(R"(C:\Out\.quillmarsh-42\Media\0001\a.mov)")), "live elsewhere");
  EXPECT_TRUE(fs::exists(host(R"(C:\Out\.quillmarsh-42.lock)")));
}

// A leftover's name does not make the action's own inputs leftovers: a
// folder that holds the timeline or a medium (directly or through a link)
// stays, marked or not, while one beside it that holds neither goes.
TEST_F(Pack, LeftoversHoldingTheActionsInputsStay) {
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(48);
  put(R"(C:\Out\.quillmarsh-42\clip.mov)", "a medium");
  put(R"(C:\Out\.quillmarsh-43\cut.fcpxml)",
      fcpxml({"file:///C:/Out/.quillmarsh-42/clip.mov", "file:///C:/Media/via/linked.mov"}, false));
  put(R"(C:\Out\.quillmarsh-44\linked.mov)", "a medium through a link");
  put(R"(C:\Out\.quillmarsh-44.lock)", "elsewhere\nlinux:0\n1\n");
  fs::create_directory_symlink(host(R"(C:\Out\.quillmarsh-44)"), host(R"(C:\Media\via)"));
  put(R"(C:\Out\.quillmarsh-45\gone.mov)", "a true leftover");
  for (const char* folder : {R"(C:\Out\.quillmarsh-42)", R"(C:\Out\.quillmarsh-43)", R"(C:\Out\.quillmarsh-45)"})
    fs::last_write_time(host(folder), aged);
  fs::last_write_time(host(R"(C:\Out\.quillmarsh-44.lock)"), aged);
  const std::string timeline = R"(C:\Out\.quillmarsh-43\cut.fcpxml)";
  auto run = veltrix(request("pack", timeline, R"(C:\Out)"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readHostFile(host(R"(C:\Out\.quillmarsh-42\clip.mov)")), "a medium");
  EXPECT_TRUE(fs::exists(host(timeline)));
  EXPECT_EQ(readHostFile(host(R"(C:\Out\.quillmarsh-44\linked.mov)")), "a medium through a link");
  EXPECT_FALSE(fs::exists(host(R"(C:\Out\.quillmarsh-45)")));
}

// Runs veltrix on `request` in the background; the caller waits for it.
// Its output stays unread: a result line fits in the pipe.
pid_t start(const std::string& request, const fs::path& drives) {
  Process process = startVeltrix({.env = {{"VELTRIX_DRIVES", drives.string()}}});
  EXPECT_EQ(write(process.input, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  close(process.input);
  return process.pid;
}

// Waits until the copy of the large file is under way in C:\Out.
bool copyUnderWay(const fs::path& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(out)) {
      std::error_code ignored;
      if (fs::file_size(entry.path() / "Media/0001/big.mov", ignored) > 0 && !ignored) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class PackLargeFile : public Pack {
 protected:
  void SetUp() override {
    Pack::SetUp();
    put(R"(C:\Edits\big.fcpxml)",
        fcpxml({"file:///C:/Media/big.mov", "file:///C:/Media/Day%201/a.mov"}, false));
  }
  // Sparse, so that making it costs nothing; packing writes every byte.
  void makeBig(std::uintmax_t size) const {
    put(R"(C:\Media\big.mov)", "");
    fs::resize_file(host(R"(C:\Media\big.mov)"), size);
  }
};

TEST_F(PackLargeFile, KilledPackLeavesNoFolderUnderAFinalName) {
  makeBig(std::uintmax_t{1} << 30);
  pid_t pid = start(request("pack", R"(C:\Edits\big.fcpxml)", R"(C:\Out)"), drives());
  ASSERT_GT(pid, 0);
  // Wait until the copy of the large file is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool copying = false;
  while (!copying && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
      std::error_code ignored;
      if (fs::file_size(entry.path() / "Media/0001/big.mov", ignored) > 0 && !ignored) copying = true;
    }
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(copying);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the pack ended before it could be killed";

  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "keep.txt" || name.starts_with(".quillmarsh-")) << name;
  }

  // The next pack into the same place removes what the killed one left.
  auto next = veltrix(request("pack", R"(C:\Edits\cut.fcpxml)", R"(C:\Out)"));
  ASSERT_EQ(next.err, "");
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "keep.txt" || name.starts_with("Packed Edit ")) << name;
  }
}

// Each live working folder is marked: a pack that starts while another
// copies never takes the other's folder for a leftover.
TEST_F(PackLargeFile, TwoPacksAtOnceIntoOnePlaceBothSucceed) {
  makeBig(std::uintmax_t{256} << 20);
  pid_t first = start(request("pack", R"(C:\Edits\big.fcpxml)", R"(C:\Out)"), drives());
  ASSERT_TRUE(copyUnderWay(host(R"(C:\Out)")));
  // The running pack's mark is locked for every program, this Linux test's
  // included, whichever system the pack runs on.
  int marks = 0;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
    if (entry.path().extension() != ".lock") continue;
    ++marks;
    EXPECT_FALSE(lockWhole(entry.path())) << entry.path();
  }
  EXPECT_EQ(marks, 1);
  pid_t second = start(request("pack", R"(C:\Edits\big.fcpxml)", R"(C:\Out)"), drives());
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int packs = 0;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) {
    const std::string name = entry.path().filename().string();
    packs += name.starts_with("Packed Edit ");
    EXPECT_TRUE(name == "keep.txt" || name.starts_with("Packed Edit ")) << name;
  }
  EXPECT_EQ(packs, 2);
}

// An interruption is a failure like any other: one line, status 1, and the
// working folder removed on the way out.
TEST_F(PackLargeFile, InterruptedPackRemovesItsWorkingFolder) {
  if (targetIsWindows()) GTEST_SKIP() << "Wine ends a program on a signal without a console event";
  makeBig(std::uintmax_t{1} << 30);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto before = snapshot(host(R"(C:\Out)"));
    Process process = startVeltrix({.env = {{"VELTRIX_DRIVES", drives().string()}}});
    const std::string text = request("pack", R"(C:\Edits\big.fcpxml)", R"(C:\Out)");
    ASSERT_EQ(write(process.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(process.input);
    ASSERT_TRUE(copyUnderWay(host(R"(C:\Out)")));
    kill(process.pid, signal);
    int status = 0;
    waitpid(process.pid, &status, 0);
    std::string errors;
    char chunk[256];
    for (ssize_t n; (n = read(process.errors, chunk, sizeof chunk)) > 0;)
      errors.append(chunk, static_cast<std::size_t>(n));
    close(process.output);
    close(process.errors);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(errors, "Interrupted\n");
    EXPECT_EQ(snapshot(host(R"(C:\Out)")), before);
  }
}

TEST_F(PackLargeFile, MemoryStaysFarBelowTheFileSize) {
  makeBig(std::uintmax_t{256} << 20);
  pid_t pid = start(request("pack", R"(C:\Edits\big.fcpxml)", R"(C:\Out)"), drives());
  ASSERT_GT(pid, 0);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident KiB";
  EXPECT_EQ(fs::file_size(host(R"(C:\Out\)" + packName() + R"(\Media\0001\big.mov)")),
            std::uintmax_t{256} << 20);
}

}  // namespace
}  // namespace veltrix::test
