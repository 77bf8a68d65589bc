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

#include "platform/detail/file_handle.h"
#include "platform/detail/file_info_posix.h"
#include "platform/detail/files_posix.h"
#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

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

std::string defaultTempFolder() {
  const char* fromEnv = std::getenv("TMPDIR");
  return fromEnv && *fromEnv ? fromEnv : "/tmp";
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
