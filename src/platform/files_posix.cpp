// Host files on a POSIX system. Every path arrives as a Windows path and is
// turned into a host path by hostPath() right at the system call; messages
// name the Windows path as the caller gave it.
//
// Calls that an interrupting signal can cut short are repeated. Descriptors
// are opened close-on-exec so that a started process inherits none of them.
//
// Reading from the device takes two steps, because neither alone is enough
// everywhere: O_DIRECT bypasses the cache, but some file systems accept it
// and still serve reads from their cache (ext4 with journalled data), and
// some refuse it (tmpfs before Linux 6.6, several FUSE file systems); the
// file's cached pages are therefore dropped as well, which makes a cached
// read go to the device too wherever pages can be dropped. Where neither
// works (tmpfs keeps files only in memory) the read is an ordinary one.
// Writing to the device uses O_DIRECT alone, and falls back the same way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_info_posix.h"
#include "platform/fault_injection.h"
#include "platform/files_shared.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

int descriptor(const File& file) { return static_cast<int>(FileHandle::of(file)); }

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

template <class Call>
auto retryInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// The host path for a system call, refusing what the system would misread.
Outcome<std::string> toHost(std::string_view op, std::string_view path) {
  TRY(refuseNul(op, path));
  return hostPath(path);
}

Outcome<File> openHost(std::string_view op, std::string_view path, int flags, unsigned mode) {
  const std::string host = TRY(toHost(op, path));
  TRY(faultPoint(op, path));
  int fd =
      retryInterrupted([&] { return ::open(host.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
  if (fd < 0) return std::unexpected(systemError(op, path, errno));
  return FileHandle::adopt(fd, std::string(path));
}

// A modification time far outside the clock's range is clamped, not wrapped.
std::chrono::system_clock::time_point timePoint(const struct timespec& t) {
  using Clock = std::chrono::system_clock;
  constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (t.tv_sec >= limit) return Clock::time_point::max();
  if (t.tv_sec <= -limit) return Clock::time_point::min();
  auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

bool isHostFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's reason for a name that stayed taken through every attempt.
Error nameTaken(std::string_view op, std::string_view pattern) { return systemError(op, pattern, EEXIST); }

// A create call's outcome in createTempName's terms: made, taken, or failed.
std::expected<bool, Error> created(int result, std::string_view op, std::string_view pattern) {
  if (result >= 0) return true;
  if (errno == EEXIST) return false;
  return std::unexpected(systemError(op, pattern, errno));
}

// A rename that never replaces anything, for where the system refuses
// RENAME_NOREPLACE (NFS, FUSE file systems whose server lacks it, such as
// exfat-fuse and ntfs-3g, older kernels). A plain rename replaces an empty
// folder and any file, so the target is first made exclusively, as an empty
// folder or an empty file of our own: anything that appears there meanwhile
// makes the rename fail (a folder that is not empty) or was never ours to
// keep (our own empty file), and nothing that was there before is touched.
// A file is rather linked to its new name, which fails on any existing
// name, where the file system has links. The made target goes again when
// the rename fails. Returns 0, or -1 with errno set.
int renameWithoutTheFlag(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) < 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      // The file is safely under its new name; a second name left behind is
      // the lesser harm.
      ::unlink(from.c_str());
      return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK) return -1;
  }
  const int made = S_ISDIR(st.st_mode) ? ::mkdir(to.c_str(), 0700) : retryInterrupted([&] {
    return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
  if (made < 0) return -1;
  if (!S_ISDIR(st.st_mode)) ::close(made);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int error = errno;
  S_ISDIR(st.st_mode) ? ::rmdir(to.c_str()) : ::unlink(to.c_str());
  errno = error;
  return -1;
}

}  // namespace

FileInfo fileInfo(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = timePoint(st.st_mtim);
  return info;
}

std::string defaultTempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  return fromEnv && *fromEnv ? fromEnv : "/tmp";
}

std::string hostPath(std::string_view winPath) {
  const std::string root = drivesFolder();
  if (!root.empty()) {
    if (auto mapped = underDrives(winPath, root, '/')) return *mapped;
    return slashes(winPath);
  }
  if (winPath.size() >= 2 && winPath[1] == ':') {
    std::string rest = slashes(winPath.substr(2));
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    return rest;
  }
  if (winPath.size() >= 2 && isSep(winPath[0]) && isSep(winPath[1])) return "//" + slashes(winPath.substr(2));
  return slashes(winPath);
}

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

Outcome<FileInfo> stat(std::string_view path) {
  const std::string host = TRY(toHost("stat", path));
  TRY(faultPoint("stat", path));
  struct stat st;
  if (::stat(host.c_str(), &st) < 0) return std::unexpected(systemError("stat", path, errno));
  return fileInfo(st);
}

Outcome<FileInfo> stat(const File& file) {
  // The attributes as the file's server has them now, not a copy cached on
  // this machine: NFS keeps such copies for up to a minute, and a source
  // changed on another machine while it is copied must show.
  struct statx attributes;
  if (::statx(descriptor(file), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_SIZE | STATX_MTIME, &attributes) == 0) {
    FileInfo info;
    info.regular = S_ISREG(attributes.stx_mode);
    info.directory = S_ISDIR(attributes.stx_mode);
    info.size = static_cast<std::int64_t>(attributes.stx_size);
    info.modified = timePoint(timespec{static_cast<time_t>(attributes.stx_mtime.tv_sec),
                                       static_cast<long>(attributes.stx_mtime.tv_nsec)});
    return info;
  }
  struct stat st;
  if (::fstat(descriptor(file), &st) < 0) return std::unexpected(systemError("stat", file.path(), errno));
  return fileInfo(st);
}

Status makeFolders(std::string_view path) {
  const std::string host = TRY(toHost("mkdir", path));
  TRY(faultPoint("mkdir", path));
  // Ends of the successive ancestors ("/a", "/a/b", ...) and of the path itself.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < host.size(); ++i)
    if (host[i] == '/' && host[i - 1] != '/') ends.push_back(i);
  if (!host.empty() && host.back() != '/') ends.push_back(host.size());
  if (ends.empty()) ends.push_back(host.size());

  // Walking back to the deepest existing ancestor keeps a file in the way
  // from being reported as a missing folder.
  std::size_t first = ends.size();
  while (first > 0) {
    struct stat st;
    if (::stat(host.substr(0, ends[first - 1]).c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(systemError("mkdir", path, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(systemError("mkdir", path, errno));
    --first;
  }
  for (std::size_t i = first; i < ends.size(); ++i) {
    const std::string folder = host.substr(0, ends[i]);
    if (::mkdir(folder.c_str(), 0755) == 0) continue;
    const int error = errno;
    // Someone else may have made it in the meantime.
    if (error == EEXIST && isHostFolder(folder)) continue;
    return std::unexpected(systemError("mkdir", path, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

Status makeFolder(std::string_view path) {
  const std::string host = TRY(toHost("mkdir", path));
  TRY(faultPoint("mkdir", path));
  if (::mkdir(host.c_str(), 0755) == 0) return {};
  const int error = errno;
  if (error == EEXIST && isHostFolder(host)) return {};
  return std::unexpected(systemError("mkdir", path, error == EEXIST ? ENOTDIR : error));
}

Outcome<std::string> makeTempFolder(std::string_view folder, std::string_view prefix) {
  static constexpr std::string_view op = "mkdirtemp";
  return createTempName(
      op, folder, prefix,
      [](const std::string& path, std::string_view pattern) {
        return created(::mkdir(hostPath(path).c_str(), 0700), op, pattern);
      },
      nameTaken);
}

Outcome<TempFile> makeTempFile(std::string_view folder, std::string_view prefix) {
  constexpr std::string_view op = "createtemp";
  int fd = -1;
  std::string path = TRY(createTempName(
      op, folder, prefix,
      [&](const std::string& candidate, std::string_view pattern) {
        const std::string host = hostPath(candidate);
        fd = retryInterrupted(
            [&] { return ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        return created(fd, op, pattern);
      },
      nameTaken));
  return TempFile{FileHandle::adopt(fd, path), path};
}

Status renameReplace(std::string_view from, std::string_view to) {
  const std::string both = TRY(renamePaths(from, to));
  if (::rename(hostPath(from).c_str(), hostPath(to).c_str()) < 0)
    return std::unexpected(systemError("rename", both, errno));
  return {};
}

Status renameNoReplace(std::string_view from, std::string_view to) {
  const std::string both = TRY(renamePaths(from, to));
  const std::string source = hostPath(from), target = hostPath(to);
  int result = -1;
  errno = EINVAL;
  if (!renameFlagRefused())
    result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (result < 0 && (errno == EINVAL || errno == ENOSYS)) result = renameWithoutTheFlag(source, target);
  if (result < 0) return std::unexpected(systemError("rename", both, errno));
  return {};
}

Status removeFile(std::string_view path) {
  const std::string host = TRY(toHost("remove", path));
  if (::unlink(host.c_str()) < 0) return std::unexpected(systemError("remove", path, errno));
  return {};
}

Status removeAll(std::string_view path) {
  // remove_all deletes a symbolic link itself and never what it points to.
  std::error_code error;
  const std::string host = TRY(toHost("remove", path));
  std::filesystem::remove_all(host, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(systemError("remove", path, error));
  return {};
}

Outcome<std::string> resolveLinks(std::string_view path) {
  const std::string host = TRY(toHost("resolve", path));
  TRY(faultPoint("resolve", path));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(systemError("resolve", path, errno));
  std::string out = resolved.get();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

Status syncFile(std::string_view path) {
  // Past the point where anything could still fail the work: no seam here.
  const std::string host = TRY(toHost("open", path));
  const int fd = retryInterrupted([&] { return ::open(host.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  const int flushed = retryInterrupted([&] { return ::fsync(fd); });
  const int error = errno;
  ::close(fd);
  if (flushed < 0) return std::unexpected(systemError("sync", path, error));
  return {};
}

Outcome<std::pair<std::string, std::string>> resolveLinksAlike(std::string_view first,
                                                               std::string_view second) {
  std::string a = TRY(resolveLinks(first));
  std::string b = TRY(resolveLinks(second));
  return std::pair{std::move(a), std::move(b)};
}

Outcome<Locking> tryLock(File& file) {
  // An open-file-description lock, not flock or a process-owned fcntl lock:
  // NFS and CIFS send it to the server, so other machines honour it, and it
  // belongs to this open alone, not to every descriptor of the process. A
  // length of 0 covers the whole file, however long it grows.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  TRY(faultPoint("lock", file.path()));
  if (retryInterrupted([&] { return ::fcntl(descriptor(file), F_OFD_SETLK, &whole); }) == 0)
    return Locking::taken;
  if (errno == EAGAIN || errno == EACCES) return Locking::held;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL)
    return Locking::unsupported;
  return std::unexpected(systemError("lock", file.path(), errno));
}

bool sameFile(const File& file, std::string_view path) {
  struct stat held, named;
  if (::fstat(descriptor(file), &held) != 0) return false;
  auto host = toHost("stat", path);
  if (!host || ::stat(host->c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

namespace {

// A mount point as mountinfo writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The type of the file system mounted at the deepest mount point that
// holds `resolved` (an absolute path without links), from mountinfo: FUSE
// file systems all share one statfs type, and only the mount says which
// ("fuse.fusefat", "fuseblk", "fuse.sshfs").
std::string mountedType(const std::string& resolved) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best, type;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t end = rest.find(' ');
      fields.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
    const std::string point = unescapeMountField(fields[4]);
    const bool holds = point == "/" || resolved == point || resolved.starts_with(point + "/");
    if (holds && point.size() >= best.size()) {
      best = point;
      type = std::string(dash[1]);
    }
  }
  return type;
}

}  // namespace

VolumeInfo volumeInfo(std::string_view folder) {
  VolumeInfo info;
  auto host = toHost("statfs", folder);
  if (!host) return info;
  struct statvfs space;
  if (::statvfs(host->c_str(), &space) == 0 && space.f_blocks > 0)
    info.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  struct statfs system;
  if (::statfs(host->c_str(), &system) != 0) return info;
  constexpr long fatMagic = 0x4d44, fuseMagic = 0x65735546;
  if (system.f_type == fatMagic) info.fat = true;
  if (system.f_type == fuseMagic) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host->c_str(), nullptr), &std::free);
    if (resolved) {
      std::string type = mountedType(resolved.get());
      if (type.starts_with("fuse.")) type.erase(0, 5);
      info.fat = type == "vfat" || type == "msdos" || type == "fat" || type == "fusefat";
    }
  }
  return info;
}

Outcome<std::vector<std::string>> folderEntries(std::string_view path) {
  const std::string host = TRY(toHost("list", path));
  struct Close {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  std::unique_ptr<DIR, Close> folder(::opendir(host.c_str()));
  if (!folder) return std::unexpected(systemError("list", path, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder.get());
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(systemError("list", path, errno));
  return names;
}

Status syncFolder(std::string_view path) {
  const std::string host = TRY(toHost("open", path));
  if (interrupted()) return fail("Interrupted");
  const int fd = retryInterrupted([&] { return ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(systemError("open", path, errno));
    return {};
  }
  // A refused flush (EIO, EINVAL from a share or a FUSE file system) is no
  // failure: see files.h. The fault-injection seam stands in for one.
  if (!folderFlushRefused()) std::ignore = retryInterrupted([&] { return ::fsync(fd); });
  ::close(fd);
  return {};
}

}  // namespace veltrix
