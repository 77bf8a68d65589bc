// A FIFO is opened without O_NONBLOCK: the open waits for the reader, as a
// parent that makes the FIFO and then starts reading expects, and a line is
// never dropped because the reader lagged behind. The one who writes lines
// is therefore a thread that nothing else waits on for long.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

#include "platform/files.h"
#include "platform/detail/files_shared.h"
#include "platform/progress_channel.h"

namespace veltrix {
namespace {

// A write to a pipe whose reader has gone raises SIGPIPE, which would end
// the process in the middle of its work. The signal is held back on the
// writing thread while it writes, and one that the write raised is taken
// off again, so that the write fails with EPIPE and nothing else changes.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0 && error == EPIPE && !alreadyPending) {
    const struct timespec now {};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

void ProgressChannel::close() {
  if (handle_ != closed) ::close(static_cast<int>(std::exchange(handle_, closed)));
}

Outcome<ProgressChannel> ProgressChannel::open(std::string_view path) {
  TRY(refuseNul("open", path));
  const std::string host = hostPath(path);
  int fd;
  do fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  return ProgressChannel(fd, path);
}

Status ProgressChannel::write(std::string_view line) {
  const int fd = static_cast<int>(handle_);
  while (!line.empty()) {
    const ssize_t n = writeWithoutSigpipe(fd, line.data(), std::min<std::size_t>(line.size(), SSIZE_MAX));
    if (n < 0) return std::unexpected(systemError("write", path_, errno));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace veltrix
