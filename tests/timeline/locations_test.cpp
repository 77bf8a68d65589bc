/*
 * Tables of literal inputs with exact outputs pin how Windows media paths become file URLs and
 * come back, and how text is made fit for file names and XML. sourcePath undoes the escaping of
 * fileURL, but also cleans the path and refuses URLs without an absolute one. One test chains the
 * two, so a change to either must keep them in step.
 */
#include "timeline/locations.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

TEST(FileURL, EncodesPaths) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"C:\\Media\\Clip A.mov", "file:///C:/Media/Clip%20A.mov"},
      {"\\\\server\\share\\x.mov", "file:////server/share/x.mov"},
      {"Media/x.mov", "file:///Media/x.mov"},
      {"", "file:///"},
      {"C:\\a-_.~$&+,;=@:b", "file:///C:/a-_.~$&+,;=@:b"},
      {"C:\\!#%'()*?[]\"<>|^`{}", "file:///C:/%21%23%25%27%28%29%2A%3F%5B%5D%22%3C%3E%7C%5E%60%7B%7D"},
      {"C:\\\xC3\xA9\t\x7F", "file:///C:/%C3%A9%09%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileURL(c.path), c.url);
  }
}

// Query and fragment are dropped and a literal plus stays a plus, so x%2By+z.mov?v=2#t=1 gives
// x+y+z.mov. A ".." at the drive root stays at the root.
TEST(SourcePath, GivesCleanedAbsolutePaths) {
  struct Case {
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {"file:///C:/Media/Clip%20A.mov", "C:\\Media\\Clip A.mov"},
      {"FILE:///C:/x.mov", "C:\\x.mov"},
      {"file://localhost/C%3a/Media/x.mov", "C:\\Media\\x.mov"},
      {"file:/C:/x.mov", "C:\\x.mov"},
      {"file:///C:/Media/../Clips//./x.mov", "C:\\Clips\\x.mov"},
      {"file:///C:/..", "C:\\"},
      {"file:///C:\\Media\\x.mov", "C:\\Media\\x.mov"},
      {"file:////server/share/x.mov", "\\\\server\\share\\x.mov"},
      {"file:///C:/x%2By+z.mov?v=2#t=1", "C:\\x+y+z.mov"},
      {"file:///1:/x.mov", "1:\\x.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto path = sourcePath(c.url);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, c.path);
  }
}

// The scheme may be in capitals, but LOCALHOST is refused where localhost passes. The second
// message quotes the URL with backslash escapes, so a tab shows as \t and byte FF as \xff.
TEST(SourcePath, RefusesOtherURLs) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"file:C:/x.mov", "An absolute media path is required"},
      {"file:///Media/x.mov", "An absolute media path is required"},
      {"file:///C:", "An absolute media path is required"},
      {"file://localhost", "An absolute media path is required"},
      {"C:\\x.mov", "Unsupported media URL \"C:\\\\x.mov\""},
      {"file://LOCALHOST/C:/x.mov", "Unsupported media URL \"file://LOCALHOST/C:/x.mov\""},
      {"file://localhost:80/C:/x.mov", "Unsupported media URL \"file://localhost:80/C:/x.mov\""},
      {"file://server/share/x.mov", "Unsupported media URL \"file://server/share/x.mov\""},
      {"file://\\\\server\\x.mov", "Unsupported media URL \"file://\\\\\\\\server\\\\x.mov\""},
      {"http://localhost/C:/x.mov", "Unsupported media URL \"http://localhost/C:/x.mov\""},
      {"file:///C:/a%zz.mov", "Unsupported media URL \"file:///C:/a%zz.mov\""},
      {"file:///C:/a\tb\n.mov", "Unsupported media URL \"file:///C:/a\\tb\\n.mov\""},
      {"ftp://\xFF\"", "Unsupported media URL \"ftp://\\xff\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto path = sourcePath(c.url);
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().message, c.message);
  }
}

TEST(SourcePath, ReadsBackWhatFileURLWrote) {
  const char* paths[] = {
      "C:\\Media\\Clip A #1 100% ?.mov",
      "D:\\Sj\xC3\xB8\\\xE6\x97\xA5\xE6\x9C\xAC.wav",
      "\\\\server\\share\\Media\\x.mov",
      "C:\\Media\\..\\Clips\\\\x.mov",
  };
  const char* cleaned[] = {
      "C:\\Media\\Clip A #1 100% ?.mov",
      "D:\\Sj\xC3\xB8\\\xE6\x97\xA5\xE6\x9C\xAC.wav",
      "\\\\server\\share\\Media\\x.mov",
      "C:\\Clips\\x.mov",
  };
  // The arrays pair by index and must stay equally long; only the last entry changes, through
  // cleaning.
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    SCOPED_TRACE(paths[i]);
    auto path = sourcePath(fileURL(paths[i]));
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, cleaned[i]);
  }
}

// Each forbidden character gives one underscore, while 7F stays. The literals around FF are split
// because the following b would be read as another hex digit.
TEST(SafeName, ReplacesUnsafeCharacters) {
  struct Case {
    const char* name;
    const char* safe;
  };
  const Case cases[] = {
      {"Take 1: why?.wav", "Take 1_ why_.wav"},
      {"<>:\"/\\|?*", "_________"},
      {"a\tb\x01\x1F\x7F", "a_b__\x7F"},
      {"Caf\xC3\xA9 .mov", "Caf\xC3\xA9 .mov"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"NUL", "NUL"},
      {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeName(c.name), c.safe);
  }
}

// Byte 01, the noncharacter U+FFFE and the stray byte FF each become one U+FFFD.
TEST(Escape, EscapesForAttributesAndText) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"a\nb", "a&#xA;b"},
      {"it's", "it&#39;s"},
      {"\"&<>\t\r", "&#34;&amp;&lt;&gt;&#x9;&#xD;"},
      {"\x01\xEF\xBF\xBE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace veltrix
