/*
 * Drives the review site through its single entry, routeReview, with hand-built requests and no
 * network. Each test gets a fresh folder with a board file and a few takes, and compares status,
 * headers, body and attached file. Requests go in one of two ways: allowed to wait, where an
 * answer must come, or from memory only, where an empty result means that the request has to be
 * asked again with waiting allowed. Several tests rewrite the board or change permissions between
 * requests, so the order of their steps matters.
 */
#include "phone/review.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>

#include <filesystem>

#include "support.h"

namespace veltrix {
namespace {

using test::TempFolder;
using test::writeHostFile;

// Starts and ends with a slash around 48 letters, 50 characters in all. The tests append route
// names directly, and cut the last character to get the form without the slash.
const std::string prefix = "/" + std::string(48, 'a') + "/";

// The tables fill this by position, so the order of the fields must stay method, target, content
// type, body.
struct Ask {
  std::string method = "GET";
  std::string target;
  std::string contentType;
  std::string body;
};

// The method is set as text, so a lower-case "get" reaches the router unchanged. An empty content
// type means that no such header is sent, not a header with an empty value.
http::request_header<> headOf(const Ask& request) {
  http::request_header<> head;
  head.method_string(request.method);
  head.target(request.target);
  head.version(11);
  if (!request.contentType.empty()) head.set(http::field::content_type, request.contentType);
  return head;
}

// When no answer comes, the test is marked as failed and gets a default Reply, so that the caller
// can go on without touching an empty optional.
Reply ask(const ReviewSite& site, const Ask& request) {
  std::optional<Reply> reply =
      routeReview(site, ReviewRequest{headOf(request), request.body, Access::mayWait});
  EXPECT_TRUE(reply) << "a request that may wait is always answered";
  return reply ? std::move(*reply) : Reply{};
}

// An empty result is no failure here: it says that the answer needs a read or a write that may
// wait.
std::optional<Reply> askFromMemory(const ReviewSite& site, const Ask& request) {
  return routeReview(site, ReviewRequest{headOf(request), request.body, Access::fromMemory});
}

// A failed read counts as 0 bytes and a short one as fewer than asked, so both fail the comparison
// with the full length. The caller must have checked that reply.file is set.
std::string fileContent(Reply& reply) {
  std::string content(reply.file->length, '\0');
  auto n = reply.file->file.readAt(content, reply.file->offset);
  EXPECT_EQ(n.value_or(0), content.size());
  return content;
}

// True only when all three headers are there. Plain answers outside the prefix carry nosniff as
// well, so the other two are what tells a review answer apart.
bool hasReviewHeaders(const Reply& reply) {
  return reply.head["Cache-Control"] == "no-store" && reply.head["Referrer-Policy"] == "no-referrer" &&
         reply.head["X-Content-Type-Options"] == "nosniff";
}

// Each sign-off appears as a file of its own in the site's folder, with a name that starts with
// ".approve-". The comparison adds 0 or 1 for each entry; subfolders are not entered.
std::size_t signOffCount(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(".approve-");
  return count;
}

class Review : public testing::Test {
 protected:
  void SetUp() override {
    writeHostFile(folder / "old.wav", "old take");
    writeHostFile(folder / "new.mov", "new take bytes");
    writeHostFile(folder / "second.mp3", "second");
    std::string p = folder.path().string();
    // Each line of the board serves a case: r1 has both takes, r2 and r3 share the ID "dup" but
    // only r3 gives it a path, r4 has an old take alone, and r5 has an ID that needs escaping in a
    // URL and a file that does not exist. The folder's path is pasted in unescaped, so it must
    // hold no character that JSON would need escaped.
    writeHostFile(folder / "board.json", R"([
      {"ID": "r1", "Line": "One",
       "Old": {"ID": "old1", "Name": "Old", "Path": ")" +
                                             p + R"(/old.wav", "Start": 1, "End": 2},
       "New": {"ID": "new1", "Name": "New", "Path": ")" +
                                             p + R"(/new.mov", "Start": 3, "End": 4.5}},
      {"ID": "r2", "Line": "Two", "New": {"ID": "dup", "Path": ""}},
      {"ID": "r3", "Line": "Three", "New": {"ID": "dup", "Path": ")" +
                                             p + R"(/second.mp3"}},
      {"ID": "r4", "Line": "Four", "Old": {"ID": "old4", "Path": ")" +
                                             p + R"(/old.wav"}},
      {"ID": "r5", "Line": "Five", "New": {"ID": "a/b é", "Path": ")" +
                                             p + R"(/gone.mov"}}
    ])");
  }

