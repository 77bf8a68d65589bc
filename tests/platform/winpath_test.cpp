/*
 * Checks Windows path handling purely on text, with tables of paths and the exact result expected
 * for each, so no file needs to exist. Cleaning is the base: it settles separators, dots and
 * volumes, and the expected results of joining, splitting and relative paths are in the same clean
 * form. Much of the coverage goes to paths whose meaning could change on the way, for instance a
 * relative path that would turn into a drive once its dots are resolved.
 */
#include "platform/winpath.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrix::winpath {
namespace {

struct PathCase {
  std::string path;
  std::string want;
};

TEST(WinpathTest, Clean) {
  // Each ".." removes the element before it, stops at a root, and is kept where a relative path
  // has nothing left to remove. In c:abc\..\..\.\.\..\def the first ".." cancels abc and the other
  // two stay, giving c:..\..\def. A share's host and name belong to the volume, so ".." cannot
  // climb past them.
  const PathCase cases[] = {
      {"", "."},
      {"a/b//c", "a\\b\\c"},
      {"a\\.\\b\\.", "a\\b"},
      {"a\\b\\", "a\\b"},
      {"a\\..", "."},
      {"a\\..\\..\\b", "..\\b"},
      {"\\..\\a", "\\a"},
      {"/", "\\"},
      {"c:", "c:."},
      {"C:\\", "C:\\"},
      {"C:/Media/../Clips//./x.mov", "C:\\Clips\\x.mov"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\b:\\..\\..\\..\\d", "c:\\d"},
      {"\\\\Server\\Share\\foo\\..\\..\\..\\bar", "\\\\Server\\Share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},
      {"\\\\.\\C:\\a\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      // Cleaning never makes a drive or a device path out of a relative one.
      {"a/../c:", ".\\c:"},
      {"a/../c:/a", ".\\c:\\a"},
      {"foo:bar", "foo:bar"},
      {"/a/../?\?/a", "\\.\\?\?\\a"},
      // Nor a drive out of a rooted element that starts with a colon.
      {"\\a\\..\\:\\", "\\.\\:"},
      {"/a/../:b/c", "\\.\\:b\\c"},
      {"\\.\\:", "\\.\\:"},
      {"\\:", "\\:."},
      {"/:", "\\:."},
      // Only where a volume would appear: every path has one clean form.
      {"a\\..\\foo:bar", "foo:bar"},
      {"foo:bar/x", "foo:bar\\x"},
      {"/a/../??x", "\\??x"},
      {"/??./x", "\\??.\\x"},
      // A device path alone is complete, like a share.
      {"\\??\\C:", "\\??\\C:"},
      {"/??", "\\??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(clean(c.path), c.want);
    // What cleaning gives is clean: it reads back as the same path.
    EXPECT_EQ(clean(c.want), c.want);
  }
}

TEST(WinpathTest, Join) {
  struct JoinCase {
    std::string a, b, want;
  };
  // Empty parts are skipped, and two empty parts give an empty string rather than the "." that
  // cleaning an empty path gives. The joined text is then cleaned as a whole, so ".." in the
  // second part can remove elements of the first: C:\Media with ..\..\..\x.mov ends at C:\x.mov. A
  // second part that begins with separators does not turn the result into a share.
  const JoinCase cases[] = {
      {"", "", ""},
      {"a", "", "a"},
      {"", "b\\", "b"},
      {"directory", "file", "directory\\file"},
      {"C:\\Windows\\", "System32", "C:\\Windows\\System32"},
      {"C:\\Media", "..\\..\\..\\x.mov", "C:\\x.mov"},
      {"C:", "a", "C:a"},
      {"C:", "\\a", "C:\\a"},
      {"C:", "", "C:."},
      {"\\\\host\\share", "foo", "\\\\host\\share\\foo"},
      {"//host/share", "foo/bar", "\\\\host\\share\\foo\\bar"},
      {"\\", "\\\\a\\b", "\\a\\b"},
      {"\\", "??\\a", "\\.\\??\\a"},
      {"a:\\b\\c", "x\\..\\y:\\..\\..\\z", "a:\\b\\z"},
      // Only a drive alone keeps the next part relative to its current folder.
      {":", "x", ":\\x"},
      {"a\\b:", "c", "a\\b:\\c"},
      {"\\\\?\\C:", "x", "\\\\?\\C:\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(join(c.a, c.b), c.want);
  }
}

TEST(WinpathTest, BaseDirExtVolume) {
  struct Parts {
    std::string path, base, dir, ext, volume;
  };
  const Parts cases[] = {
      {"", ".", ".", "", ""},
      {"abc", "abc", ".", "", ""},
      {"a/b/c.x", "c.x", "a\\b", ".x", ""},
      {"a.dir\\b", "b", "a.dir", "", ""},
      {"a\\b.tar.gz", "b.tar.gz", "a", ".gz", ""},
      {"x\\", "x", "x", "", ""},
      {"\\", "\\", "\\", "", ""},
      {"C:\\", "\\", "C:\\", "", "C:"},
      {"c:a\\b", "b", "c:a", "", "c:"},
      {"C:\\Media\\Clip A.mov", "Clip A.mov", "C:\\Media", ".mov", "C:"},
      {"\\\\host\\share", "\\", "\\\\host\\share", "", "\\\\host\\share"},
      {"\\\\host\\share\\a", "a", "\\\\host\\share\\", "", "\\\\host\\share"},
      {"//host/share/a/b", "b", "\\\\host\\share\\a", "", "\\\\host\\share"},
      {"\\\\.\\UNC\\host\\share\\a", "a", "\\\\.\\UNC\\host\\share\\", "", "\\\\.\\UNC\\host\\share"},
      // What follows a drive is never read as a share of its own.
      {"C:\\\\x\\y\\z", "z", "C:\\x\\y", "", "C:"},
      {"\\\\", "\\", "\\\\", "", "\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(base(c.path), c.base);
    EXPECT_EQ(dir(c.path), c.dir);
    EXPECT_EQ(ext(c.path), c.ext);
    EXPECT_EQ(volume(c.path), c.volume);
    // The folder is given in clean form.
    EXPECT_EQ(clean(c.dir), c.dir);
  }
}

TEST(WinpathTest, IsAbs) {
  struct AbsCase {
    std::string path;
    bool absolute;
  };
  // Absolute needs both a volume and a root: C:x.mov depends on the drive's current folder, and
  // \Media\x.mov on the current drive. A share is rooted by itself. The character before the colon
  // need not be a letter.
  const AbsCase cases[] = {
      {"C:\\Media\\x.mov", true}, {"c:/x", true},      {"1:\\x", true},    {"\\\\server\\share", true},
      {"//server", true},         {"\\\\", true},      {"C:x.mov", false}, {"C:", false},
      {"\\Media\\x.mov", false},  {"Media\\x", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isAbs(c.path), c.absolute);
  }
}

TEST(WinpathTest, IsLocal) {
  struct LocalCase {
    std::string path;
    bool local;
  };
  // Local means that the path stays below the folder it is used from and names no device. The
  // climb is judged step by step: a\..\b returns to the start and passes, a\..\..\x goes one above
  // it and fails. Device names are refused in any letter case, in any element, and with an
  // extension or trailing space. Superscript one and two count as port digits, superscript four
  // does not. A colon is refused wherever it appears, since it marks a drive or a stream.
  const LocalCase cases[] = {
      {"a", true},
      {".", true},
      {"Media\\0001\\clip.mov", true},
      {"a\\..\\b", true},
      {"...", true},
      {"dollar$", true},
      {"COM0", true},
      {"COM10", true},
      {"nullx", true},
      {"lpt\u2074", true},
      {"", false},
      {"..", false},
      {"..\\x", false},
      {"../x", false},
      {"a\\..\\..\\x", false},
      {"\\a", false},
      {"/a", false},
      {"C:\\a", false},
      {"C:a", false},
      {"a:b", false},
      {"clip.mov:stream", false},
      {"\\\\host\\share\\a", false},
      {"NUL", false},
      {"nul.txt", false},
      {"nul .txt", false},
      {"COM1 ", false},
      {"Media\\aux\\x.mov", false},
      {"lpt\u00b2", false},
      {"COM\u00b9.log", false},
      {"CONIN$", false},
      {"conout$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isLocal(c.path), c.local);
  }
}

TEST(WinpathTest, Rel) {
  struct RelCase {
    std::string base, target, want;  // want empty: no relative path
  };
  // Shared leading elements are dropped, then one ".." is given for each base element left,
  // followed by the rest of the target. From a\b\c to a\c\d only a is shared, so the result is
  // ..\..\c\d. Elements are compared whole, which is why ab\cd and ab\cde share only ab. Drive
  // letters match in any case, but other elements must match exactly. From ".." to "." there is no
  // answer, because the name of the folder to go back into is unknown.
  const RelCase cases[] = {
      {"a\\b", "a\\b", "."},
      {"a/b/.", "a\\b", "."},
      {"ab\\cd", "ab\\cde", "..\\cde"},
      {"a\\b", "a\\b\\c\\d", "c\\d"},
      {"a\\b", "a\\b\\..\\c", "..\\c"},
      {"a\\b\\c", "a\\c\\d", "..\\..\\c\\d"},
      {"a\\b\\c\\d\\", "a\\b", "..\\.."},
      {"..\\..\\a\\b", "..\\..\\a\\b\\c\\d", "c\\d"},
      {".", "..", ".."},
      {"C:\\Packs\\P", "C:\\Packs\\P\\Media\\0001\\x.mov", "Media\\0001\\x.mov"},
      {"C:\\Packs\\P", "C:\\Packs\\Other\\x.mov", "..\\Other\\x.mov"},
      {"C:\\Projects", "c:\\Projects\\src", "src"},
      {"C:\\Projects", "C:\\projects\\src", "..\\projects\\src"},
      {"C:a\\b\\c", "C:a/b/d", "..\\d"},
      {"\\\\host\\share", "\\\\host\\share\\file.txt", "file.txt"},
      {"\\\\host\\share", "\\\\host\\share\\", "."},
      {"C:\\", "D:\\", ""},
      {"C:", "D:", ""},
      {"C:\\a", "a", ""},
      {"a", "\\a", ""},
      {"..", ".", ""},
      {"..\\..", "..", ""},
      // A relative path never reads as a drive, and the "." that keeps a
      // cleaned path from reading as one is no element.
      {"\\", "\\a:b", ".\\a:b"},
      {"C:\\x", "C:\\x\\c:", ".\\c:"},
      {"a\\..\\c:", "d", "..\\d"},
      {"a\\..\\c:", "a\\..\\c:\\d", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.target);
    auto got = rel(c.base, c.target);
    if (c.want.empty()) {
      // The streamed value is read only if the expectation fails, which is exactly when got holds
      // a path.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(WinpathTest, RelErrorNamesBothPaths) {
  auto got = rel("C:\\Packs", "D:\\x.mov");
  ASSERT_FALSE(got.has_value());
  // The target comes first in the message and the base last, the reverse of the argument order.
  EXPECT_EQ(got.error().message, "rel D:\\x.mov: cannot be made relative to C:\\Packs");
}

}  // namespace
}  // namespace veltrix::winpath
