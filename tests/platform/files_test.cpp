#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/beneath.h"
#include "support.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using test::blocksReadByThisThread;
using test::onMemoryFileSystem;
using test::patterned;
using test::readHostFile;
using test::TempFolder;
using test::writeFile;
using test::writeHostFile;

// Sets an environment variable (or unsets it, for nullopt) for one scope.
class ScopedEnv {
 public:
  // The old value is copied into old_ before the change, since the pointer from getenv may stop
  // being valid once the environment is modified. If the variable was not set, old_ stays empty
  // and the destructor unsets it again.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    test::setEnvironment(name, value);
  }
  ~ScopedEnv() { test::setEnvironment(name_, old_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HostPathTest, MapsWindowsPaths) {
  // On Windows a path goes to the system as it is, slashes made backslashes.
  struct MapCase {
    std::optional<std::string> drives;
    std::string winPath, posix, windows;
  };
  const MapCase cases[] = {
      {"/d", "C:\\Media\\a.mov", "/d/C/Media/a.mov", "\\d\\C\\Media\\a.mov"},
      {"/d", "c:/Media/a.mov", "/d/C/Media/a.mov", "\\d\\C\\Media\\a.mov"},
      {"/d", "c:rest\\x", "/d/C/rest/x", "\\d\\C\\rest\\x"},
      {"/d/", "C:\\", "/d/C/", "\\d\\C\\"},
      {"/d", "\\\\server\\share\\a\\b", "/d/UNC/server/share/a/b", "\\d\\UNC\\server\\share\\a\\b"},
      // ".." stays at a drive's or a share's root: nothing lies outside the drives.
      {"/d", "C:..\\..\\outside", "/d/C/outside", "\\d\\C\\outside"},
      {"/d", "C:\\..\\..\\..\\etc\\passwd", "/d/C/etc/passwd", "\\d\\C\\etc\\passwd"},
      {"/d", "C:\\a\\.\\..\\b\\", "/d/C/b/", "\\d\\C\\b\\"},
      {"/d", "\\\\..\\..\\outside", "/d/UNC/outside", "\\d\\UNC\\outside"},
      {"/d", "\\\\server\\share\\..\\..\\x", "/d/UNC/server/share/x", "\\d\\UNC\\server\\share\\x"},
      {"/d", "\\\\server\\share\\a\\b\\..\\..\\..\\c", "/d/UNC/server/share/c", "\\d\\UNC\\server\\share\\c"},
      {"/d", "\\tmp\\out", "/tmp/out", "\\tmp\\out"},
      {"/d", "a\\b", "a/b", "a\\b"},
      {"/d", "/tmp/out", "/tmp/out", "\\tmp\\out"},
      {std::nullopt, "C:\\Media\\a.mov", "/Media/a.mov", "C:\\Media\\a.mov"},
      {std::nullopt, "c:rest", "/rest", "c:rest"},
      {std::nullopt, "\\\\server\\share\\a", "//server/share/a", "\\\\server\\share\\a"},
      {std::nullopt, "\\tmp\\out", "/tmp/out", "\\tmp\\out"},
      {"", "C:\\x", "/x", "C:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winPath + " with VELTRIX_DRIVES=" + c.drives.value_or("(unset)"));
    // Set anew for each case, so hostPath has to go by the value in force at the time of the call.
    ScopedEnv drives("VELTRIX_DRIVES", c.drives);
    EXPECT_EQ(hostPath(c.winPath), test::targetIsWindows() ? c.windows : c.posix);
  }
}

// Each test gets drive C: in a folder of its own.
class FilesTest : public testing::Test {
 protected:
  FilesTest() : drives_("VELTRIX_DRIVES", temp_ / "drives") { fs::create_directories(c("")); }

  // The host path of C:\<relative>.
  fs::path c(const std::string& relative) const { return temp_.path() / "drives" / "C" / relative; }

  // Windows has no POSIX modes: there every file passes.
  static void expectMode(const fs::path& host, unsigned mode) { test::expectPosixMode(host, mode); }

  // Must stay declared before drives_, whose initial value is built from this folder's path.
  // Members are destroyed in reverse, so the variable is restored before the folder object goes.
  TempFolder temp_;
  ScopedEnv drives_;
};

TEST_F(FilesTest, ErrorsNameTheWindowsPath) {
  // Stands in the way of C:\file\a.mov below. It is made before the loop because the loop variable
  // c hides the fixture's c().
  writeHostFile(c("file"), "x");
  struct OpenCase {
    std::string path;
    OpenFault fault;
    std::string message;
  };
  const OpenCase cases[] = {
      {"C:\\Media\\a.mov", OpenFault::missing, "open C:\\Media\\a.mov: no such file or directory"},
      // Windows reports a file in the middle of a path as a missing path.
      {"C:\\file\\a.mov", OpenFault::missing,
       test::targetIsWindows() ? "open C:\\file\\a.mov: no such file or directory"
                               : "open C:\\file\\a.mov: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto file = openForReadingWithFault(c.path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().fault, c.fault);
    EXPECT_EQ(file.error().error.message, c.message);
  }
  EXPECT_EQ(readFile("C:\\nope.json").error().message, "open C:\\nope.json: no such file or directory");
  EXPECT_EQ(stat("C:\\nope").error().message, "stat C:\\nope: no such file or directory");
  // Syncing a folder starts by opening it, so a missing one is reported under "open".
  EXPECT_EQ(syncFolder("C:\\nope").error().message, "open C:\\nope: no such file or directory");
}

TEST_F(FilesTest, OpenForReadingTellsDenied) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions do not exist on Windows";
#else
  // Root may read a file whatever its mode bits say, so the open below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
#endif
  writeHostFile(c("secret"), "x");
  fs::permissions(c("secret"), fs::perms::none);
  auto file = openForReadingWithFault("C:\\secret");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().fault, OpenFault::denied);
  EXPECT_EQ(file.error().error.message, "open C:\\secret: permission denied");
}

TEST_F(FilesTest, WholeFileRoundTrip) {
  // Larger than one read buffer, with every byte value.
  std::string data;
  // 7 and 256 share no factor, so any 256 bytes in a row hold each value once: 0, 7, 14 and so on
  // up to 252, then 259, which wraps to 3.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(writeFile("C:\\out.bin", data));
  // Read back through the host path first, so that matching mistakes in writeFile and readFile
  // cannot cancel out.
  EXPECT_EQ(readHostFile(c("out.bin")), data);

  auto read = readFile("C:\\out.bin");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, data);

  // Writing over a longer file has to cut it: 200000 bytes become 5, with no old tail left behind.
  ASSERT_TRUE(writeFile("C:\\out.bin", "short"));
  EXPECT_EQ(readHostFile(c("out.bin")), "short");
  auto info = stat("C:\\out.bin");
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->regular);
  EXPECT_FALSE(info->directory);
  EXPECT_EQ(info->size, 5);
}

