// What a file is, on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/detail/fault_injection.h"
#include "platform/detail/file_info_posix.h"
#include "platform/detail/files_posix.h"
#include "platform/file_info.h"

namespace veltrix {
namespace {

// A modification time far outside the clock's range is clamped, not wrapped.
std::chrono::system_clock::time_point timePoint(const struct timespec& t) {
  using Clock = std::chrono::system_clock;
  constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (t.tv_sec >= limit) return Clock::time_point::max();
  if (t.tv_sec <= -limit) return Clock::time_point::min();
  auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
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


}  // namespace veltrix
