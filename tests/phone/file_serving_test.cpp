/*
 * Checks how a Range header is parsed and how a file on disk becomes an HTTP reply. The parser is
 * tested on its own, mostly against a size of ten bytes, and the serving tests then send range and
 * conditional headers for a real file of ten digits. A reply carries its content either as an open
 * file with an offset and a length, or as a short text body, so the table test looks at which one
 * is set before it compares. The file and its fixed modification time are made anew for each test
 * of the fixture.
 */
#include "phone/file_serving.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "phone/http_date.h"
#include "support.h"

namespace veltrix {
namespace {

using namespace std::chrono;
using test::TempFolder;
using test::writeHostFile;

// Each header is read against a size of 10, whose last byte is number 9. "bytes=5-500" therefore
// ends at 9 and gives length 5, and "bytes=-30" asks for more than there is and gives all ten.
// Blanks around the numbers and empty list items are skipped, so "bytes=,3-4," still counts as one
// range.
TEST(ParseRange, OneRangeIsClippedToTheFile) {
  struct Case {
    const char* header;
    std::uint64_t offset, length;
  } cases[] = {
      {"bytes=0-1", 0, 2},   {"bytes=2-", 2, 8},  {"bytes=-3", 7, 3},      {"bytes=-30", 0, 10},
      {"bytes=5-500", 5, 5}, {"bytes=9-9", 9, 1}, {"bytes= 1 - 2 ", 1, 2}, {"bytes=,3-4,", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto range = parseRange(c.header, 10);
    // The result is either a fault or an optional range, and an empty optional means the whole
    // file. Both the alternative and the optional must be checked before the range is read.
    auto* one = std::get_if<std::optional<ByteRange>>(&range);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->offset, c.offset);
    EXPECT_EQ((*one)->length, c.length);
  }
}

// A well-formed range that holds no byte is noOverlap: "bytes=10-" starts just past byte 9, and
// "bytes=-0" asks for the last zero bytes. Text that does not parse is malformed, and so is a
// number too large for 64 bits. The unit is compared with its case, so "Bytes" fails.
TEST(ParseRange, WholeFileOrFault) {
  struct Case {
    const char* header;
    std::optional<RangeFault> fault;  // nullopt: the whole file
  } cases[] = {
      {"", std::nullopt},
      {"bytes=0-1,4-5", std::nullopt},
      {"bytes=0-,-2", std::nullopt},
      {"bytes=10-", RangeFault::noOverlap},
      // More than one range is ignored, whether any of them overlaps or not.
      {"bytes=10-20, 30-", std::nullopt},
      {"bytes=0-1, 20-30", std::nullopt},
      {"bytes=0-1,2000000-3000000", std::nullopt},
      {"bytes=-0", RangeFault::noOverlap},
      {"bytes=", RangeFault::malformed},
      {"bytes=1", RangeFault::malformed},
      {"bytes=3-2", RangeFault::malformed},
      {"bytes=-", RangeFault::malformed},
      {"bytes=a-b", RangeFault::malformed},
      {"bytes=+1-2", RangeFault::malformed},
      {"bytes=0-1,x", RangeFault::malformed},
      {"items=0-1", RangeFault::malformed},
      {"Bytes=0-1", RangeFault::malformed},
      {"bytes=99999999999999999999-", RangeFault::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto range = parseRange(c.header, 10);
    if (c.fault) {
      auto* fault = std::get_if<RangeFault>(&range);
      ASSERT_TRUE(fault);
      EXPECT_EQ(*fault, *c.fault);
    } else {
      auto* one = std::get_if<std::optional<ByteRange>>(&range);
      ASSERT_TRUE(one);
      EXPECT_FALSE(*one);
    }
  }
  // An empty file has no byte 0, so even the widest open range overlaps nothing.
  auto empty = parseRange("bytes=0-", 0);
  ASSERT_TRUE(std::holds_alternative<RangeFault>(empty));
  EXPECT_EQ(std::get<RangeFault>(empty), RangeFault::noOverlap);
}

class ServeFile : public testing::Test {
 protected:
  void SetUp() override {
    writeHostFile(path, "0123456789");
    // Part of a second that the HTTP date cannot show.
    ASSERT_TRUE(test::setModified(path, modified.time_since_epoch().count(), 700'000'000));
  }

  // Sends the headers with a method given as text and expects serveFile to return true, as it must
  // when it may wait. The request path stays "/", because the file is named by the separate path
  // argument.
  Reply serve(const std::vector<std::pair<std::string, std::string>>& headers, const char* method = "GET") {
    http::request_header<> request;
    request.method_string(method);
    request.target("/");
    for (const auto& [name, value] : headers) request.insert(name, value);
    Reply reply;
    EXPECT_TRUE(serveFile(request, path.string(), Access::mayWait, reply));
    return reply;
  }

  // Reads just the part of the file that the reply points at. The caller must know that reply.file
  // is set, since it is used here without a check.
  static std::string sent(Reply& reply) {
    std::string content(reply.file->length, '\0');
    EXPECT_TRUE(reply.file->file.readAt(content, reply.file->offset));
    return content;
  }

  // Members are initialised in this order, and the later ones use the earlier: path needs folder,
  // and both date strings need modified. SetUp runs after all of them.
  TempFolder folder;
  std::filesystem::path path = folder.path() / "take";
  sys_seconds modified = sys_days{2024y / January / 2} + 3h + 4min + 5s;
  std::string at = formatHttpDate(modified);
  // One second is the smallest step an HTTP date can show, so this is the latest date that still
  // counts as older than the file.
  std::string before = formatHttpDate(modified - 1s);
};

TEST_F(ServeFile, WholeFileWithTypeDateAndLength) {
  Reply reply = serve({});
  EXPECT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(reply.head["Last-Modified"], "Tue, 02 Jan 2024 03:04:05 GMT");
  EXPECT_EQ(reply.head["Accept-Ranges"], "bytes");
  EXPECT_EQ(reply.head["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(reply.head["Content-Length"], "10");
  ASSERT_TRUE(reply.file);
  EXPECT_EQ(sent(reply), "0123456789");
}

// If-None-Match outranks If-Modified-Since, and If-Match outranks If-Unmodified-Since, so in the
// rows with both the date is ignored. The file's time is 0.7 s past the date in "at", yet that
// date counts as equal: the fraction must be dropped before comparing. An If-Range that does not
// match turns a range request into a plain 200 with all ten bytes.
TEST_F(ServeFile, ConditionsAndRanges) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    http::status status;
    std::string content;  // what follows the head, when anything does
    std::string contentRange;
  } cases[] = {
      {{{"If-Modified-Since", at}}, http::status::not_modified},
      {{{"If-Modified-Since", before}}, http::status::ok, "0123456789"},
      {{{"If-Modified-Since", "yesterday"}}, http::status::ok, "0123456789"},
      {{{"If-None-Match", "*"}}, http::status::not_modified},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", at}}, http::status::ok, "0123456789"},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, http::status::ok, "0123456789"},
      {{{"If-Match", "\"abc\""}}, http::status::precondition_failed},
      {{{"If-Unmodified-Since", at}}, http::status::ok, "0123456789"},
      {{{"If-Unmodified-Since", before}}, http::status::precondition_failed},
      {{{"Range", "bytes=0-1"}}, http::status::partial_content, "01", "bytes 0-1/10"},
      {{{"Range", "bytes=-3"}}, http::status::partial_content, "789", "bytes 7-9/10"},
      {{{"Range", "bytes=0-1,4-5"}}, http::status::ok, "0123456789"},
      {{{"Range", "bytes=4-5"}, {"If-Range", at}}, http::status::partial_content, "45", "bytes 4-5/10"},
      {{{"Range", "bytes=4-5"}, {"If-Range", before}}, http::status::ok, "0123456789"},
      {{{"Range", "bytes=4-5"}, {"If-Range", "\"abc\""}}, http::status::ok, "0123456789"},
      {{{"Range", "bytes=x"}}, http::status::range_not_satisfiable, "invalid range\n"},
      {{{"Range", "bytes=10-"}},
       http::status::range_not_satisfiable,
       "invalid range: failed to overlap\n",
       "bytes */10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front().first + ": " + c.headers.front().second);
    Reply reply = serve(c.headers);
    EXPECT_EQ(reply.head.result(), c.status);
    // A missing field reads as an empty string, so rows without a contentRange also prove that the
    // header is absent.
    EXPECT_EQ(reply.head["Content-Range"], c.contentRange);
    if (reply.file) {
      EXPECT_EQ(sent(reply), c.content);
      EXPECT_EQ(reply.head["Content-Length"], std::to_string(c.content.size()));
    } else {
      EXPECT_EQ(reply.body, c.content);
      EXPECT_EQ(reply.head["Content-Length"], "");
    }
  }
}

// The length is that of the range, 4 - 2 + 1 = 3, although no file is attached.
TEST_F(ServeFile, HeadGetsTheHeadersAlone) {
  Reply reply = serve({{"Range", "bytes=2-4"}}, "HEAD");
  EXPECT_EQ(reply.head.result(), http::status::partial_content);
  EXPECT_EQ(reply.head["Content-Range"], "bytes 2-4/10");
  EXPECT_EQ(reply.head["Content-Length"], "3");
  EXPECT_FALSE(reply.file);
  EXPECT_EQ(reply.body, "");
}

TEST_F(ServeFile, TypeComesFromContentWhenTheExtensionIsUnknown) {
  using namespace std::literals;
  // The literal is split after \x18 because the "f" that follows is a hex digit and would be taken
  // into the escape. The s suffix keeps the leading zero bytes, at which a plain C string would
  // end.
  writeHostFile(path,
                "\0\0\0\x18"
                "ftypisom and more"s);
  EXPECT_EQ(serve({}).head["Content-Type"], "video/mp4");
  // The same bytes under a known extension: the name decides, whatever its case, and the content
  // is not asked.
  std::filesystem::path named = folder.path() / "take.WAV";
  writeHostFile(named,
                "\0\0\0\x18"
                "ftypisom and more"s);
  http::request_header<> request;
  request.method(http::verb::get);
  Reply reply;
  EXPECT_TRUE(serveFile(request, named.string(), Access::mayWait, reply));
  EXPECT_EQ(reply.head["Content-Type"], "audio/wav");
}

TEST_F(ServeFile, MissingFileOrFolderIsNotFound) {
  // A folder can exist and still has no content to send, so it gets the same answer as a missing
  // name. serveFile returns true for both, since a 404 is an answer too.
  for (const auto& target : {folder.path() / "gone.mov", folder.path()}) {
    SCOPED_TRACE(target.string());
    http::request_header<> request;
    request.method(http::verb::get);
    Reply reply;
    EXPECT_TRUE(serveFile(request, target.string(), Access::mayWait, reply));
    EXPECT_EQ(reply.head.result(), http::status::not_found);
    EXPECT_EQ(reply.body, "404 page not found\n");
    EXPECT_EQ(reply.head["Content-Type"], "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace veltrix
