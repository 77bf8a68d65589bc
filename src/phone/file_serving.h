// Serving one file over HTTP: content type, Last-Modified and the
// conditional headers, and single byte ranges (RFC 9110).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "phone/reply.h"

namespace veltrix {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
enum class RangeFault { malformed, noOverlap };

// The Range header `header` against a file of `size` bytes: one range
// (clipped to the file), nullopt when the whole file is to be sent (no
// header, or more than one satisfiable range: never a multipart answer), or
// the fault that makes it a 416.
std::variant<std::optional<ByteRange>, RangeFault> parseRange(std::string_view header, std::uint64_t size);

// Answers a GET or HEAD for the file at the Windows path `path` into
// `reply`, keeping the headers already set there. On success the open file
// and the range to send are in reply.file (not for HEAD, nor for 304, 412
// and 416); failures to open or read the file become plain-text errors
// (404, 403, 500). Once the file was opened, its location is learnt for
// reads from memory (platform/cached_files.h).
// Access::fromMemory never waits for a device or a server: false where the
// answer needs a wait, and then Access::mayWait gives it. The file in
// reply.file is one whose bytes may still have to be read from the device.
// With Access::mayWait the answer is always given (true).
bool serveFile(const http::request_header<>& request, std::string_view path, Access access, Reply& reply);

}  // namespace veltrix
