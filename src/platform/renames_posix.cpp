// Renames and removals on a POSIX system.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/detail/files_posix.h"
#include "platform/detail/files_shared.h"
#include "platform/host_path.h"
#include "platform/renames.h"

namespace veltrix {
namespace {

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

}  // namespace veltrix
