// The order of the checks follows RFC 9110 section 13.2.2: If-Match, else
// If-Unmodified-Since (412); If-None-Match, else If-Modified-Since (304);
// then If-Range decides whether Range applies. No entity tag is ever sent,
// so every tag a client names is one that does not match, and only "*"
// (any current representation) does.
#include "phone/file_serving.h"

#include <charconv>
#include <chrono>
#include <string>

#include "phone/http_date.h"
#include "phone/media_type.h"
#include "platform/cached_files.h"

namespace veltrix {
namespace {

using std::chrono::sys_seconds;

enum class Condition { none, holds, fails };

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Every line of a list header, joined as one comma-separated list.
std::string listHeader(const http::request_header<>& request, http::field name) {
  std::string joined;
  for (auto [it, end] = request.equal_range(name); it != end; ++it) {
    if (!joined.empty()) joined += ',';
    joined.append(it->value());
  }
  return joined;
}

bool listHasStar(std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (trim(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Condition ifMatch(const http::request_header<>& request) {
  std::string list = listHeader(request, http::field::if_match);
  if (trim(list).empty()) return Condition::none;
  return listHasStar(list) ? Condition::holds : Condition::fails;
}

Condition ifNoneMatch(const http::request_header<>& request) {
  std::string list = listHeader(request, http::field::if_none_match);
  if (trim(list).empty()) return Condition::none;
  return listHasStar(list) ? Condition::fails : Condition::holds;
}

// An absent or unreadable date makes the condition void, as RFC 9110 asks.
Condition unmodifiedSince(const http::request_header<>& request, sys_seconds modified) {
  auto date = parseHttpDate(trim(request[http::field::if_unmodified_since]));
  if (!date) return Condition::none;
  return modified <= *date ? Condition::holds : Condition::fails;
}

Condition modifiedSince(const http::request_header<>& request, sys_seconds modified) {
  auto date = parseHttpDate(trim(request[http::field::if_modified_since]));
  if (!date) return Condition::none;
  return modified > *date ? Condition::holds : Condition::fails;
}

// Only a date equal to Last-Modified lets the range through; an entity tag
// never does.
bool ifRangeHolds(const http::request_header<>& request, sys_seconds modified) {
  auto header = request.find(http::field::if_range);
  if (header == request.end()) return true;
  auto date = parseHttpDate(trim(header->value()));
  return date && *date == modified;
}

bool isGetOrHead(const http::request_header<>& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// Decides the answer from the conditional headers alone; nullopt to go on.
std::optional<http::status> preconditions(const http::request_header<>& request, sys_seconds modified) {
  Condition match = ifMatch(request);
  if (match == Condition::none) match = unmodifiedSince(request, modified);
  if (match == Condition::fails) return http::status::precondition_failed;
  switch (ifNoneMatch(request)) {
    case Condition::fails:
      return isGetOrHead(request) ? http::status::not_modified : http::status::precondition_failed;
    case Condition::none:
      if (isGetOrHead(request) && modifiedSince(request, modified) == Condition::fails)
        return http::status::not_modified;
      break;
    case Condition::holds:
      break;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// One "first-last", "first-" or "-suffix" against the size; nullopt for a
// range that does not overlap the file.
std::variant<std::optional<ByteRange>, RangeFault> oneRange(std::string_view rangeText, std::uint64_t size) {
  std::size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return RangeFault::malformed;
  std::string_view first = trim(rangeText.substr(0, dash));
  std::string_view last = trim(rangeText.substr(dash + 1));
  if (first.empty()) {
    auto suffix = position(last);
    if (!suffix) return RangeFault::malformed;
    std::uint64_t length = std::min(*suffix, size);
    if (length == 0) return std::optional<ByteRange>{};
    return std::optional<ByteRange>{ByteRange{size - length, length}};
  }
  auto start = position(first);
  if (!start) return RangeFault::malformed;
  std::uint64_t end = size == 0 ? 0 : size - 1;
  if (!last.empty()) {
    auto stated = position(last);
    if (!stated || *stated < *start) return RangeFault::malformed;
    end = std::min(end, *stated);
  }
  if (*start >= size) return std::optional<ByteRange>{};
  return std::optional<ByteRange>{ByteRange{*start, end - *start + 1}};
}

// The first bytes for content sniffing; the file position moves, which is
// harmless because ranges are sent by absolute offset.
Outcome<std::string> readHead(File& file) {
  std::string head(sniffLength, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    std::size_t n = TRY(file.read(std::span(head).subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  head.resize(filled);
  return head;
}

void internalError(Reply& reply) {
  plainError(reply, http::status::internal_server_error, "500 Internal Server Error");
}

}  // namespace

std::variant<std::optional<ByteRange>, RangeFault> parseRange(std::string_view header, std::uint64_t size) {
  if (header.empty()) return std::optional<ByteRange>{};
  if (!header.starts_with("bytes=")) return RangeFault::malformed;
  header.remove_prefix(6);
  // Every listed range must be well-formed; more than one, satisfiable or
  // not, and the header is ignored: no multipart answer is ever sent.
  std::optional<ByteRange> found;
  int listed = 0;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view rangeText = trim(header.substr(0, comma));
    if (!rangeText.empty()) {
      ++listed;
      auto range = oneRange(rangeText, size);
      if (auto* fault = std::get_if<RangeFault>(&range)) return *fault;
      found = std::get<std::optional<ByteRange>>(range);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (listed == 0) return RangeFault::malformed;
  if (listed > 1) return std::optional<ByteRange>{};
  if (!found) return RangeFault::noOverlap;
  return found;
}

namespace {

// The answer for the open file `file` at `path`. False, with `reply` half
// built, only where the answer needs the file's first bytes (a name whose
// extension says no type) and `access` forbids reading them.
bool answerOpenFile(const http::request_header<>& request, std::string_view path, File file,
                    const FileInfo& info, Access access, Reply& reply) {
  // A folder or a device has no bytes to audition.
  if (!info.regular) {
    plainError(reply, http::status::not_found, "404 page not found");
    return true;
  }
  auto modified = std::chrono::floor<std::chrono::seconds>(info.modified);
  auto size = static_cast<std::uint64_t>(info.size);

  reply.head.set(http::field::last_modified, formatHttpDate(modified));
  reply.head.set(http::field::accept_ranges, "bytes");
  if (auto decided = preconditions(request, modified)) {
    reply.head.result(*decided);
    return true;
  }

  std::optional<std::string_view> type = mediaTypeByExtension(path);
  if (!type) {
    if (access == Access::fromMemory) return false;
    auto head = readHead(file);
    if (!head) {
      internalError(reply);
      return true;
    }
    type = mediaTypeByContent(*head);
  }
  reply.head.set(http::field::content_type, *type);

  std::string_view rangeHeader = request[http::field::range];
  if (!ifRangeHolds(request, modified)) rangeHeader = {};
  auto range = parseRange(rangeHeader, size);
  if (auto* fault = std::get_if<RangeFault>(&range)) {
    if (*fault == RangeFault::malformed) {
      plainError(reply, http::status::range_not_satisfiable, "invalid range");
      return true;
    }
    plainError(reply, http::status::range_not_satisfiable, "invalid range: failed to overlap");
    reply.head.set(http::field::content_range, "bytes */" + std::to_string(size));
    return true;
  }
  ByteRange part{0, size};
  reply.head.result(http::status::ok);
  if (auto& one = std::get<std::optional<ByteRange>>(range)) {
    part = *one;
    reply.head.result(http::status::partial_content);
    reply.head.set(http::field::content_range, "bytes " + std::to_string(part.offset) + "-" +
                                                   std::to_string(part.offset + part.length - 1) + "/" +
                                                   std::to_string(size));
  }
  reply.head.set(http::field::content_length, std::to_string(part.length));
  if (request.method() != http::verb::head)
    reply.file = FileRange{std::move(file), part.offset, part.length, access};
  return true;
}

}  // namespace

bool serveFile(const http::request_header<>& request, std::string_view path, Access access, Reply& reply) {
  if (access == Access::fromMemory) {
    std::optional<CachedFile> opened = openCached(path);
    return opened && answerOpenFile(request, path, std::move(opened->file), opened->info, access, reply);
  }
  auto opened = openForReadingWithFault(path);
  if (!opened) {
    switch (opened.error().fault) {
      case OpenFault::missing:
        plainError(reply, http::status::not_found, "404 page not found");
        break;
      case OpenFault::denied:
        plainError(reply, http::status::forbidden, "403 Forbidden");
        break;
      case OpenFault::other:
        internalError(reply);
        break;
    }
    return true;
  }
  learnWhereFileLies(path);
  auto info = stat(*opened);
  if (!info) {
    internalError(reply);
    return true;
  }
  return answerOpenFile(request, path, std::move(*opened), *info, access, reply);
}

}  // namespace veltrix