TEST_F(FilesTest, CreateExclusiveRefusesExisting) {
  writeHostFile(c("taken.json"), "keep");
  auto file = createExclusive("C:\\taken.json");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "create C:\\taken.json: file exists");
  // The refusal must come before any truncation, so the old content is still there.
  EXPECT_EQ(readHostFile(c("taken.json")), "keep");

  // The mode is passed explicitly here and checked on the host once the file is closed.
  auto fresh = createExclusive("C:\\new.json", 0600);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  ASSERT_TRUE(fresh->write("{}"));
  ASSERT_TRUE(fresh->sync());
  ASSERT_TRUE(fresh->close());
  EXPECT_EQ(readHostFile(c("new.json")), "{}");
  expectMode(c("new.json"), 0600u);
}

// mingw's std::filesystem cannot make links; the black-box tests make them
// from Linux for the Windows program.
#define SKIP_WITHOUT_LINKS() \
  if (test::targetIsWindows()) GTEST_SKIP() << "links are made from Linux in the black-box tests"

TEST_F(FilesTest, StatFollowsLinks) {
  SKIP_WITHOUT_LINKS();
  writeHostFile(c("real/clip.mov"), "12345");
  fs::create_directory_symlink(c("real"), c("folderlink"));
  fs::create_symlink(c("real/clip.mov"), c("cliplink"));

  // Size 5 is that of the clip; a stat of the link itself would report neither a regular file nor
  // this size.
  auto file = stat("C:\\cliplink");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5);
  auto folder = stat("C:\\folderlink");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->directory);
}