  TempFolder folder;
  // Declared after folder because it is built from the folder's path. It is built before SetUp
  // writes the board, so the board can only be read when a request comes.
  ReviewSite site{folder.path().string(), prefix};
};

// A known route with the wrong method gets the same 404 as an unknown one, and route names,
// methods and take IDs are compared with their case. The prefix decides the headers: an answer
// under it has the full set even for a 404, while a wrong prefix of equal length is answered like
// any other strange path.
TEST_F(Review, RoutesAndAnswers) {
  struct Case {
    Ask request;
    http::status status;
    std::string body;  // for plain answers
    bool reviewHeaders;
  } cases[] = {
      {{"GET", "/elsewhere"}, http::status::not_found, "404 page not found\n", false},
      {{"GET", "/" + std::string(48, 'b') + "/board"},
       http::status::not_found,
       "404 page not found\n",
       false},
      {{"GET", "/%zz"}, http::status::bad_request, "400 Bad Request\n", false},
      {{"HEAD", prefix}, http::status::not_found, "404 page not found\n", true},
      {{"HEAD", prefix + "board"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "Board"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "board/"}, http::status::not_found, "404 page not found\n", true},
      {{"get", prefix + "board"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "approve"}, http::status::not_found, "404 page not found\n", true},
      {{"POST", prefix + "board"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "nothing"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "media/"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "media/unknown"}, http::status::not_found, "404 page not found\n", true},
      {{"GET", prefix + "media/NEW1"}, http::status::not_found, "404 page not found\n", true},
      {{"POST", prefix + "media/new1"}, http::status::not_found, "404 page not found\n", true},
      // The take exists on the board, its file does not.
      {{"GET", prefix + "media/a%2Fb%20%C3%A9"}, http::status::not_found, "404 page not found\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.target);
    Reply reply = ask(site, c.request);
    EXPECT_EQ(reply.head.result(), c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_FALSE(reply.file);
    EXPECT_EQ(reply.head["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(reply.head["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(hasReviewHeaders(reply), c.reviewHeaders);
  }
}

// Cleaning removes double slashes, "." and ".." but keeps the query, a final slash and the escapes
// as they were sent: "a%20b/./c" becomes "a%20b/c", not "a b/c". "board/.." ends at the prefix
// without its slash, which the first row shows is redirected once more.
TEST_F(Review, RedirectsToThePrefixAndToCleanPaths) {
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {prefix.substr(0, prefix.size() - 1), prefix},
      {prefix.substr(0, prefix.size() - 1) + "?x=1&y", prefix + "?x=1&y"},
      {prefix + "media//new1", prefix + "media/new1"},
      {prefix + "./board?a=b", prefix + "board?a=b"},
      {prefix + "board/..", prefix.substr(0, prefix.size() - 1)},
      {prefix + "x/../board", prefix + "board"},
      {"//elsewhere/", "/elsewhere/"},
      {prefix + "media/a%20b/./c", prefix + "media/a%20b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = ask(site, {"GET", c.target});
    EXPECT_EQ(reply.head.result(), http::status::temporary_redirect);
    EXPECT_EQ(reply.head["Location"], c.location);
    // Redirects are sent without the full set of review headers, even when the target lies under
    // the prefix.
    EXPECT_FALSE(hasReviewHeaders(reply));
  }
}

// With the board file gone every other route would fail, so a 200 shows that the page does not
// depend on it. The query does not change the route.
TEST_F(Review, PageIsServedWithoutReadingTheBoard) {
  std::filesystem::remove(folder / "board.json");
  Reply reply = ask(site, {"GET", prefix + "?from=phone"});
  EXPECT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(reply.head["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, reviewPage);
  EXPECT_TRUE(hasReviewHeaders(reply));
}

TEST_F(Review, EveryOtherRouteNeedsAReadableBoard) {
  // Three ways to be unreadable: no content, an array that is cut off, and a complete value
  // followed by other text.
  for (const char* content : {"", "[{\"ID\": \"r1\"", "[] x"}) {
    writeHostFile(folder / "board.json", content);
    // The unknown route and the HEAD request give 404 with a good board. Here they must give 503,
    // so the board has to be read before the route is decided.
    for (const Ask& request : {Ask{"GET", prefix + "board"}, Ask{"GET", prefix + "media/new1"},
                               Ask{"POST", prefix + "approve", "application/json", "{}"},
                               Ask{"GET", prefix + "nothing"}, Ask{"HEAD", prefix}}) {
      SCOPED_TRACE(std::string(content) + " " + request.method + " " + request.target);
      Reply reply = ask(site, request);
      EXPECT_EQ(reply.head.result(), http::status::service_unavailable);
      EXPECT_EQ(reply.body, "Board unavailable\n");
      EXPECT_TRUE(hasReviewHeaders(reply));
    }
  }
}

TEST_F(Review, BoardIsSentWithoutPathsAsOneLine) {
  writeHostFile(folder / "board.json", R"([{"id": "r1", "Line": "<i>", "Old": null,
      "New": {"ID": "t", "Name": "N", "Path": "C:\\secret\\t.mov", "Start": 0.5, "End": 2}}])");
  Reply reply = ask(site, {"GET", prefix + "board"});
  EXPECT_EQ(reply.head.result(), http::status::ok);
  EXPECT_EQ(reply.head["Content-Type"], "application/json");
  EXPECT_TRUE(hasReviewHeaders(reply));
  EXPECT_EQ(reply.body, R"([{"ID":"r1","Line":"\u003ci\u003e","Old":null,)"
                        R"("New":{"ID":"t","Name":"N","Path":"","Start":0.5,"End":2}}])"
                        "\n");
  writeHostFile(folder / "board.json", "null");
  EXPECT_EQ(ask(site, {"GET", prefix + "board"}).body, "null\n");
}

// For "dup" the search must pass over r2, whose path is empty, and go on to r3. The ID is
// unescaped before it is looked up: %6F is "o", so "%6Fld4" finds old4.
TEST_F(Review, MediaComesFromTheFirstTakeWithAPath) {
  struct Case {
    std::string target;
    std::string content;
    std::string type;
  } cases[] = {
      {prefix + "media/new1", "new take bytes", "video/quicktime"},
      {prefix + "media/old1", "old take", "audio/wav"},
      {prefix + "media/dup", "second", "audio/mpeg"},
      {prefix + "media/%6Fld4", "old take", "audio/wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = ask(site, {"GET", c.target});
    EXPECT_EQ(reply.head.result(), http::status::ok);
    EXPECT_EQ(reply.head["Content-Type"], c.type);
    EXPECT_TRUE(hasReviewHeaders(reply));
    ASSERT_TRUE(reply.file);
    EXPECT_EQ(fileContent(reply), c.content);
  }
}

// What a serving thread answers from memory is exactly what the pool would
// answer, the board read afresh each time; what needs a wait (a sign-off, a
// name not yet served, a type that only the file's bytes tell) is left to
// the pool.
TEST_F(Review, AnswersFromMemoryAreTheAnswersThatWait) {
  auto fromMemory = [&](const Ask& request) { return askFromMemory(site, request); };
  // Puts status, headers, body, and the file's offset and bytes into one string, so that a single
  // comparison covers the whole reply. The headers are listed as they are stored, so a different
  // order counts as a difference too.
  auto shown = [&](Reply& reply) {
    std::string text = std::to_string(static_cast<int>(reply.head.result())) + "\n";
    for (const auto& field : reply.head)
      text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
    text += reply.body;
    if (reply.file) text += "\nfile " + std::to_string(reply.file->offset) + "+" + fileContent(reply);
    return text;
  };
  // The name has no extension, so its type can only be found by reading the content.
  writeHostFile(folder / "untyped", "ID3 bytes");
  const Ask board{"GET", prefix + "board"};
  EXPECT_FALSE(fromMemory(board)) << "answered before the board was ever read";
  // This waiting request must come first: it is what makes the board available to the requests
  // from memory below.
  ask(site, board);
  if (!fromMemory(board))
    GTEST_SKIP() << "nothing is answered from memory here: Windows, or a file system that may wait";

  Ask media{"GET", prefix + "media/new1"};
  Ask head{"HEAD", prefix + "media/old1"};
  Ask approve{"POST", prefix + "approve", "application/json", R"({"Line":"r1","Clip":"new1"})"};
  for (const Ask& request : {board, media, head, Ask{"GET", prefix + "media/dup"}, Ask{"GET", prefix}}) {
    SCOPED_TRACE(request.method + " " + request.target);
    // The waiting request goes first in each round, because a file is answered from memory only
    // once its name has been served.
    Reply waited = ask(site, request);
    std::optional<Reply> quick = fromMemory(request);
    ASSERT_TRUE(quick);
    EXPECT_EQ(shown(*quick), shown(waited));
  }
  // The refusal must come before anything is written, or the same approval would be recorded again
  // when it is repeated with waiting allowed. The count of 0 shows that nothing was left behind.
  EXPECT_FALSE(fromMemory(approve));
  EXPECT_EQ(signOffCount(folder.path()), 0u);

  writeHostFile(folder / "board.json", R"([{"ID": "r9", "Line": "Nine", "New": {"ID": "u", "Path": ")" +
                                           folder.path().string() + R"(/untyped"}}])");
  // No waiting request comes between the rewrite and this one, so the answer from memory has to
  // notice the new board by itself.
  std::optional<Reply> changed = fromMemory(board);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->body.find("r9"), std::string::npos) << changed->body;
  Ask untyped{"GET", prefix + "media/u"};
  // Serves the name once, so that the refusal below comes from the type and not from a name that
  // is new.
  ask(site, untyped);
  EXPECT_FALSE(fromMemory(untyped)) << "a type read from the file's bytes needs a read that may wait";
}

// A board that has not changed for a while is decoded once; a change must
// still show at the next request, even one that keeps the board's size and
// puts its modification time back.
TEST_F(Review, ABoardRewrittenInPlaceWithItsOldTimesIsSeen) {
  const Ask board{"GET", prefix + "board"};
  ask(site, board);
  if (!askFromMemory(site, board))
    GTEST_SKIP() << "nothing is answered from memory here: Windows, or a file system that may wait";
  const std::filesystem::path file = folder / "board.json";
  // Taken before anything is changed, to be put back after the rewrite.
  const auto modified = std::filesystem::last_write_time(file);
  std::string content = test::readHostFile(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  // Asked twice, since the second request is the one that can use what the first has decoded.
  for (int i = 0; i < 2; ++i) {
    std::optional<Reply> settled = askFromMemory(site, board);
    ASSERT_TRUE(settled);
    EXPECT_NE(settled->body.find(R"("r1")"), std::string::npos) << settled->body;
  }

  // The match begins at the quote, so + 2 lands on the digit: "r1" becomes "r7" and the length
  // stays the same.
  content[content.find(R"("r1")") + 2] = '7';
  {
    // Opened for both reading and writing, the file is not truncated but overwritten where it is.
    // The block closes the stream, and so flushes it, before the old time is put back; a later
    // flush would set a new time.
    std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
    inPlace.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::filesystem::last_write_time(file, modified);
  std::optional<Reply> changed = askFromMemory(site, board);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->body.find(R"("r7")"), std::string::npos) << changed->body;
  EXPECT_EQ(changed->body.find(R"("r1")"), std::string::npos) << changed->body;
}

// Only the first JSON value of the body counts: text after it is ignored, even far beyond
// bodyLimit, but a string that runs past the limit is a bad selection. Keys match in any case, IDs
// only exactly, so "line" is accepted and "R1" is not. The clip must be the New take of that very
// line, so r1 with old1 and r2 with new1 both conflict. A content type other than the exact
// "application/json" makes the route a 404.
TEST_F(Review, ApprovalsAreCheckedAgainstTheBoard) {
  const std::string approve = prefix + "approve";
  std::string longJunk(3 * bodyLimit, ' ');
  struct Case {
    std::string contentType;
    std::string body;
    http::status status;
    std::string answer;
  } cases[] = {
      {"application/json", R"({"Line":"r1","Clip":"new1"})", http::status::accepted, ""},
      {"application/json", R"({"line":"r3","CLIP":"dup"} trailing)", http::status::accepted, ""},
      {"application/json", R"({"Line":"r1","Clip":"new1"})" + longJunk, http::status::accepted, ""},
      {"application/json; charset=utf-8", R"({"Line":"r1","Clip":"new1"})", http::status::not_found,
       "404 page not found\n"},
      {"Application/json", R"({"Line":"r1","Clip":"new1"})", http::status::not_found, "404 page not found\n"},
      {"", R"({"Line":"r1","Clip":"new1"})", http::status::not_found, "404 page not found\n"},
      {"application/json", "", http::status::bad_request, "Invalid selection\n"},
      {"application/json", "not json", http::status::bad_request, "Invalid selection\n"},
      {"application/json", R"({"Line":1,"Clip":"new1"})", http::status::bad_request, "Invalid selection\n"},
      {"application/json", R"({"Line":"r1","Clip":")" + longJunk + "\"}", http::status::bad_request,
       "Invalid selection\n"},
      {"application/json", R"({"Line":"r1","Clip":"old1"})", http::status::conflict,
       "Refresh the current pickup\n"},
      {"application/json", R"({"Line":"r4","Clip":"old4"})", http::status::conflict,
       "Refresh the current pickup\n"},
      {"application/json", R"({"Line":"r2","Clip":"new1"})", http::status::conflict,
       "Refresh the current pickup\n"},
      {"application/json", R"({"Line":"R1","Clip":"new1"})", http::status::conflict,
       "Refresh the current pickup\n"},
  };
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType + " " + c.body.substr(0, 40));
    Reply reply = ask(site, {"POST", approve, c.contentType, c.body});
    EXPECT_EQ(reply.head.result(), c.status);
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_TRUE(hasReviewHeaders(reply));
    accepted += c.status == http::status::accepted;
    // Checked after every row: an accepted request adds exactly one file, also when it repeats an
    // earlier approval, and a refused one adds none.
    EXPECT_EQ(signOffCount(folder.path()), accepted);
  }
}

