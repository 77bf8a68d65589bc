// Phone mode as the desktop application and a phone see it: the built
// program on loopback, standard input as the stop signal, plain HTTP/1.1.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "cli/phone_client.h"

namespace veltrix::test {
namespace {

using namespace std::chrono_literals;

// A refused address must end the program with status 1 and one fixed message, with no URL on
// standard output.
TEST(Phone, RefusedAddressesPrintNothingAndFail) {
  TempFolder folder;
  // Covers the unspecified address in IPv4, IPv6 and mapped form, a host name, an address with a
  // port, leading zeros, a zone and URL brackets.
  for (const char* address : {"0.0.0.0", "::", "::ffff:0.0.0.0", "localhost", "192.168.1.20:8080",
                              "192.168.001.020", "fe80::1%3", "[::1]"}) {
    SCOPED_TRACE(address);
    veltrix::test::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), address}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Choose a local network address\n");
  }
}

TEST(Phone, AddressNotOnThisMachineFailsWithThePlatformText) {
  TempFolder folder;
  veltrix::test::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), "192.0.2.1"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "listen 192.0.2.1:0: cannot assign requested address\n");
}

TEST(Phone, InputAlreadyEndedStillPrintsTheURLAndStops) {
  TempFolder folder;
  veltrix::test::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), "127.0.0.1"}});
  EXPECT_EQ(run.status, 0);
  // regex_match must cover the whole output, so anything printed besides the URL line fails the
  // test.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}/\n")))
      << run.out;
  EXPECT_EQ(run.err, "");
}

// The host in the URL may differ from the argument: IPv6 gains brackets, and a mapped IPv4 address
// is shown as plain IPv4.
TEST(Phone, ServesOnLoopbackUntilInputEnds) {
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}, {"::ffff:127.0.0.1", "127.0.0.1"}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PhoneServer server(folder.path().string(), c.address);
    // Stops here when the URL did not parse, since host and port would then be unusable for a
    // connection.
    ASSERT_EQ(server.host, c.host) << server.url;
    Connection connection(server.host, server.port);
    // The prefix without its last slash must redirect to the full prefix and carry the query
    // along.
    std::string bare = server.prefix.substr(0, server.prefix.size() - 1);
    Response redirect = connection.request("GET", bare + "?q=1");
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.headers["location"], server.prefix + "?q=1");
    Response page = connection.request("GET", server.prefix);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
    // The client connection is still open at this point, so the exit also shows that a kept-alive
    // client does not hold the program up.
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.restOfOutput(), "");
    EXPECT_EQ(server.errorOutput(), "");
  }
}

