#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>

#include "platform/file_handle.h"
#include "platform/send_file.h"

namespace veltrix {

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

std::expected<std::size_t, SendFault> sendFileBytes(std::uintptr_t socket, File& file, std::uint64_t offset,
                                                    std::size_t count) {
  auto position = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(FileHandle::of(file)), &position, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(SendFault::wouldBlock);
    if (errno != EINTR) return std::unexpected(SendFault::failed);
  }
}

}  // namespace veltrix
