// The routes of phone mode as a function from request to answer: the router
// in front of the route prefix, and the review handler behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "phone/reply.h"

namespace veltrix {

// The review page, compiled into the program from review.html.
extern const std::string_view reviewPage;

// What every request shares, fixed before serving starts.
struct ReviewSite {
  std::string folder;  // the review folder, a Windows path
  std::string prefix;  // "/" + route token + "/"
};

// The router: a path outside the prefix gets a bare 404, the prefix without
// its final slash and paths not in clean form a 307 to the right place;
// everything else goes to the review handler. Reads the board, writes
// sign-offs and opens media files as the route asks; safe to call from many
// threads. Nothing only for a request whose access is Access::fromMemory
// and whose answer needs a wait: the answer where all it needs is in the
// system's memory (see platform/cached_files.h). A sign-off always needs a
// wait. The routes learn from Access::mayWait where the board and the takes
// lie, so until they have been served that way, fromMemory answers nothing.
std::optional<Reply> routeReview(const ReviewSite& site, const ReviewRequest& request);

// Whether the request goes to the one route that reads a body: a POST of
// JSON to "approve" below the prefix. Every other request is answered from
// its head alone, and a body it brings is never read.
bool readsBody(const ReviewSite& site, const http::request_header<>& head);

}  // namespace veltrix
