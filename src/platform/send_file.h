// Sending file bytes to a socket: straight from the file where the system can
// (sendfile on Linux), through a buffer where it cannot (Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/files.h"

namespace veltrix {

enum class SendFault {
  wouldBlock,  // the socket cannot take more now: wait until it is writable
  failed,      // the connection is broken
};

// Sends up to `count` bytes of `file` from `offset` to the connected,
// non-blocking socket whose native handle is `socket`; the number of bytes
// sent, 0 once `offset` is at or past the end of the file.
std::expected<std::size_t, SendFault> sendFileBytes(std::uintptr_t socket, File& file, std::uint64_t offset,
                                                    std::size_t count);

// Sends what the connected, non-blocking socket takes of `bytes` now; the
// number of bytes taken. `moreFollows` tells the system that more bytes
// follow at once (Linux: MSG_MORE; Windows has no such flag), so that these
// wait to leave with the start of them instead of in a packet of their own.
std::expected<std::size_t, SendFault> sendSome(std::uintptr_t socket, std::string_view bytes,
                                               bool moreFollows = false);

}  // namespace veltrix
