// A request to phone mode as the route function sees it: the input is read
// as a request head by Beast's parser with the server's settings, and the
// first bytes of the body after it; a head the parser refuses never reaches
// a route. The review folder is a fresh one with a board whose takes cover a
// file with a known type, one found by its content, an empty one, a folder
// and a missing file, all with one fixed modification time, so that Range,
// dates and the conditional headers meet real files.
//
// Beyond ending without a sanitizer report, every answer must hold:
// - a redirect points to a path on this server that no longer redirects
//   after at most one more step (the prefix without its slash);
// - the board goes out without any take's path;
// - a file is answered only with the bytes of a take on the board, in a
//   range inside the file that Content-Length and Content-Range state;
// - a HEAD, a 304 and a 412 carry no bytes.
// The request's dates and Range are also checked on their own: a date that
// reads formats to a text that reads as the same time, and a range that
// parses lies inside the file it was parsed for.
#include <sys/time.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "require.h"
#include "phone/file_serving.h"
#include "phone/http_date.h"
#include "phone/review.h"

namespace {

using namespace veltrix;
using fuzz::require;
namespace fs = std::filesystem;

// Sunday, 09 Sep 2001 01:46:40 GMT.
constexpr std::time_t takeTime = 1000000000;

struct Site {
  ReviewSite review;
  std::map<std::string, std::string> takes;  // path as on the board -> content
};

void writeTake(Site& site, const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
  const timeval times[2] = {{takeTime, 0}, {takeTime, 0}};
  utimes(file.c_str(), times);
  site.takes[file.string()] = content;
}

// The folder lives on memory where there is such a file system: sign-offs
// force their bytes to the device, which on a disk would make them the
// slowest path by far.
fs::path makeFolder() {
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "veltrix-review-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

const Site& site() {
  static const Site* made = [] {
    // Windows paths on the board are taken as host paths as they stand.
    unsetenv("VELTRIX_DRIVES");
    auto* s = new Site;
    const fs::path folder = makeFolder();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(site().review.folder, ignored);
    });
    s->review = ReviewSite{folder.string(), "/review-token/"};
    writeTake(*s, folder / "old.wav", std::string("RIFF\x24\0\0\0WAVEfmt old take", 24));
    writeTake(*s, folder / "new.mov", "new take bytes");
    writeTake(*s, folder / "sniffed", std::string("ID3\x04\0\0\0\0\0\0 sniffed mp3", 22));
    writeTake(*s, folder / "empty.mp4", "");
    fs::create_directory(folder / "folder.mov");
    const std::string p = folder.string();
    std::ofstream(folder / "board.json") << R"([
      {"ID": "r1", "Line": "One",
       "Old": {"ID": "old1", "Name": "Old", "Path": ")" +
                                                p + R"(/old.wav", "Start": 1, "End": 2},
       "New": {"ID": "new1", "Name": "New", "Path": ")" +
                                                p + R"(/new.mov", "Start": 3, "End": 4.5}},
      {"ID": "r2", "Line": "Two", "New": {"ID": "sniffed", "Path": ")" +
                                                p + R"(/sniffed"}},
      {"ID": "r3", "Line": "Three", "New": {"ID": "empty", "Path": ")" +
                                                p + R"(/empty.mp4"}},
      {"ID": "r4", "Line": "Four", "New": {"ID": "folder", "Path": ")" +
                                                p + R"(/folder.mov"}},
      {"ID": "r5", "Line": "Five", "New": {"ID": "a/b é", "Path": ")" +
                                                p + R"(/gone.mov"}},
      {"ID": "r6", "Line": "Six", "New": {"ID": "nopath", "Path": ""}}
    ])";
    return s;
  }();
  return *made;
}

// The head as the server's parser reads it, and up to bodyLimit bytes of
// the body that follow it in the input; false when the parser refuses the
// head or the input ends inside it.
bool parse(std::string_view input, http::request_parser<http::buffer_body>& parser, std::string& body) {
  namespace net = boost::asio;
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::system::error_code error;
  std::size_t used = parser.put(net::buffer(input.data(), input.size()), error);
  if (error || !parser.is_header_done()) return false;
  body.resize(bodyLimit);
  std::size_t have = 0;
  while (!parser.is_done() && have < bodyLimit && used < input.size()) {
    auto& buffer = parser.get().body();
    buffer.data = body.data() + have;
    buffer.size = bodyLimit - have;
    std::size_t n = parser.put(net::buffer(input.data() + used, input.size() - used), error);
    used += n;
    have = bodyLimit - buffer.size;
    if (error && error != http::error::need_buffer) break;
    if (n == 0) break;
  }
  body.resize(have);
  return true;
}

