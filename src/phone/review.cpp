// Routing works on the percent-decoded path, like the route prefix itself;
// the query is never looked at except to carry it through a redirect. Every
// request below the prefix other than the page looks at the board afresh
// (its file is opened each time, and read again whenever its attributes
// allow that it may have changed), so a phone always sees what the desktop
// application last wrote.
#include "phone/review.h"

#include <vector>

#include "formats/json.h"
#include "formats/url.h"
#include "phone/board.h"
#include "phone/file_serving.h"
#include "platform/cached_files.h"

namespace veltrix {
namespace {

struct Target {
  std::string path;  // percent-decoded
  std::string_view query;
};

// Origin form ("/path?query") or absolute form ("http://host/path?query").
std::optional<Target> parseTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    std::size_t path = target.find_first_of("/?", scheme + 3);
    target = path == std::string_view::npos ? std::string_view{} : target.substr(path);
  }
  std::size_t question = target.find('?');
  std::string_view query;
  if (question != std::string_view::npos) {
    query = target.substr(question + 1);
    target = target.substr(0, question);
  }
  auto path = percentDecode(target);
  if (!path) return std::nullopt;
  if (path->empty() || path->front() != '/') path->insert(0, "/");
  return Target{std::move(*path), query};
}

// Doubled slashes and "." segments go, ".." removes the segment before it;
// a final slash stays.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean;
  for (std::string_view segment : segments) clean.append("/").append(segment);
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

Reply redirect(std::string location, std::string_view query) {
  Reply reply;
  if (!query.empty()) location.append("?").append(query);
  reply.head.result(http::status::temporary_redirect);
  reply.head.set(http::field::location, location);
  return reply;
}

Reply bare(http::status status, std::string_view message) {
  Reply reply;
  plainError(reply, status, message);
  return reply;
}

const Evidence* findTake(const Board& board, std::string_view id) {
  if (!board) return nullptr;
  for (const Pickup& row : *board) {
    for (const auto* take : {&row.Old, &row.New}) {
      if (*take && (*take)->ID == id && !(*take)->Path.empty()) return &**take;
    }
  }
  return nullptr;
}

bool rowMatches(const Board& board, const Approval& approval) {
  if (!board) return false;
  for (const Pickup& row : *board) {
    if (row.ID == approval.Line && row.New && row.New->ID == approval.Clip) return true;
  }
  return false;
}

void answerBoard(Board board, Reply& reply) {
  if (board) {
    for (Pickup& row : *board) {
      if (row.Old) row.Old->Path.clear();
      if (row.New) row.New->Path.clear();
    }
  }
  reply.head.result(http::status::ok);
  reply.head.set(http::field::content_type, "application/json");
  // A board that was decoded always encodes; should it not, the phone gets
  // an empty body, which its page treats as a board it cannot read.
  if (auto line = json::writeLine(board)) reply.body = std::move(*line);
}

void answerApproval(const ReviewSite& site, const Board& board, std::string_view body, Reply& reply) {
  auto approval = decodeApproval(body.substr(0, bodyLimit));
  if (!approval) return plainError(reply, http::status::bad_request, "Invalid selection");
  if (!rowMatches(board, *approval))
    return plainError(reply, http::status::conflict, "Refresh the current pickup");
  if (!recordSignOff(site.folder, *approval))
    return plainError(reply, http::status::internal_server_error, "Could not record decision");
  reply.head.result(http::status::accepted);
}

bool isApproval(const http::request_header<>& head) {
  return head.method() == http::verb::post && head[http::field::content_type] == "application/json";
}

// One request below the prefix. `route` is the percent-decoded path after
// the prefix.
std::optional<Reply> handleReview(const ReviewSite& site, std::string_view route,
                                  const ReviewRequest& request) {
  Reply reply;
  reply.head.set(http::field::cache_control, "no-store");
  reply.head.set("Referrer-Policy", "no-referrer");
  reply.head.set("X-Content-Type-Options", "nosniff");
  std::string_view method = request.head.method_string();

  if (route.empty() && method == "GET") {
    reply.head.result(http::status::ok);
    reply.head.set(http::field::content_type, "text/html; charset=utf-8");
    reply.body = reviewPage;
    return reply;
  }
  // A sign-off writes and flushes: never without waiting.
  if (request.access == Access::fromMemory && isApproval(request.head)) return std::nullopt;
  Outcome<std::shared_ptr<const Board>> loaded = loadBoard(site.folder, request.access);
  if (!loaded) {
    plainError(reply, http::status::service_unavailable, "Board unavailable");
    return reply;
  }
  if (!*loaded) return std::nullopt;
  const std::shared_ptr<const Board> board = std::move(*loaded);
  if (route == "board" && method == "GET") {
    answerBoard(*board, reply);
    return reply;
  }
  if (route.starts_with("media/") && (method == "GET" || method == "HEAD")) {
    if (const Evidence* take = findTake(*board, route.substr(6))) {
      if (!serveFile(request.head, take->Path, request.access, reply)) return std::nullopt;
      return reply;
    }
  }
  if (route == "approve" && isApproval(request.head)) {
    answerApproval(site, *board, request.body, reply);
    return reply;
  }
  plainError(reply, http::status::not_found, "404 page not found");
  return reply;
}

}  // namespace

bool readsBody(const ReviewSite& site, const http::request_header<>& head) {
  auto target = parseTarget(head.target());
  return target && isApproval(head) && target->path == site.prefix + "approve";
}

std::optional<Reply> routeReview(const ReviewSite& site, const ReviewRequest& request) {
  auto target = parseTarget(request.head.target());
  if (!target) return bare(http::status::bad_request, "400 Bad Request");
  std::string clean = cleanPath(target->path);
  if (clean != target->path) return redirect(percentEncodePath(clean), target->query);
  std::string_view path = target->path;
  std::string_view prefix = site.prefix;
  if (path == prefix.substr(0, prefix.size() - 1)) return redirect(site.prefix, target->query);
  if (!path.starts_with(prefix)) return bare(http::status::not_found, "404 page not found");
  return handleReview(site, path.substr(prefix.size()), request);
}

}  // namespace veltrix
