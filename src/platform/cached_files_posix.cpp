// Opens go through openat2 with RESOLVE_CACHED, which fails instead of
// looking a name up on the device or revalidating it with a server; reads
// through preadv2 with RWF_NOWAIT, which fails instead of reading pages in;
// the page-cache check is the cachestat system call. What a failure of any
// of them means is only "not from memory": the caller asks again the
// ordinary way.
//
// RESOLVE_CACHED alone is not enough: on a FUSE file system an open whose
// names are cached still asks the file system's server, which may hang. So
// only paths on file systems known to keep all of it in the kernel are
// opened here, as learnWhereFileLies found them, and the device of what was
// opened must still be the one it found.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/cached_files.h"
#include "platform/detail/file_handle.h"
#include "platform/detail/file_info_posix.h"
#include "platform/detail/files_posix.h"

namespace veltrix {
namespace {

// File systems whose opens, attribute reads and cached reads never leave
// the kernel: disks' and memory's. FUSE (fuseblk included) and every network
// file system are left out.
bool answersFromMemory(std::uint64_t type) {
  constexpr std::array<std::uint64_t, 13> local{
      EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,           BTRFS_SUPER_MAGIC, TMPFS_MAGIC,       RAMFS_MAGIC,
      F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC,         EXFAT_SUPER_MAGIC, ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC,
      SQUASHFS_MAGIC,   0x7366746eULL /* ntfs3 */, 0xca451a4eULL /* bcachefs */};
  return std::find(local.begin(), local.end(), type) != local.end();
}

// Where learnWhereFileLies found a path: the device, and whether its file
// system keeps a change time of its own.
struct Place {
  dev_t device;
  bool keepsChangeTimes;
};

// What learnWhereFileLies found for each path: its place when the path lay
// on such a file system, nothing when it did not. Bounded: a board that
// names ever new takes forgets them all now and then and learns again.
class Places {
 public:
  bool known(const std::string& path) {
    std::lock_guard lock(mutex_);
    return places_.contains(path);
  }
  void remember(const std::string& path, std::optional<Place> place) {
    std::lock_guard lock(mutex_);
    if (places_.size() >= limit) places_.clear();
    places_.insert_or_assign(path, place);
  }
  std::optional<Place> place(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = places_.find(path);
    return found == places_.end() ? std::nullopt : found->second;
  }
  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    places_.erase(path);
  }

 private:
  static constexpr std::size_t limit = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<Place>> places_;
};

Places& places() {
  static Places instance;
  return instance;
}

// cachestat(2): the same number on every architecture that has it.
constexpr long cachestatCall = 451;
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};

// FAT and exFAT keep no change time: the system shows the modification
// time, which a writer may set as it likes.
bool keepsChangeTimes(std::uint64_t type) { return type != MSDOS_SUPER_MAGIC && type != EXFAT_SUPER_MAGIC; }

// A change within this long of the stamp may not show in the times yet:
// FAT's clock moves in steps of two seconds, the others' in ticks.
constexpr std::int64_t settleNs = 3'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct OpenedFromMemory {
  File file;
  struct stat st;
  Place place;
};

std::optional<OpenedFromMemory> openFromMemory(const std::string& path) {
  const std::optional<Place> place = places().place(path);
  if (!place) return std::nullopt;
  auto host = toHost("open", path);
  if (!host) return std::nullopt;
  // Not blocking, so that a file under another's lease refuses instead of
  // waiting for the lease to be broken.
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, host->c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  OpenedFromMemory opened{FileHandle::adopt(static_cast<int>(fd), path), {}, *place};
  if (::fstat(static_cast<int>(fd), &opened.st) != 0 || !S_ISREG(opened.st.st_mode)) return std::nullopt;
  // Another file system mounted over the path since: learn it afresh.
  if (opened.st.st_dev != place->device) {
    places().forget(path);
    return std::nullopt;
  }
  return opened;
}

ContentStamp stampOf(const OpenedFromMemory& opened) {
  const struct stat& st = opened.st;
  ContentStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                     false};
  timespec now{};
  if (opened.place.keepsChangeTimes && ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
    const std::int64_t latest = std::max(stamp.modifiedNs, stamp.changedNs);
    stamp.settled = latest < nanoseconds(now) - settleNs;
  }
  return stamp;
}

}  // namespace

void learnWhereFileLies(std::string_view path) {
  const std::string key(path);
  if (places().known(key)) return;
  std::optional<Place> place;
  if (auto host = toHost("stat", path)) {
    struct stat st;
    struct statfs system;
    if (::stat(host->c_str(), &st) == 0 && ::statfs(host->c_str(), &system) == 0) {
      const auto type = static_cast<std::uint64_t>(system.f_type);
      if (answersFromMemory(type)) place = Place{st.st_dev, keepsChangeTimes(type)};
    }
  }
  places().remember(key, place);
}

std::optional<CachedFile> openCached(std::string_view path) {
  std::optional<OpenedFromMemory> opened = openFromMemory(std::string(path));
  if (!opened) return std::nullopt;
  const FileInfo info = fileInfo(opened->st);
  return CachedFile{std::move(opened->file), info};
}

std::optional<CachedContent> readFileCached(std::string_view path, const ContentStamp& known) {
  std::optional<OpenedFromMemory> opened = openFromMemory(std::string(path));
  if (!opened) return std::nullopt;
  CachedContent read{stampOf(*opened), std::nullopt};
  if (read.stamp.settled && read.stamp == known) return read;
  const int fd = static_cast<int>(FileHandle::of(opened->file));
  // Sized for what the open found, and one byte more: a read that fills
  // less than it was given has met the end, which spares asking again.
  std::string content(static_cast<std::size_t>(std::max<off_t>(opened->st.st_size, 0)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    iovec part{content.data() + filled, content.size() - filled};
    const ssize_t n = ::preadv2(fd, &part, 1, static_cast<off_t>(filled), RWF_NOWAIT);
    if (n < 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
    if (n == 0 || filled < content.size()) break;
  }
  content.resize(filled);
  // Bytes beyond the size that the stamp holds were written since.
  if (static_cast<std::int64_t>(filled) != read.stamp.size) read.stamp.settled = false;
  read.content = std::move(content);
  return read;
}

bool bytesCached(const File& file, std::uint64_t offset, std::uint64_t count) {
  if (count == 0) return true;
  if (count - 1 > UINT64_MAX - offset) return false;
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  CachestatRange range{offset, count};
  Cachestat seen{};
  if (::syscall(cachestatCall, static_cast<int>(FileHandle::of(file)), &range, &seen, 0) != 0) return false;
  const std::uint64_t pages = (offset + count - 1) / page - offset / page + 1;
  return seen.cached >= pages;
}

}  // namespace veltrix
