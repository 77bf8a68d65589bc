// A request as the review handler sees it and the answer it builds, free of
// sockets so that routes are tested as plain function calls.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cached_files.h"
#include "platform/files.h"

namespace veltrix {

namespace http = boost::beast::http;

// The most of a request body that any route looks at.
inline constexpr std::size_t bodyLimit = 8192;

struct ReviewRequest {
  const http::request_header<>& head;
  // At most the first bodyLimit bytes of the body; the rest, if any, is
  // never looked at.
  std::string_view body;
  // fromMemory: answered only where that needs no wait (see
  // platform/cached_files.h), else not at all, for a thread that may wait.
  Access access = Access::mayWait;
};

// The part of an open file that follows the response head.
struct FileRange {
  File file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // How the file was opened: fromMemory, where bytes found in the page
  // cache may be sent without waiting.
  Access access = Access::mayWait;
};

struct Reply {
  http::response_header<> head;
  // Sent after the head unless `file` is present. For a file the head
  // carries Content-Length itself; for `body` the server sets it.
  std::string body;
  std::optional<FileRange> file;
};

// Turns `reply` into the plain-text error form: `status`, Content-Type
// text/plain, X-Content-Type-Options nosniff, no Content-Length, the message
// and a line feed as the body. Other headers stay.
void plainError(Reply& reply, http::status status, std::string_view message);

}  // namespace veltrix
