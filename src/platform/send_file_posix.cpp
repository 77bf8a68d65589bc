#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/detail/fault_injection.h"
#include "platform/detail/file_handle.h"
#include "platform/send_file.h"

namespace veltrix {

namespace {

// Where sendfile is refused for the file (EINVAL, ENOSYS: file systems
// without the page-cache path it needs), the bytes go through a buffer: a
// read at the offset and a send of what was read. Bytes read but not taken
// by the socket are read again next time.
std::expected<std::size_t, SendFault> readAndSend(int socket, int file, std::uint64_t offset,
                                                  std::size_t count) {
  std::array<char, 64 * 1024> buffer;
  ssize_t got;
  do {
    got = ::pread(file, buffer.data(), std::min(count, buffer.size()), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(SendFault::failed);
  if (got == 0) return 0;
  return sendSome(static_cast<std::uintptr_t>(socket),
                  std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

}  // namespace

std::expected<std::size_t, SendFault> sendSome(std::uintptr_t socket, std::string_view bytes, bool moreFollows) {
  const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
  for (;;) {
    const ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), flags);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(SendFault::wouldBlock);
    if (errno != EINTR) return std::unexpected(SendFault::failed);
  }
}

std::expected<std::size_t, SendFault> sendFileBytes(std::uintptr_t socket, File& file, std::uint64_t offset,
                                                    std::size_t count) {
  const int out = static_cast<int>(socket), in = static_cast<int>(FileHandle::of(file));
  if (sendFileRefused()) return readAndSend(out, in, offset, count);
  auto position = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = ::sendfile(out, in, &position, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(SendFault::wouldBlock);
    if (errno == EINVAL || errno == ENOSYS) return readAndSend(out, in, offset, count);
    if (errno != EINTR) return std::unexpected(SendFault::failed);
  }
}

}  // namespace veltrix
