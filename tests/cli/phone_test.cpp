// Phone mode as the desktop application and a phone see it: the built
// program on loopback, standard input as the stop signal, plain HTTP/1.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support.h"

namespace veltrix::testing {
namespace {

using namespace std::chrono_literals;

// A running "veltrix phone FOLDER ADDRESS" with its standard input held open.
class PhoneServer {
 public:
  PhoneServer(const std::string& folder, const std::string& address) {
    Process process = startVeltrix({.args = {"phone", folder, address}});
    pid_ = process.pid;
    input_ = process.input;
    output_ = process.output;
    errors_ = process.errors;
    url = readLine(output_, 10s);
    std::smatch parts;
    if (std::regex_match(url, parts, std::regex(R"(http://(\[[0-9a-f:.]+\]|[0-9.]+):([0-9]+)(/[0-9a-f]{48}/))"))) {
      host = parts[1];
      port = std::stoi(parts[2]);
      prefix = parts[3];
    }
  }
  ~PhoneServer() {
    closeInput();
    if (pid_ > 0) wait();
    close(output_);
    close(errors_);
  }

  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Exit status, or -1 when the process is still running after `limit`.
  int wait(std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  std::string restOfOutput() { return readAll(output_); }
  std::string errorOutput() { return readAll(errors_); }

  std::string url, host, prefix;
  int port = 0;

 private:
  static std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    char c;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(fd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
    return line;
  }
  static std::string readAll(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, errors_ = -1;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One client connection: requests go out as written, responses are read by
// their Content-Length.
class Connection {
 public:
  Connection(const std::string& host, int port) {
    bool v6 = host.starts_with('[');
    std::string address = v6 ? host.substr(1, host.size() - 2) : host;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
      rc = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET, address.c_str(), &to.sin_addr);
      rc = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (rc != 0) throw std::runtime_error("connect failed");
  }
  ~Connection() { close(fd_); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  Response request(const std::string& method, const std::string& target,
                   const std::vector<std::string>& headers = {}, const std::string& body = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: phone\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    send(text + "\r\n" + body);
    return response(method == "HEAD");
  }

  Response response(bool headOnly = false) {
    std::string head = readUntil("\r\n\r\n");
    Response r;
    r.status = std::stoi(head.substr(9, 3));
    std::size_t line = head.find("\r\n") + 2;
    while (line < head.size() - 2) {
      std::size_t end = head.find("\r\n", line);
      std::string field = head.substr(line, end - line);
      std::size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = field.substr(colon + 2);
      line = end + 2;
    }
    if (!headOnly && r.headers.count("content-length"))
      r.body = take(std::stoull(r.headers["content-length"]));
    return r;
  }

  // Bytes as they arrive, up to `count`; fewer when the server closes.
  std::string take(std::size_t count) {
    std::string out = buffered_.substr(0, count);
    buffered_.erase(0, out.size());
    char chunk[65536];
    while (out.size() < count) {
      ssize_t n = recv(fd_, chunk, std::min(sizeof chunk, count - out.size()), 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }

  // True when an answer (or the close) arrives within `limit`.
  bool answersWithin(std::chrono::milliseconds limit) {
    if (!buffered_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

  // True when the server closed the connection within `limit`.
  bool closedWithin(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  std::string readUntil(const std::string& end) {
    char chunk[4096];
    while (buffered_.find(end) == std::string::npos) {
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("connection closed");
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t at = buffered_.find(end) + end.size();
    std::string head = buffered_.substr(0, at);
    buffered_.erase(0, at);
    return head;
  }

  int fd_ = -1;
  std::string buffered_;
};

std::vector<std::filesystem::path> signOffs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".approve-")) found.push_back(entry.path());
  return found;
}

std::string board(const std::filesystem::path& media) {
  return R"([{"ID": "r1", "Line": "One", "Old": null,
             "New": {"ID": "t1", "Name": "Take", "Path": ")" + media.string() + R"(", "Start": 1, "End": 2}}])";
}

TEST(Phone, RefusedAddressesPrintNothingAndFail) {
  TempFolder folder;
  for (const char* address : {"0.0.0.0", "::", "::ffff:0.0.0.0", "localhost", "192.168.1.20:8080",
                              "192.168.001.020", "fe80::1%3", "[::1]"}) {
    SCOPED_TRACE(address);
    veltrix::testing::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), address}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Choose a local network address\n");
  }
}

TEST(Phone, AddressNotOnThisMachineFailsWithThePlatformText) {
  TempFolder folder;
  veltrix::testing::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), "192.0.2.1"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "listen 192.0.2.1:0: cannot assign requested address\n");
}

TEST(Phone, InputAlreadyEndedStillPrintsTheURLAndStops) {
  TempFolder folder;
  veltrix::testing::Run run = runVeltrix("", {.args = {"phone", folder.path().string(), "127.0.0.1"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}/\n"))) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(Phone, ServesOnLoopbackUntilInputEnds) {
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}, {"::ffff:127.0.0.1", "127.0.0.1"}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PhoneServer server(folder.path().string(), c.address);
    ASSERT_EQ(server.host, c.host) << server.url;
    Connection connection(server.host, server.port);
    std::string bare = server.prefix.substr(0, server.prefix.size() - 1);
    Response redirect = connection.request("GET", bare + "?q=1");
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.headers["location"], server.prefix + "?q=1");
    Response page = connection.request("GET", server.prefix);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.restOfOutput(), "");
    EXPECT_EQ(server.errorOutput(), "");
  }
}