// Root reads and writes whatever it likes, so as root the request is made
// by a child process that has given up its privileges.
bool unprivileged(const std::function<bool()>& check) {
  // Without root privileges the permissions already hold, and the check runs in this process.
  if (::geteuid() != 0) return check();
  // The child works on a copy of this process, so a failed expectation in it does not reach the
  // parent; only the exit status does, and the check must put its whole verdict in the returned
  // bool. The child leaves through _exit, so that the fixture's clean-up runs in the parent alone.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. If either
    // call fails, the check is not run and the child reports failure.
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and counts as a failure as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Review, MediaThatCannotBeOpenedIsForbidden) {
  writeHostFile(folder / "locked.mov", "x");
  // With mode 0 the file is there but cannot be opened, which must give 403 and not the 404 of a
  // missing one.
  ASSERT_EQ(::chmod((folder / "locked.mov").c_str(), 0), 0);
  writeHostFile(folder / "board.json", R"([{"ID": "r", "New": {"ID": "t", "Path": ")" +
                                           folder.path().string() + R"(/locked.mov"}}])");
  // The child runs as another user and must still be able to enter the folder and read the board;
  // otherwise the request would fail before it reached the locked file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  EXPECT_TRUE(unprivileged([&] {
    Reply reply = ask(site, {"GET", prefix + "media/t"});
    return reply.head.result() == http::status::forbidden && reply.body == "403 Forbidden\n" &&
           hasReviewHeaders(reply);
  }));
}

TEST_F(Review, ApprovalThatCannotBeWrittenIs500) {
  // Without write permission the board can still be read, so the approval passes every check and
  // fails only when its file is to be created.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  // The verdict is kept and tested later, so that the folder is writable again first; removing its
  // files afterwards needs that permission.
  bool answered = unprivileged([&] {
    Reply reply =
        ask(site, {"POST", prefix + "approve", "application/json", R"({"Line":"r1","Clip":"new1"})"});
    return reply.head.result() == http::status::internal_server_error &&
           reply.body == "Could not record decision\n" && signOffCount(folder.path()) == 0;
  });
  ::chmod(folder.path().c_str(), 0755);
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace veltrix