TEST_F(FilesTest, StatClampsTimesBeyondTheClock) {
  writeHostFile(c("real/clip.mov"), "12345");
  // A time beyond the clock's range saturates instead of wrapping around.
  ASSERT_TRUE(test::setModified(c("real/clip.mov"), 32503680000, 0));
  // A signed 64-bit count of nanoseconds ends about 9.2 billion seconds after 1970. 32503680000
  // seconds is past that, and a plain conversion would overflow.
  EXPECT_EQ(stat("C:\\real\\clip.mov")->modified, std::chrono::system_clock::time_point::max());
  // Windows keeps times in steps of 100 ns.
  const long nanoseconds = test::targetIsWindows() ? 500 : 5;
  ASSERT_TRUE(test::setModified(c("real/clip.mov"), 1700000000, nanoseconds));
  // The overload of stat that takes an open file is checked here, the one that takes a path above.
  // The odd nanoseconds show that nothing is rounded to whole seconds or microseconds.
  auto opened = openForReading("C:\\real\\clip.mov");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(stat(*opened)->modified,
            std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                  std::chrono::nanoseconds(nanoseconds)));
}

TEST_F(FilesTest, MakeFolders) {
  ASSERT_TRUE(makeFolders("C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(c("a/b/c")));
  EXPECT_TRUE(makeFolders("C:\\a\\b\\c\\")) << "an existing folder is fine";

  // A file now blocks the way, once as the last part of the path and once as a parent. Both give
  // the same error, and the message names the whole path asked for, not the part that failed.
  writeHostFile(c("a/file"), "x");
  struct Refused {
    std::string path, message;
  };
  const Refused cases[] = {
      {"C:\\a\\file", "mkdir C:\\a\\file: not a directory"},
      {"C:\\a\\file\\sub\\deeper", "mkdir C:\\a\\file\\sub\\deeper: not a directory"},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.path);
    auto made = makeFolders(r.path);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, r.message);
  }
}

// One level, asked nothing first: what makeFolders accepts and refuses for
// the last level, in the same words.
TEST_F(FilesTest, MakeFolder) {
  writeHostFile(c("a/file"), "x");
  struct Case {
    std::string path, message;  // empty: made, or there already
  } cases[] = {
      {"C:\\a\\new", ""},
      {"C:\\a\\new", ""},
      {"C:\\a\\file", "mkdir C:\\a\\file: not a directory"},
      {"C:\\a\\missing\\new", "mkdir C:\\a\\missing\\new: no such file or directory"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.path);
    const Status made = makeFolder(t.path);
    EXPECT_EQ(made ? "" : made.error().message, t.message);
  }
  EXPECT_TRUE(fs::is_directory(c("a/new")));
}

// Whether a path beneath a folder stays inside it, every link followed: the
// quick proof and the long way agree, the folder itself may be named
// through a link, and a missing file fails as resolving it does.
TEST_F(FilesTest, BeneathTellsInsideFromOutside) {
  SKIP_WITHOUT_LINKS();
  writeHostFile(c("pack/Media/0001/a.mov"), "a");
  writeHostFile(c("outside.mov"), "o");
  fs::create_directory(c("pack/Links"));
  fs::create_symlink("../Media/0001/a.mov", c("pack/Links/relative.mov"));
  fs::create_symlink(c("pack/Media/0001/a.mov"), c("pack/Links/absolute.mov"));
  fs::create_symlink(c("outside.mov"), c("pack/Links/out.mov"));
  fs::create_symlink("../../outside.mov", c("pack/Links/up.mov"));
  fs::create_directory_symlink(c(""), c("pack/Links/root"));
  fs::create_directory_symlink(c("pack"), c("through"));
  struct Case {
    const char* folder;
    const char* relative;
    bool inside;
  } cases[] = {
      {"C:\\pack", "Media\\0001\\a.mov", true},
      {"C:\\pack", "Links\\relative.mov", true},
      {"C:\\pack", "Links\\absolute.mov", true},
      {"C:\\pack", "Links\\out.mov", false},
      {"C:\\pack", "Links\\up.mov", false},
      {"C:\\pack", "Links\\root\\outside.mov", false},
      {"C:\\through", "Media\\0001\\a.mov", true},
      {"C:\\through", "Links\\out.mov", false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.folder) + " " + t.relative);
    const Beneath folder{t.folder};
    auto holds = folder.holds(t.relative);
    ASSERT_TRUE(holds.has_value()) << holds.error().message;
    EXPECT_EQ(*holds, t.inside);
  }
  const Beneath folder{"C:\\pack"};
  EXPECT_EQ(folder.holds("Media\\gone.mov").error().message,
            "resolve C:\\pack\\Media\\gone.mov: no such file or directory");
  // Many threads ask of one folder at once.
  std::vector<std::thread> askers;
  std::atomic<int> inside = 0;
  for (int t = 0; t < 8; ++t)
    askers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) inside += folder.holds("Links\\relative.mov").value_or(false) ? 1 : 0;
    });
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(inside, 400);
}