// All requests share one connection, so an answer with a wrong length or an unread request body
// would also upset the cases after it.
TEST(Phone, RoutesOverOneKeptAliveConnection) {
  TempFolder folder;
  writeHostFile(folder / "take.mov", "0123456789");
  // The board holds the real path of the take, while the expected answer below has an empty Path.
  writeHostFile(folder / "board.json", board(folder / "take.mov"));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  const std::string& p = server.prefix;
  std::string json = "Content-Type: application/json";
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string answer;
    // True when the answer must carry both cache-control and a no-referrer policy. Only the path
    // outside the prefix expects them missing.
    bool reviewHeaders;
  } cases[] = {
      {"GET", "/", {}, "", 404, "404 page not found\n", false},
      {"GET",
       p + "board",
       {},
       "",
       200,
       R"([{"ID":"r1","Line":"One","Old":null,"New":{"ID":"t1","Name":"Take","Path":"","Start":1,"End":2}}])"
       "\n",
       true},
      {"HEAD", p + "board", {}, "", 404, "", true},
      {"GET", p + "media/t1", {"Range: bytes=0-1"}, "", 206, "01", true},
      {"GET", p + "media/t1", {"Range: bytes=0-1,4-5"}, "", 200, "0123456789", true},
      {"GET", p + "media/t1", {"Range: bytes=20-"}, "", 416, "invalid range: failed to overlap\n", true},
      {"HEAD", p + "media/t1", {}, "", 200, "", true},
      {"GET", p + "media/none", {}, "", 404, "404 page not found\n", true},
      {"GET", p + "approve", {}, "", 404, "404 page not found\n", true},
      {"POST",
       p + "approve",
       {json},
       R"({"Line":"r1","Clip":"t0"})",
       409,
       "Refresh the current pickup\n",
       true},
      {"POST", p + "approve", {json}, R"({"Line":"r1")", 400, "Invalid selection\n", true},
      {"POST", p + "approve", {json}, R"({"Line":"r1","Clip":"t1"})", 202, "", true},
      // The value is complete within the limit; the rest of the body is read
      // and dropped, and the connection carries on.
      {"POST",
       p + "approve",
       {json},
       R"({"Line":"r1","Clip":"t1"})" + std::string(1 << 20, ' '),
       202,
       "",
       true},
      {"POST",
       p + "approve",
       {json},
       R"({"Line":"r1","Clip":")" + std::string(9000, 'x') + "\"}",
       400,
       "Invalid selection\n",
       true},
  };
  // The media file has ten bytes: range 0-1 gives "01" with 206, two ranges at once give the whole
  // file with 200, and a start at 20 is past the end and gives 416. HEAD is answered for media but
  // is a 404 for the board.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + (c.headers.empty() ? "" : c.headers[0]));
    Response r = connection.request(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    // Any cache-control value will do. Looking up a missing referrer-policy adds an empty entry to
    // this response only, which then compares as false.
    EXPECT_EQ(r.headers.count("cache-control") && r.headers["referrer-policy"] == "no-referrer",
              c.reviewHeaders);
  }
  // A client that asks before sending its body is told to go on.
  std::string signOff = R"({"Line":"r1","Clip":"t1"})";
  // Written by hand because request() would send the body together with the head, and here it must
  // wait for the interim answer.
  connection.send("POST " + p + "approve HTTP/1.1\r\nHost: phone\r\n" + json +
                  "\r\nExpect: 100-continue\r\n" + "Content-Length: " + std::to_string(signOff.size()) +
                  "\r\n\r\n");
  // The 100 has no Content-Length, so response() stops after its head and the next call reads the
  // final 202.
  EXPECT_EQ(connection.response().status, 100);
  connection.send(signOff);
  EXPECT_EQ(connection.response().status, 202);
  // Both ends of a range count, so 2-4 is three bytes. HEAD must report the length and range that
  // GET would, with no body.
  Response head = connection.request("HEAD", p + "media/t1", {"Range: bytes=2-4"});
  EXPECT_EQ(head.headers["content-range"], "bytes 2-4/10");
  EXPECT_EQ(head.headers["content-length"], "3");
  EXPECT_EQ(head.headers["content-type"], "video/quicktime");
  // Two sign-offs were accepted in the table and one after the 100. The refused ones, 409 and 400,
  // must leave no file.
  EXPECT_EQ(signOffs(folder.path()).size(), 3u);
}

TEST(Phone, TakesWithNamesBeyondASCIIAreServed) {
  TempFolder folder;
  // The name mixes characters that take two, three and four bytes in UTF-8, and it reaches the
  // server through the board's JSON.
  const std::filesystem::path take = folder.path() / "Prise \u00e9 \u65e5\u672c \U0001F600.wav";
  writeHostFile(take, "sound of the take");
  writeHostFile(folder / "board.json", board(take));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  Response media = connection.request("GET", server.prefix + "media/t1");
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.body, "sound of the take");
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
}

// A peer that announces a body and never sends it must hold nothing: only
// the sign-off reads a body, and a connection with a body left unread is
// closed once answered.
TEST(Phone, UnreadBodiesNeverHoldAConnection) {
  TempFolder folder;
  writeHostFile(folder / "board.json", "[]");
  PhoneServer server(folder.path().string(), "127.0.0.1");
  const std::string& p = server.prefix;
  // The first three heads announce a body that is never sent. The last sends all 25 bytes, but its
  // content type has a parameter and so does not count as a sign-off.
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"POST /elsewhere HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000000\r\n\r\n", 404},
      {"GET " + p + "board HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000000\r\n\r\n", 200},
      {"POST " + p +
           "approve HTTP/1.1\r\nHost: phone\r\nContent-Type: text/plain\r\n"
           "Transfer-Encoding: chunked\r\n\r\n",
       404},
      // Not the exact type of a sign-off: answered without its body.
      {"POST " + p +
           "approve HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: 25\r\n\r\n{\"Line\":\"r1\",\"Clip\":\"t1\"}",
       404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Each case needs its own connection because the server is expected to close it.
    Connection connection(server.host, server.port);
    connection.send(c.head);
    // Checked first because response() has no time limit and would hang if the server waited for
    // the body.
    ASSERT_TRUE(connection.answersWithin(3s));
    EXPECT_EQ(connection.response().status, c.status);
    EXPECT_TRUE(connection.closedWithin(3s));
  }
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
}

// The line has no target or version, so it cannot be a request; the empty line after it completes
// the head, and the server need not wait for more.
TEST(Phone, TextThatIsNotHTTPGetsA400AndTheConnectionCloses) {
  TempFolder folder;
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  connection.send("HELLO\r\n\r\n");
  Response r = connection.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "400 Bad Request\n");
  EXPECT_TRUE(connection.closedWithin(1s));
}

