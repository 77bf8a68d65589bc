// File bytes to a socket through a buffer: the file is read at the offset
// and as much as the non-blocking socket takes is sent; what it did not take
// is read again on the next call. TransmitFile would spare the copy but
// blocks or needs overlapped sockets, which the server's readiness loop does
// not use.
#include <winsock2.h>

#include <algorithm>
#include <memory>

#include "platform/send_file.h"

namespace veltrix {
namespace {

constexpr std::size_t chunk = std::size_t{256} << 10;

}  // namespace

std::expected<std::size_t, SendFault> sendSome(std::uintptr_t socket, std::string_view bytes, bool) {
  const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
  if (sent == SOCKET_ERROR)
    return std::unexpected(WSAGetLastError() == WSAEWOULDBLOCK ? SendFault::wouldBlock : SendFault::failed);
  return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, SendFault> sendFileBytes(std::uintptr_t socket, File& file, std::uint64_t offset,
                                                    std::size_t count) {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(chunk);
  auto got = file.readAt(std::span<char>(buffer.get(), std::min(count, chunk)), offset);
  if (!got) return std::unexpected(SendFault::failed);
  if (*got == 0) return 0;
  return sendSome(socket, std::string_view(buffer.get(), *got));
}

}  // namespace veltrix
