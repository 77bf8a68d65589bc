// One open beneath the folder's descriptor: openat2 with RESOLVE_BENEATH
// fails rather than leave the folder, through ".." or a link, so an open
// that succeeds proves the path inside without resolving it element by
// element. O_PATH opens nothing for reading or writing: a pipe or a device
// cannot hold it up.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/beneath.h"
#include "platform/detail/fault_injection.h"
#include "platform/files.h"
#include "platform/detail/files_shared.h"

namespace veltrix {
namespace {

std::atomic<bool> noOpenat2{false};  // the system lacks it, or refuses it to us

}  // namespace

Beneath::~Beneath() {
  if (handle_ && *handle_ >= 0) ::close(static_cast<int>(*handle_));
}

Outcome<bool> Beneath::openedBeneath(const std::string& joined, std::string_view relative) const {
  TRY(refuseNul("resolve", joined));
  TRY(faultPoint("resolve", joined));
  if (noOpenat2.load()) return false;
  int folder;
  {
    const std::lock_guard lock(mutex_);
    if (!handle_) handle_ = ::open(hostPath(folder_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder = static_cast<int>(*handle_);
  }
  if (folder < 0) return false;
  std::string path(relative);
  for (char& c : path)
    if (c == '\\') c = '/';
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  long fd;
  do fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) noOpenat2 = true;
    return false;
  }
  ::close(static_cast<int>(fd));
  return true;
}

}  // namespace veltrix