// Parallel copies make sibling folders under one new parent at once: each
// sees the others' folders appear, and none takes one for a file.
TEST_F(FilesTest, SiblingFoldersFromManyThreadsAtOnce) {
  constexpr int rounds = 30, threads = 8;
  for (int round = 0; round < rounds; ++round) {
    // A new parent each round makes the threads race for the shared levels again, not just for
    // their own last folder. Thread 3 of round 0 asks for C:\Packs\.w0\Media\0003.
    const std::string parent = "C:\\Packs\\.w" + std::to_string(round) + "\\Media\\";
    // One slot per thread, sized up front, so the threads write their results without a lock.
    std::vector<Status> made(threads);
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t)
      makers.emplace_back([&, t] { made[t] = makeFolders(parent + "000" + std::to_string(t)); });
    // All threads are joined before any result is checked: a failing ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the program.
    for (auto& maker : makers) maker.join();
    for (const Status& status : made) ASSERT_TRUE(status) << status.error().message;
  }
}

// Work in progress is hidden on Windows, where a leading dot hides nothing,
// and what reaches its final name is an ordinary, visible one.
TEST_F(FilesTest, WorkInProgressIsHiddenUntilItsRename) {
#ifndef _WIN32
  GTEST_SKIP() << "a leading dot hides a name here";
#else
  constexpr DWORD work = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  auto attributes = [&](const std::string& relative) {
    return GetFileAttributesW(c(relative).wstring().c_str());
  };
  fs::create_directory(c("out"));
  auto folder = makeTempFolder("C:\\out", ".quillmarsh-");
  auto file = makeTempFile("C:\\out", ".timeline-");
  ASSERT_TRUE(folder && file);
  // Windows renames an open file only if it was opened with delete sharing, so the handle is
  // closed before the rename below.
  ASSERT_TRUE(file->file.close());
  // Wine keeps the hidden attribute but not the indexing one.
  EXPECT_TRUE(attributes(folder->substr(3)) & FILE_ATTRIBUTE_HIDDEN);
  // substr(3) drops "C:\" to get the relative name that c() expects.
  EXPECT_TRUE(attributes(file->path.substr(3)) & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(renameNoReplace(*folder, "C:\\out\\Packed Edit 1"));
  ASSERT_TRUE(renameReplace(file->path, "C:\\out\\Open in Editor.xml"));
  // For a missing name GetFileAttributesW returns a value with all bits set, so a zero here also
  // shows that the renamed entry exists.
  EXPECT_EQ(attributes("out/Packed Edit 1") & work, 0u);
  EXPECT_EQ(attributes("out/Open in Editor.xml") & work, 0u);
#endif
}

// Removal takes whole trees however deep, read-only files included.
TEST_F(FilesTest, RemoveAllTakesDeepTreesAndReadOnlyFiles) {
  // Starts at 7 characters and grows by 19 a step, so it stops after 21 folders at 406 characters,
  // well past the classic Windows limit of 260.
  std::string deep = "C:\\tree";
  while (deep.size() < 400) deep += "\\a-long-folder-name";
  ASSERT_TRUE(makeFolders(deep));
  for (const std::string& name : {deep + "\\deep.mov", std::string("C:\\tree\\locked.mov")}) {
    auto file = createExclusive(name);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write("x"));
    ASSERT_TRUE(file->close());
  }
  // On POSIX, deleting a file depends on its folder's permissions, but Windows refuses to delete a
  // file marked read-only until that mark is cleared.
  fs::permissions(c("tree/locked.mov"), fs::perms::owner_read);
  auto removed = removeAll("C:\\tree");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(c("tree")));
}

