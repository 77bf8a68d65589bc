// Process services: the standard streams, the broken-pipe signal, and
// sending file bytes straight to a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/io.h"

namespace veltrix {

// Standard input as a byte stream, read only as far as the caller asks.
class StandardInput final : public ByteSource {
 public:
  Outcome<std::size_t> read(std::span<char> into) override;
};

// Write all of `text` to standard output or standard error; errors are ignored.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// Reads standard input to its end (or to a read error), discarding it.
void drainStandardInput();

// A peer that went away must end only its own connection, not the process:
// sending to it then fails with an error instead of raising a signal.
void ignoreBrokenPipes();

// Sends up to `count` bytes of the file `fileDescriptor` from `offset` to the
// non-blocking socket; the number sent (0 at the end of the file), or the
// system's error number (EAGAIN when the socket cannot take more now).
std::expected<std::size_t, int> sendFileBytes(int socket, int fileDescriptor, std::uint64_t offset,
                                              std::size_t count);

}  // namespace veltrix