void checkDate(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  auto date = parseHttpDate(value);
  // Dates are formatted from clock readings, which span some 292 years
  // around 1970; a date read from a request may lie anywhere in 0000-9999
  // and is only ever compared, never formatted.
  using Clock = std::chrono::system_clock;
  if (!date || *date < std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min()) ||
      *date > std::chrono::floor<std::chrono::seconds>(Clock::time_point::max()))
    return;
  std::string text = formatHttpDate(*date);
  require(parseHttpDate(text) == date, "a date that reads formats to the same date", value);
}

void checkRange(std::string_view header) {
  for (std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{14}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    auto range = parseRange(header, size);
    if (auto* one = std::get_if<std::optional<ByteRange>>(&range); one && *one) {
      require((*one)->length > 0 && (*one)->offset < size && (*one)->length <= size - (*one)->offset,
              "a parsed range lies inside the file", header);
    }
  }
}

Reply route(const http::request_header<>& head, std::string_view body) {
  std::optional<Reply> reply = routeReview(site().review, ReviewRequest{head, body, Access::mayWait});
  require(reply.has_value(), "a request that may wait is always answered", head.target());
  return std::move(*reply);
}

void checkRedirect(const Reply& reply, std::string_view target) {
  std::string location(reply.head[http::field::location]);
  for (int step = 0; step < 2; ++step) {
    require(location.starts_with('/') && !location.starts_with("//"), "a redirect stays on this server",
            target);
    http::request_header<> again;
    again.method(http::verb::get);
    again.target(location);
    again.version(11);
    Reply next = route(again, {});
    if (next.head.result() != http::status::temporary_redirect) return;
    location = std::string(next.head[http::field::location]);
  }
  require(false, "a redirect ends after one more step", target);
}

void checkFile(Reply& reply, const http::request_header<>& head) {
  const std::string path = reply.file->file.path();
  auto take = site().takes.find(path);
  require(take != site().takes.end(), "a file answer is a take of the board", path);
  const std::string& content = take->second;
  FileRange& range = *reply.file;
  require(range.offset <= content.size() && range.length <= content.size() - range.offset,
          "a file answer lies inside the file", head.target());
  require(reply.head[http::field::content_length] == std::to_string(range.length),
          "Content-Length states the bytes sent", head.target());
  if (reply.head.result() == http::status::partial_content) {
    const std::string stated = "bytes " + std::to_string(range.offset) + "-" +
                               std::to_string(range.offset + range.length - 1) + "/" +
                               std::to_string(content.size());
    require(range.length > 0 && reply.head[http::field::content_range] == stated,
            "Content-Range states the range sent", head.target());
  } else {
    require(reply.head.result() == http::status::ok && range.offset == 0 && range.length == content.size(),
            "a whole file goes out with 200", head.target());
  }
  std::string sent(range.length, '\0');
  auto n = range.file.readAt(sent, range.offset);
  require(n && *n == range.length && sent == content.substr(range.offset, range.length),
          "the bytes sent are the take's", head.target());
}

// Sign-offs that the input made are removed, so that every input meets the
// same folder.
void removeSignOffs() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(site().review.folder, error)) {
    if (entry.path().filename().string().starts_with(".approve-")) fs::remove(entry.path(), error);
  }
}

void checkReply(Reply& reply, const http::request_header<>& head) {
  const http::status status = reply.head.result();
  if (status == http::status::temporary_redirect) checkRedirect(reply, head.target());
  if (reply.head[http::field::content_type] == "application/json") {
    require(reply.body.find(site().review.folder) == std::string::npos, "no path goes to the phone",
            reply.body);
  }
  if (reply.file) checkFile(reply, head);
  if (head.method() == http::verb::head || status == http::status::not_modified ||
      status == http::status::precondition_failed) {
    require(!reply.file, "no file goes with a HEAD, 304 or 412", head.target());
  }
  if (status == http::status::not_modified) require(reply.body.empty(), "a 304 has no body", head.target());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::request_parser<http::buffer_body> parser;
  std::string body;
  if (!parse(input, parser, body)) return 0;
  const http::request_header<>& head = parser.get().base();
  for (http::field date :
       {http::field::if_modified_since, http::field::if_unmodified_since, http::field::if_range})
    checkDate(head[date]);
  checkRange(head[http::field::range]);

  Reply reply = route(head, body);
  checkReply(reply, head);
  if (head.method() == http::verb::post) removeSignOffs();
  return 0;
}
