// A client's view of phone mode for the black-box tests: the built program
// started on loopback with its standard input held open, and plain HTTP/1.1
// connections to it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace veltrix::test {

// A running "veltrix phone FOLDER ADDRESS" with its standard input held open.
class PhoneServer {
 public:
  // Waits up to ten seconds for the first line of output, which is the URL. Text that does not
  // match stays in url while host and prefix stay empty and port 0, so a test can check host
  // before connecting.
  PhoneServer(const std::string& folder, const std::string& address,
              const std::map<std::string, std::string>& env = {}) {
    Process process = startVeltrix({.args = {"phone", folder, address}, .env = env});
    pid_ = process.pid;
    input_ = process.input;
    output_ = process.output;
    errors_ = process.errors;
    url = readLine(output_, std::chrono::seconds(10));
    std::smatch parts;
    if (std::regex_match(url, parts,
                         std::regex(R"(http://(\[[0-9a-f:.]+\]|[0-9.]+):([0-9]+)(/[0-9a-f]{48}/))"))) {
      host = parts[1];
      port = std::stoi(parts[2]);
      prefix = parts[3];
    }
  }
  // Input is closed first because its end is the stop signal; waiting before that would run into
  // the limit and kill the program.
  ~PhoneServer() {
    closeInput();
    if (pid_ > 0) wait();
    close(output_);
    close(errors_);
  }

  // Resetting the descriptor makes a second call harmless, such as the destructor's after a test
  // has closed the input itself.
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Exit status, or -1 when the process is still running after `limit`.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // waitpid has no time limit of its own, so the exit is polled every 10 ms.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // Marks the process as reaped, so the destructor does not wait for it again.
        pid_ = -1;
        // Death by a signal is reported the shell's way: SIGSEGV, 11, gives 139.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The blocking wait after the kill reaps the process, leaving no zombie behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  // Both calls read to end of file, so they belong after wait(); while the program holds its end
  // open they block.
  std::string restOfOutput() { return readAll(output_); }
  std::string errorOutput() { return readAll(errors_); }

  std::string url, host, prefix;
  int port = 0;

 private:
  // Reads one byte at a time so that nothing past the newline is consumed and restOfOutput() still
  // sees it.
  static std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    char c;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms cap lets the deadline be checked even when the program prints nothing.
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

// A header sent twice keeps its last value.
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
    // The host comes in its URL form, where brackets mean IPv6: "[::1]" is cut to "::1" for
    // inet_pton.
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

  // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
  // into an error here instead of a SIGPIPE that would end the test program.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Each extra header is a whole "Name: value" line without its line end. Content-Length is added
  // only for a body that is not empty.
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
    // "HTTP/1.1 " is nine characters, so the three digits of the status start at index 9.
    r.status = std::stoi(head.substr(9, 3));
    std::size_t line = head.find("\r\n") + 2;
    // The head ends in an empty line, whose two bytes are left out. With "HTTP/1.1 200 OK" and one
    // field "A: b", the head has 25 bytes and the loop stops at 23.
    while (line < head.size() - 2) {
      std::size_t end = head.find("\r\n", line);
      std::string field = head.substr(line, end - line);
      std::size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = field.substr(colon + 2);
      line = end + 2;
    }
    // An answer to HEAD may state a length without sending a body; reading one would block.
    if (!headOnly && r.headers.count("content-length"))
      r.body = take(std::stoull(r.headers["content-length"]));
    return r;
  }

  // Bytes as they arrive, up to `count`; fewer when the server closes.
  std::string take(std::size_t count) {
    // readUntil() may have received part of the body along with the head, so those bytes come
    // first.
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
    // Consumes nothing, so response() can still read the answer.
    if (!buffered_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }

  // True when the server closed the connection within `limit`.
  bool closedWithin(std::chrono::milliseconds limit) {
    // Read the whole answer before calling this: a byte that arrives counts as still open and is
    // lost.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  // Returns the text up to and including the marker and keeps the rest for take() or the next
  // head.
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

inline std::vector<std::filesystem::path> signOffs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".approve-")) found.push_back(entry.path());
  return found;
}

// The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
inline std::string board(const std::filesystem::path& media) {
  return R"([{"ID": "r1", "Line": "One", "Old": null,
             "New": {"ID": "t1", "Name": "Take", "Path": ")" +
         media.string() + R"(", "Start": 1, "End": 2}}])";
}

}  // namespace veltrix::test
