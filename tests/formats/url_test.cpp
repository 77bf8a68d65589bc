/*
 * Checks parseURL with tables of inputs, comparing the parts of accepted URLs one by one and
 * expecting a failed result for malformed ones. The inputs are largely file URLs in the spellings
 * that media paths come in, with drive letters, localhost, server shares and backslashes.
 */
#include "formats/url.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

TEST(ParseURL, SplitsAndDecodes) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
  };
  // The input is split before percent escapes are decoded, so %23 and %3F end up as # and ? inside
  // the path and start no fragment or query. The scheme is lowercased while the host keeps its
  // case, user information is left out of the host, and a plus sign stays a plus.
  const Case cases[] = {
      {"file:///C:/Media/Clip%20A.mov", "file", "", "/C:/Media/Clip A.mov", "", ""},
      {"FILE://localhost/C%3a/x.mov", "file", "localhost", "/C:/x.mov", "", ""},
      {"file://LOCALHOST/x", "file", "LOCALHOST", "/x", "", ""},
      {"file:///a%23b%3Fc+d?q=1#frag%20x", "file", "", "/a#b?c+d", "q=1", "frag x"},
      {"file:/C:/x.mov", "file", "", "/C:/x.mov", "", ""},
      {"file:////server/share/x", "file", "", "//server/share/x", "", ""},
      {"file:///C:\\Media\\x.mov", "file", "", "/C:\\Media\\x.mov", "", ""},
      {"https://user@example.com/%C3%A9", "https", "example.com", "/\xC3\xA9", "", ""},
      {"/relative/path", "", "", "/relative/path", "", ""},
      {"Media/x.mov", "", "", "Media/x.mov", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parseURL(c.input);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(ParseURL, KeepsPortsAndOpaqueParts) {
  auto withPort = parseURL("file://localhost:8080/x");
  ASSERT_TRUE(withPort);
  EXPECT_TRUE(withPort->hasPort);
  EXPECT_EQ(withPort->host, "localhost");
  EXPECT_EQ(withPort->port, "8080");
  // A colon with nothing after it still sets hasPort, which tells this host from one without a
  // colon.
  auto emptyPort = parseURL("file://localhost:/x");
  ASSERT_TRUE(emptyPort);
  EXPECT_TRUE(emptyPort->hasPort);
  auto opaque = parseURL("file:C:/x.mov");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->opaque, "C:/x.mov");
  EXPECT_EQ(opaque->path, "");
  // A Windows path parses without an error, with its drive letter as the scheme, so success alone
  // does not show that the input was meant as a URL.
  auto drive = parseURL("C:\\x.mov");
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->scheme, "c");
}

TEST(ParseURL, RefusesMalformedURLs) {
  // A backslash is refused in the host but accepted in the path, and a broken escape is refused in
  // the fragment too.
  const char* cases[] = {
      "file:///C:/a\tb", "file:///C:/a\x7F",    "file:///C:/a%zz", "file:///C:/a%2", "file://localhost:8x/a",
      "file://[::1/a",   "file://\\\\server/x", "file://a b/x",    "://x",           "file:///x#%g0",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parseURL(input));
  }
}

}  // namespace
}  // namespace veltrix