// The number after the prefix, if the rest of `name` is one.
std::optional<std::uint32_t> numberAfter(const std::string& name, const std::string& prefix) {
  // The prefix alone is no match, as at least one digit must follow.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  std::uint32_t n = 0;
  const char* end = name.data() + name.size();
  auto [at, error] = std::from_chars(name.data() + prefix.size(), end, n);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // ".timeline-42" gives 42, ".timeline-42x" gives nothing. A number too large for 32 bits is
  // refused through the error code.
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

TEST_F(FilesTest, TemporaryNames) {
  fs::create_directory(c("out"));
  auto folder = makeTempFolder("C:\\out", ".quillmarsh-");
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  ASSERT_TRUE(folder->starts_with("C:\\out\\"));
  // "C:\out\" is 7 characters long, so what remains is the bare name.
  const std::string folderName = folder->substr(7);
  EXPECT_TRUE(numberAfter(folderName, ".quillmarsh-")) << folderName;
  EXPECT_TRUE(fs::is_directory(c("out") / folderName));
  expectMode(c("out") / folderName, 0700u);

  auto temp = makeTempFile("C:\\out", ".timeline-");
  ASSERT_TRUE(temp.has_value()) << temp.error().message;
  const std::string fileName = temp->path.substr(7);
  EXPECT_TRUE(numberAfter(fileName, ".timeline-")) << fileName;
  EXPECT_EQ(temp->file.path(), temp->path);
  expectMode(c("out") / fileName, 0600u);
  // Open for reading and writing: what is written reads back through it.
  ASSERT_TRUE(temp->file.write("abc"));
  // readAt takes its own offset, so the bytes just written can be read from the start without
  // moving back. It returns the count read, which cuts the string before the comparison.
  std::string back(3, '\0');
  auto read = temp->file.readAt(back, 0);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(back.substr(0, *read), "abc");

  auto missing = makeTempFolder("C:\\nope", ".rescue-");
  ASSERT_FALSE(missing.has_value());
  // The message shows the pattern with "*" in place of the number.
  EXPECT_EQ(missing.error().message, "mkdirtemp C:\\nope\\.rescue-*: no such file or directory");
}

TEST_F(FilesTest, TemporaryNamesDefaultToTheSystemFolder) {
  fs::create_directory(temp_ / "tmp");
  // Windows takes its temporary folder from TMP; that folder is a drive path,
  // which the drives folder would otherwise take in.
  ScopedEnv tmpdir(test::targetIsWindows() ? "TMP" : "TMPDIR", temp_ / "tmp");
  // Optional because only Windows needs this second override. It is destroyed before the fixture,
  // so it puts back the fixture's value, and the fixture then restores the one from before the
  // test.
  std::optional<ScopedEnv> noDrives;
  if (test::targetIsWindows()) noDrives.emplace("VELTRIX_DRIVES", std::nullopt);
  // An empty folder name asks for the system's temporary folder.
  auto folder = makeTempFolder("", "x-");
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(fs::is_directory(hostPath(*folder))) << *folder;
  EXPECT_EQ(fs::path(hostPath(*folder)).parent_path(), temp_.path() / "tmp");
}

TEST_F(FilesTest, Renames) {
  writeHostFile(c("a/inside.txt"), "a");
  // Left empty on purpose: POSIX rename() silently replaces an empty folder with another folder,
  // so only a real no-replace rename refuses here.
  fs::create_directory(c("b"));
  auto refused = renameNoReplace("C:\\a", "C:\\b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "rename C:\\a C:\\b: file exists");
  EXPECT_EQ(readHostFile(c("a/inside.txt")), "a");

  ASSERT_TRUE(renameNoReplace("C:\\a", "C:\\Packed Edit 1"));
  EXPECT_EQ(readHostFile(c("Packed Edit 1/inside.txt")), "a");

  writeHostFile(c("new.xml"), "new");
  writeHostFile(c("Open in Editor.xml"), "old");
  ASSERT_TRUE(renameReplace("C:\\new.xml", "C:\\Open in Editor.xml"));
  EXPECT_EQ(readHostFile(c("Open in Editor.xml")), "new");
  EXPECT_FALSE(fs::exists(c("new.xml")));
}

TEST_F(FilesTest, RemoveAllKeepsWhatLinksPointTo) {
  SKIP_WITHOUT_LINKS();
  writeHostFile(temp_ / "outside/keep.mov", "keep");
  writeHostFile(c("tree/a/b/x.mov"), "x");
  fs::create_directory_symlink(temp_ / "outside", c("tree/a/link"));

  ASSERT_TRUE(removeAll("C:\\tree"));
  EXPECT_FALSE(fs::exists(c("tree")));
  EXPECT_EQ(readHostFile(temp_ / "outside/keep.mov"), "keep");
  EXPECT_TRUE(removeAll("C:\\tree")) << "a missing path is fine";

  writeHostFile(c("single"), "x");
  ASSERT_TRUE(removeFile("C:\\single"));
  EXPECT_EQ(removeFile("C:\\single").error().message, "remove C:\\single: no such file or directory");
}

#ifdef _WIN32
// Sets a reparse point of `tag` with no data of its own on the folder at
// `path`; the system's error, or 0.
DWORD setReparseTag(const fs::path& path, DWORD tag) {
  HANDLE folder =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return GetLastError();
  // Tag, data length, reserved: a reparse point's header; bit 31 of a tag
  // marks Microsoft's, which carry no GUID.
  struct {
    DWORD tag;
    WORD length;
    WORD reserved;
  } header{tag, 0, 0};
  DWORD returned = 0;
  const bool set = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &header, sizeof header, nullptr, 0,
                                   &returned, nullptr);
  const DWORD error = set ? 0 : GetLastError();
  CloseHandle(folder);
  return error;
}
#endif

// A folder that a sync client marks with a reparse point of its own
// (OneDrive: cloud files tags) is removed with everything in it, as the root
// and inside a tree. Only Windows and its drivers set such tags; where the
// system refuses to set one, the tag rule is the table of reparse_test.cpp.
TEST_F(FilesTest, RemoveAllTakesFoldersThatSyncClientsMark) {
#ifndef _WIN32
  GTEST_SKIP() << "reparse points are Windows' own";
#else
  constexpr DWORD cloudTag = 0x9000701A;
  writeHostFile(c("tree/synced/x.mov"), "x");
  writeHostFile(c("root/y.mov"), "y");
  for (const char* folder : {"tree/synced", "root"})
    if (const DWORD error = setReparseTag(c(folder), cloudTag); error != 0)
      GTEST_SKIP() << "the system refuses a cloud files tag on a folder (error " << error << ")";
  ASSERT_TRUE(removeAll("C:\\tree"));
  EXPECT_FALSE(fs::exists(c("tree")));
  ASSERT_TRUE(removeAll("C:\\root"));
  EXPECT_FALSE(fs::exists(c("root")));
#endif
}

TEST_F(FilesTest, ResolveLinks) {
  SKIP_WITHOUT_LINKS();
  writeHostFile(c("real/Media/x.mov"), "x");
  fs::create_directory_symlink(c("real"), c("link"));

  auto resolved = resolveLinks("C:\\link\\Media\\..\\Media\\x.mov");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  // The result is the real host path written with backslashes and has no drive letter. hostPath
  // leaves such a rooted path in place and only turns the slashes, so the way back below gives the
  // same file.
  std::string want = fs::canonical(c("real/Media/x.mov")).string();
  for (char& ch : want)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(*resolved, want);
  EXPECT_EQ(hostPath(*resolved), fs::canonical(c("real/Media/x.mov")).string());

  EXPECT_EQ(resolveLinks("C:\\link\\gone.mov").error().message,
            "resolve C:\\link\\gone.mov: no such file or directory");
}

TEST(DeviceBufferTest, WholeAlignedBlocks) {
  // Sizes round up to whole blocks, and a request for 0 bytes still gets one block.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, deviceBlock}, {1, deviceBlock}, {deviceBlock, deviceBlock}, {deviceBlock + 1, 2 * deviceBlock}};
  for (const auto& [asked, size] : cases) {
    SCOPED_TRACE(asked);
    const DeviceBuffer buffer(asked);
    EXPECT_EQ(buffer.span().size(), size);
    // Transfers that bypass the cache generally need memory aligned to the block size, not just a
    // whole number of blocks.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.span().data()) % deviceBlock, 0u);
  }
}

// Bytes written to and read from the device in whole blocks, with the odd
// end of a file going through the cache, come back exactly.
TEST_F(FilesTest, DeviceWritesAndReadsKeepEveryByte) {
  const DeviceBuffer buffer(2 * deviceBlock);
  const std::size_t sizes[] = {0, 1, deviceBlock - 1, deviceBlock, 5 * deviceBlock + 7, std::size_t{1} << 20};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // Each size gets its own name, because createForDevice refuses one that exists.
    const std::string name = "C:\\device-" + std::to_string(size);
    const std::string content = patterned(size);
    auto out = createForDevice(name);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // Only the last write can be partial. For 5 blocks and 7 bytes the writes are 2 blocks, 2
    // blocks, then 1 block and 7 bytes. For size 0 the loop does not run and the file stays empty.
    for (std::size_t at = 0; at < size; at += buffer.span().size()) {
      const std::size_t n = std::min(size - at, buffer.span().size());
      std::copy_n(content.data() + at, n, buffer.span().data());
      ASSERT_TRUE(out->write(std::string_view(buffer.span().data(), n)));
    }
    ASSERT_TRUE(out->sync());
    ASSERT_TRUE(out->close());
    EXPECT_EQ(readHostFile(c("device-" + std::to_string(size))), content);
    expectMode(c("device-" + std::to_string(size)), 0644u);

    auto in = openFromDevice(name);
    ASSERT_TRUE(in.has_value()) << in.error().message;
    std::string back;
    while (true) {
      auto n = in->read(buffer.span());
      ASSERT_TRUE(n.has_value()) << n.error().message;
      // A count of 0 marks the end of the file; a shorter read than asked for does not, so the
      // loop goes on.
      if (*n == 0) break;
      back.append(buffer.span().data(), *n);
    }
    EXPECT_EQ(back, content);
  }
}

