// Locks and marks on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_posix.h"
#include "platform/locks.h"

namespace veltrix {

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


}  // namespace veltrix