TEST(Phone, BoardIsReadAfreshForEveryRequest) {
  TempFolder folder;
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  std::string target = server.prefix + "board";
  // The steps run in order against one server and one connection, so a cached board would show up
  // as the previous step's answer. Cut-off JSON and a second value after the first are both
  // unavailable, missing fields are filled in, and a bare null is passed on.
  struct Step {
    std::optional<std::string> content;  // nullopt: no board file
    int status;
    std::string body;
  } steps[] = {
      {std::nullopt, 503, "Board unavailable\n"},
      {"[{\"ID\": \"r1\"", 503, "Board unavailable\n"},
      {"[]", 200, "[]\n"},
      {"[{\"ID\": \"r2\"}]", 200,
       R"([{"ID":"r2","Line":"","Old":null,"New":null}])"
       "\n"},
      {"[] []", 503, "Board unavailable\n"},
      {"null", 200, "null\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.content.value_or("(missing)"));
    // Nothing removes the file again, so the step without a board works only as the first one.
    if (step.content) writeHostFile(folder / "board.json", *step.content);
    Response r = connection.request("GET", target);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.body, step.body);
  }
}

// Three connections wait side by side: one that sends nothing, one that stops in the middle of its
// head, and one that has already completed a request. Only the first two may be cut off.
TEST(Phone, SlowHeadIsCutOffButAnIdleConnectionIsKept) {
  TempFolder folder;
  writeHostFile(folder / "board.json", "[]");
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection silent(server.host, server.port);
  Connection partial(server.host, server.port);
  Connection idle(server.host, server.port);
  partial.send("GET " + server.prefix + "board HTTP/1.1\r\n");
  EXPECT_EQ(idle.request("GET", server.prefix + "board").status, 200);
  EXPECT_TRUE(silent.closedWithin(7s));
  // One second is enough because this connection was opened together with the silent one and has
  // been waiting just as long.
  EXPECT_TRUE(partial.closedWithin(1s));
  EXPECT_EQ(idle.request("GET", server.prefix + "board").status, 200);
}

TEST(Phone, EndOfInputCutsAMediaTransfer) {
  TempFolder folder;
  std::filesystem::path media = folder / "big.mov";
  writeHostFile(media, "");
  // Growing the empty file gives it 256 MiB of zeros without writing them here, far more than
  // socket buffers usually hold, so the transfer is still under way when the input ends.
  std::filesystem::resize_file(media, 256u << 20);
  writeHostFile(folder / "board.json", board(media));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  connection.send("GET " + server.prefix + "media/t1 HTTP/1.1\r\nHost: phone\r\n\r\n");
  // Receiving the first 64 KiB, head included, shows that the transfer has begun before the stop.
  EXPECT_EQ(connection.take(65536).size(), 65536u);
  server.closeInput();
  // The client reads nothing meanwhile, so the server must give up a send that may be blocked in
  // order to exit in time.
  EXPECT_EQ(server.wait(5s), 0);
  std::size_t rest = connection.take(256u << 20).size();
  EXPECT_LT(rest, 256u << 20);
}

TEST(Phone, ConcurrentSignOffsAllLandAsCompleteFiles) {
  TempFolder folder;
  // take.mov is never created: a sign-off needs the clip to be on the board, not its media file.
  writeHostFile(folder / "board.json", board(folder / "take.mov"));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  constexpr int count = 50;
  std::atomic<int> accepted = 0;
  // Holds back the threads that are already connected until all have been started, so that the
  // requests overlap as much as possible.
  std::atomic<bool> go = false;
  std::vector<std::thread> phones;
  for (int i = 0; i < count; ++i) {
    phones.emplace_back([&] {
      Connection connection(server.host, server.port);
      while (!go) std::this_thread::yield();
      Response r = connection.request("POST", server.prefix + "approve", {"Content-Type: application/json"},
                                      R"({"Line":"r1","Clip":"t1"})");
      if (r.status == 202) ++accepted;
    });
  }
  go = true;
  // Joining first makes the count final and keeps the locals the threads hold by reference alive
  // until they are done.
  for (auto& phone : phones) phone.join();
  EXPECT_EQ(accepted, count);
  // Every client has its answer by now, so each accepted sign-off must already be in the folder.
  auto files = signOffs(folder.path());
  ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  std::set<std::string> names;
  for (const auto& file : files) {
    names.insert(file.filename().string());
    // Only digits may follow the prefix, so a leftover working file with another ending would fail
    // here.
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\.approve-[0-9]+\.json)")));
    // An exact match with the body that was sent rules out partly written or mixed files.
    EXPECT_EQ(readHostFile(file), R"({"Line":"r1","Clip":"t1"})");
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace veltrix::test