TEST(Phone, RoutesOverOneKeptAliveConnection) {
  TempFolder folder;
  writeHostFile(folder / "take.mov", "0123456789");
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
    bool reviewHeaders;
  } cases[] = {
      {"GET", "/", {}, "", 404, "404 page not found\n", false},
      {"GET", p + "board", {}, "", 200,
       R"([{"ID":"r1","Line":"One","Old":null,"New":{"ID":"t1","Name":"Take","Path":"","Start":1,"End":2}}])" "\n",
       true},
      {"HEAD", p + "board", {}, "", 404, "", true},
      {"GET", p + "media/t1", {"Range: bytes=0-1"}, "", 206, "01", true},
      {"GET", p + "media/t1", {"Range: bytes=0-1,4-5"}, "", 200, "0123456789", true},
      {"GET", p + "media/t1", {"Range: bytes=20-"}, "", 416, "invalid range: failed to overlap\n", true},
      {"HEAD", p + "media/t1", {}, "", 200, "", true},
      {"GET", p + "media/none", {}, "", 404, "404 page not found\n", true},
      {"GET", p + "approve", {}, "", 404, "404 page not found\n", true},
      {"POST", p + "approve", {json}, R"({"Line":"r1","Clip":"t0"})", 409, "Refresh the current pickup\n", true},
      {"POST", p + "approve", {json}, R"({"Line":"r1")", 400, "Invalid selection\n", true},
      {"POST", p + "approve", {json}, R"({"Line":"r1","Clip":"t1"})", 202, "", true},
      // The value is complete within the limit; the rest of the body is read
      // and dropped, and the connection carries on.
      {"POST", p + "approve", {json}, R"({"Line":"r1","Clip":"t1"})" + std::string(1 << 20, ' '), 202, "", true},
      {"POST", p + "approve", {json}, R"({"Line":"r1","Clip":")" + std::string(9000, 'x') + "\"}", 400,
       "Invalid selection\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + (c.headers.empty() ? "" : c.headers[0]));
    Response r = connection.request(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.headers.count("cache-control") && r.headers["referrer-policy"] == "no-referrer",
              c.reviewHeaders);
  }
  // A client that asks before sending its body is told to go on.
  std::string signOff = R"({"Line":"r1","Clip":"t1"})";
  connection.send("POST " + p + "approve HTTP/1.1\r\nHost: phone\r\n" + json + "\r\nExpect: 100-continue\r\n" +
                  "Content-Length: " + std::to_string(signOff.size()) + "\r\n\r\n");
  EXPECT_EQ(connection.response().status, 100);
  connection.send(signOff);
  EXPECT_EQ(connection.response().status, 202);
  Response head = connection.request("HEAD", p + "media/t1", {"Range: bytes=2-4"});
  EXPECT_EQ(head.headers["content-range"], "bytes 2-4/10");
  EXPECT_EQ(head.headers["content-length"], "3");
  EXPECT_EQ(head.headers["content-type"], "video/quicktime");
  EXPECT_EQ(signOffs(folder.path()).size(), 3u);
}

