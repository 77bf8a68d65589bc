// A FIFO is opened without O_NONBLOCK: the open waits for the reader, as a
// parent that makes the FIFO and then starts reading expects, and a line is
// never dropped because the reader lagged behind. The one who writes lines
// is therefore a thread that nothing else waits on for long.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/files.h"
#include "platform/detail/files_posix.h"
#include "platform/progress_channel.h"

namespace veltrix {

void ProgressChannel::close() {
  if (handle_ != closed) ::close(static_cast<int>(std::exchange(handle_, closed)));
}

Outcome<ProgressChannel> ProgressChannel::open(std::string_view path) {
  const std::string host = TRY(toHost("open", path));
  const int fd =
      retryInterrupted([&] { return ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  return ProgressChannel(fd, path);
}

Status ProgressChannel::write(std::string_view line) {
  const int fd = static_cast<int>(handle_);
  while (!line.empty()) {
    // The process ignores SIGPIPE (ignoreBrokenPipes): a reader that has
    // gone makes this fail with EPIPE.
    const ssize_t n = retryInterrupted(
        [&] { return ::write(fd, line.data(), std::min<std::size_t>(line.size(), SSIZE_MAX)); });
    if (n < 0) return std::unexpected(systemError("write", path_, errno));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace veltrix
