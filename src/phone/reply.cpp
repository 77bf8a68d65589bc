/*
 * Overwrites a partly built reply in place, so an answer can still fail late.
 */
#include "phone/reply.h"

namespace veltrix {

void plainError(Reply& reply, http::status status, std::string_view message) {
  reply.head.result(status);
  reply.head.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.head.set("X-Content-Type-Options", "nosniff");
  // writeReply computes the length only when none is set.
  reply.head.erase(http::field::content_length);
  reply.body.assign(message);
  reply.body += '\n';
  // A file left here would be sent instead of the message.
  reply.file.reset();
}

}  // namespace veltrix