TEST(Phone, TakesWithNamesBeyondASCIIAreServed) {
  TempFolder folder;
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
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"POST /elsewhere HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000000\r\n\r\n", 404},
      {"GET " + p + "board HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000000\r\n\r\n", 200},
      {"POST " + p + "approve HTTP/1.1\r\nHost: phone\r\nContent-Type: text/plain\r\n"
       "Transfer-Encoding: chunked\r\n\r\n", 404},
      // Not the exact type of a sign-off: answered without its body.
      {"POST " + p + "approve HTTP/1.1\r\nHost: phone\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 25\r\n\r\n{\"Line\":\"r1\",\"Clip\":\"t1\"}", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Connection connection(server.host, server.port);
    connection.send(c.head);
    ASSERT_TRUE(connection.answersWithin(3s));
    EXPECT_EQ(connection.response().status, c.status);
    EXPECT_TRUE(connection.closedWithin(3s));
  }
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
}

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
  struct Step {
    std::optional<std::string> content;  // nullopt: no board file
    int status;
    std::string body;
  } steps[] = {
      {std::nullopt, 503, "Board unavailable\n"},
      {"[{\"ID\": \"r1\"", 503, "Board unavailable\n"},
      {"[]", 200, "[]\n"},
      {"[{\"ID\": \"r2\"}]", 200, R"([{"ID":"r2","Line":"","Old":null,"New":null}])" "\n"},
      {"[] []", 503, "Board unavailable\n"},
      {"null", 200, "null\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.content.value_or("(missing)"));
    if (step.content) writeHostFile(folder / "board.json", *step.content);
    Response r = connection.request("GET", target);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.body, step.body);
  }
}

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
  EXPECT_TRUE(partial.closedWithin(1s));
  EXPECT_EQ(idle.request("GET", server.prefix + "board").status, 200);
}

TEST(Phone, EndOfInputCutsAMediaTransfer) {
  TempFolder folder;
  std::filesystem::path media = folder / "big.mov";
  writeHostFile(media, "");
  std::filesystem::resize_file(media, 256u << 20);
  writeHostFile(folder / "board.json", board(media));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  Connection connection(server.host, server.port);
  connection.send("GET " + server.prefix + "media/t1 HTTP/1.1\r\nHost: phone\r\n\r\n");
  EXPECT_EQ(connection.take(65536).size(), 65536u);
  server.closeInput();
  EXPECT_EQ(server.wait(5s), 0);
  std::size_t rest = connection.take(256u << 20).size();
  EXPECT_LT(rest, 256u << 20);
}

TEST(Phone, ConcurrentSignOffsAllLandAsCompleteFiles) {
  TempFolder folder;
  writeHostFile(folder / "board.json", board(folder / "take.mov"));
  PhoneServer server(folder.path().string(), "127.0.0.1");
  constexpr int count = 50;
  std::atomic<int> accepted = 0;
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
  for (auto& phone : phones) phone.join();
  EXPECT_EQ(accepted, count);
  auto files = signOffs(folder.path());
  ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  std::set<std::string> names;
  for (const auto& file : files) {
    names.insert(file.filename().string());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\.approve-[0-9]+\.json)")));
    EXPECT_EQ(readHostFile(file), R"({"Line":"r1","Clip":"t1"})");
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace veltrix::testing