TEST_F(FilesTest, DeviceFilesAreCreatedAndOpenedLikeOthers) {
  writeHostFile(c("taken.mov"), "keep");
  EXPECT_EQ(createForDevice("C:\\taken.mov").error().message, "create C:\\taken.mov: file exists");
  EXPECT_EQ(readHostFile(c("taken.mov")), "keep");
  EXPECT_EQ(openFromDevice("C:\\gone.mov").error().message, "open C:\\gone.mov: no such file or directory");
}

// A file just written sits whole in the system's cache; reading it from the
// device must still make the device deliver every block.
TEST_F(FilesTest, ReadsFromTheDeviceBypassTheCache) {
  // Files held in memory have no device behind them, so the block counter would not rise.
  if (onMemoryFileSystem(temp_.path())) GTEST_SKIP() << "no device under " << temp_.path();
  const std::size_t size = std::size_t{4} << 20;
  const std::string content = patterned(size);
  ASSERT_TRUE(writeFile("C:\\cached.mov", content));
  EXPECT_EQ(readFile("C:\\cached.mov").value(), content);

  // The counter belongs to the calling thread, so the reads must run on this one; only the
  // difference counts.
  const std::uint64_t before = blocksReadByThisThread();
  auto in = openFromDevice("C:\\cached.mov");
  ASSERT_TRUE(in.has_value()) << in.error().message;
  const DeviceBuffer buffer(size);
  std::size_t total = 0;
  while (const std::size_t n = in->read(buffer.span()).value()) total += n;
  EXPECT_EQ(total, size);
  // The counter is in units of 512 bytes, so 4 MiB means at least 8192 blocks. More is allowed, as
  // other reads may add to it.
  EXPECT_GE(blocksReadByThisThread() - before, size / 512);
}

}  // namespace
}  // namespace veltrix
