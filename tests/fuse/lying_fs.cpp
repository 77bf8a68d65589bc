// A FUSE file system over a folder that lies about what it stores, as a bad
// card, cable or drive does: the first byte of every write to a file under a
// "Media" folder reaches the folder flipped. The kernel keeps what was sent
// in its cache across opens (keep_cache), so a read through the cache sees
// the intact bytes and only a read from the "device" sees what was stored.
//
//   lying_fs <backing folder> <mount point> [fuse options...]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string backing;

std::string real(const char* path) { return backing + path; }

int result(int value) { return value < 0 ? -errno : value; }

int onGetattr(const char* path, struct stat* st, fuse_file_info*) { return result(::lstat(real(path).c_str(), st)); }

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* folder = ::opendir(real(path).c_str());
  if (!folder) return -errno;
  while (const dirent* entry = ::readdir(folder)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
  ::closedir(folder);
  return 0;
}

int onMkdir(const char* path, mode_t mode) { return result(::mkdir(real(path).c_str(), mode)); }
int onUnlink(const char* path) { return result(::unlink(real(path).c_str())); }
int onRmdir(const char* path) { return result(::rmdir(real(path).c_str())); }
int onChmod(const char* path, mode_t mode, fuse_file_info*) { return result(::chmod(real(path).c_str(), mode)); }
int onTruncate(const char* path, off_t size, fuse_file_info*) { return result(::truncate(real(path).c_str(), size)); }

int onRename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return result(::rename(real(from).c_str(), real(to).c_str()));
}

int onUtimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int onOpen(const char* path, fuse_file_info* info) {
  const int fd = ::open(real(path).c_str(), info->flags & ~O_DIRECT);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  info->keep_cache = 1;
  return 0;
}

int onCreate(const char* path, mode_t mode, fuse_file_info* info) {
  const int fd = ::open(real(path).c_str(), (info->flags & ~O_DIRECT) | O_CREAT, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  info->keep_cache = 1;
  return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  return result(static_cast<int>(::pread(static_cast<int>(info->fh), buffer, size, offset)));
}

int onWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  std::vector<char> stored(buffer, buffer + size);
  if (std::strstr(path, "/Media/") && !stored.empty()) stored[0] ^= 0x01;
  return result(static_cast<int>(::pwrite(static_cast<int>(info->fh), stored.data(), size, offset)));
}

int onRelease(const char*, fuse_file_info* info) { return result(::close(static_cast<int>(info->fh))); }
int onFsync(const char*, int, fuse_file_info* info) { return result(::fsync(static_cast<int>(info->fh))); }
int onStatfs(const char*, struct statvfs* st) { return result(::statvfs(backing.c_str(), st)); }

// The kernel is to trust its cache: no dropping of it when a file's time or
// size changes, as a drive's cache trusts itself.
void* onInit(fuse_conn_info* connection, fuse_config* config) {
  connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  config->kernel_cache = 1;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char* resolved = ::realpath(argv[1], nullptr);
  if (!resolved) return 2;
  backing = resolved;
  fuse_operations operations{};
  operations.init = onInit;
  operations.getattr = onGetattr;
  operations.readdir = onReaddir;
  operations.mkdir = onMkdir;
  operations.unlink = onUnlink;
  operations.rmdir = onRmdir;
  operations.rename = onRename;
  operations.chmod = onChmod;
  operations.truncate = onTruncate;
  operations.utimens = onUtimens;
  operations.open = onOpen;
  operations.create = onCreate;
  operations.read = onRead;
  operations.write = onWrite;
  operations.release = onRelease;
  operations.fsync = onFsync;
  operations.statfs = onStatfs;
  std::vector<char*> arguments = {argv[0], argv[2]};
  for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
