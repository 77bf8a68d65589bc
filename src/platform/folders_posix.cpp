// Folders and temporary names on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/detail/fault_injection.h"
#include "platform/detail/file_handle.h"
#include "platform/detail/files_posix.h"
#include "platform/detail/files_shared.h"
#include "platform/folders.h"
#include "platform/host_path.h"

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

void syncFile(std::string_view path) {
  // Past the point where anything could still fail the work: no seam here.
  const auto host = toHost("open", path);
  if (!host) return;
  const int fd = retryInterrupted([&] { return ::open(host->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return;
  std::ignore = retryInterrupted([&] { return ::fsync(fd); });
  ::close(fd);
}


}  // namespace veltrix
