// The open file on a POSIX system. Calls that an interrupting signal can cut
// short are repeated. Descriptors are opened close-on-exec so that a started
// process inherits none of them.
//
// Reading from the device takes two steps, because neither alone is enough
// everywhere: O_DIRECT bypasses the cache, but some file systems accept it
// and still serve reads from their cache (ext4 with journalled data), and
// some refuse it (tmpfs before Linux 6.6, several FUSE file systems); the
// file's cached pages are therefore dropped as well, which makes a cached
// read go to the device too wherever pages can be dropped. Where neither
// works (tmpfs keeps files only in memory) the read is an ordinary one.
// Writing to the device uses O_DIRECT alone, and falls back the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <utility>

#include "platform/detail/fault_injection.h"
#include "platform/detail/file_handle.h"
#include "platform/detail/files_posix.h"
#include "platform/detail/files_shared.h"
#include "platform/file.h"

namespace veltrix {
namespace {

// O_DIRECT is set on an open descriptor: a file system that refuses it
// fails an open only after an O_CREAT has made the file, and fcntl refuses
// it alike, leaving the descriptor as it was.
void tryDirectIO(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_DIRECT);
}

// A file system may take O_DIRECT and still refuse a buffer at the read or
// write (a sector larger than deviceBlock, the odd-sized end of a file);
// such a descriptor goes on through the cache, whose pages openFromDevice
// has dropped.
bool leaveDirectIO(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

Outcome<File> openHost(std::string_view op, std::string_view path, int flags, unsigned mode) {
  const std::string host = TRY(toHost(op, path));
  TRY(faultPoint(op, path));
  int fd =
      retryInterrupted([&] { return ::open(host.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
  if (fd < 0) return std::unexpected(systemError(op, path, errno));
  return FileHandle::adopt(fd, std::string(path));
}

}  // namespace

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, closed)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != closed) ::close(descriptor(*this));
    handle_ = std::exchange(other.handle_, closed);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != closed) ::close(descriptor(*this));
}

Outcome<std::size_t> File::read(std::span<char> into) {
  TRY(beforeFileIO("read", path_));
  const std::size_t want = std::min<std::size_t>(into.size(), SSIZE_MAX);
  const int fd = descriptor(*this);
  ssize_t n = retryInterrupted([&] { return ::read(fd, into.data(), want); });
  if (n < 0 && errno == EINVAL && leaveDirectIO(fd))
    n = retryInterrupted([&] { return ::read(fd, into.data(), want); });
  if (n < 0) return std::unexpected(systemError("read", path_, errno));
  return static_cast<std::size_t>(n);
}

Outcome<std::size_t> File::readAt(std::span<char> into, std::uint64_t offset) {
  TRY(beforeFileIO("read", path_));
  const std::size_t want = std::min<std::size_t>(into.size(), SSIZE_MAX);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  ssize_t n = retryInterrupted(
      [&] { return ::pread(descriptor(*this), into.data(), want, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(systemError("read", path_, errno));
  return static_cast<std::size_t>(n);
}

Status File::write(std::string_view bytes) {
  TRY(beforeFileIO("write", path_));
  const int fd = descriptor(*this);
  while (!bytes.empty()) {
    const std::size_t want = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
    ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data(), want); });
    if (n < 0 && errno == EINVAL && leaveDirectIO(fd))
      n = retryInterrupted([&] { return ::write(fd, bytes.data(), want); });
    if (n < 0) return std::unexpected(systemError("write", path_, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::sync() {
  TRY(beforeFileIO("sync", path_));
  if (retryInterrupted([&] { return ::fsync(descriptor(*this)); }) < 0)
    return std::unexpected(systemError("sync", path_, errno));
  return {};
}

Status File::close() {
  if (handle_ == closed) return {};
  // Linux releases the descriptor even when close fails, so it is never
  // closed twice; EINTR is therefore not retried.
  const int fd = descriptor(*this);
  handle_ = closed;
  if (::close(fd) < 0 && errno != EINTR) return std::unexpected(systemError("close", path_, errno));
  return {};
}

namespace {

std::expected<File, OpenError> openReading(std::string_view path, int extraFlags) {
  auto mapped = toHost("open", path);
  if (!mapped) return std::unexpected(OpenError{OpenFault::other, std::move(mapped.error())});
  if (auto fault = faultPoint("open", path); !fault)
    return std::unexpected(OpenError{OpenFault::other, std::move(fault.error())});
  // Opened without blocking, so that a FIFO cannot hold the open until a
  // writer comes; then anything but a file or a folder is refused on the
  // open handle, before any read could block or never end.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags;
  int fd = retryInterrupted([&] { return ::open(mapped->c_str(), flags); });
  // A file system that cannot read directly refuses the flag at the open.
  if (fd < 0 && errno == EINVAL && (flags & O_DIRECT)) {
    flags &= ~O_DIRECT;
    fd = retryInterrupted([&] { return ::open(mapped->c_str(), flags); });
  }
  // Not blocking, an open of a file that another holds under a lease (an
  // NFS server's write delegation, Samba's kernel oplocks) fails at once
  // instead of breaking the lease and waiting as the system intends; a
  // regular file is therefore opened again, blocking.
  if (fd < 0 && errno == EWOULDBLOCK) {
    struct stat st;
    if (::stat(mapped->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      fd = retryInterrupted([&] { return ::open(mapped->c_str(), flags & ~O_NONBLOCK); });
    else
      errno = EWOULDBLOCK;
  }
  if (fd >= 0) {
    File file = FileHandle::adopt(fd, std::string(path));
    struct stat st;
    if (::fstat(fd, &st) < 0)
      return std::unexpected(OpenError{OpenFault::other, systemError("stat", path, errno)});
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return std::unexpected(OpenError{OpenFault::other, notRegular(path)});
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
  }
  const int error = errno;
  OpenFault fault = OpenFault::other;
  if (error == ENOENT || error == ENOTDIR) fault = OpenFault::missing;
  if (error == EACCES || error == EPERM) fault = OpenFault::denied;
  return std::unexpected(OpenError{fault, systemError("open", path, error)});
}

}  // namespace

std::expected<File, OpenError> openForReadingWithFault(std::string_view path) { return openReading(path, 0); }

Outcome<File> openForReading(std::string_view path) {
  auto file = openForReadingWithFault(path);
  if (!file) return std::unexpected(std::move(file.error().error));
  return std::move(*file);
}

Outcome<File> openFromDevice(std::string_view path) {
  // Asked for at the open, not later through fcntl: network and FUSE file
  // systems choose their uncached path only when a file is opened.
  auto file = openReading(path, O_DIRECT);
  if (!file) return std::unexpected(std::move(file.error().error));
  // Only advice: pages that someone holds mapped or dirty stay cached.
  ::posix_fadvise(descriptor(*file), 0, 0, POSIX_FADV_DONTNEED);
  return std::move(*file);
}

Outcome<File> createExclusive(std::string_view path, unsigned mode) {
  return openHost("create", path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

Outcome<File> createForDevice(std::string_view path, unsigned mode) {
  File file = TRY(createExclusive(path, mode));
  tryDirectIO(descriptor(file));
  return file;
}

Outcome<File> createHidden(std::string_view path) {
  return openHost("create", path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

Outcome<File> openForUpdate(std::string_view path) {
  // Not blocking, for the reason openReading gives.
  File file = TRY(openHost("open", path, O_RDWR | O_NONBLOCK, 0));
  const int fd = descriptor(file);
  struct stat st;
  if (::fstat(fd, &st) < 0) return std::unexpected(systemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(path));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace veltrix
