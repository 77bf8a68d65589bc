// A FUSE file system over a folder that behaves as drives do when tests need
// it, one way per mount:
//
//   drive_fs lie <backing folder> <mount point>
//     lies about what it stores, as a bad card, cable or drive does: the first
//     byte of every write to a file under a "Media" folder reaches the folder
//     flipped. The kernel keeps what was sent in its cache across opens, so a
//     read through the cache sees the intact bytes and only a read from the
//     "device" sees what was stored.
//
//   drive_fs plain <backing folder> <mount point>
//     passes everything through, locks included only as the kernel keeps
//     them for this one mount: two mounts of one folder stand in for two
//     machines that share it over a file system that keeps locks to itself.
//
//   drive_fs hang <backing folder> <mount point> <flag file>
//     passes everything through, but a read of a file's bytes waits for as
//     long as the flag file exists, as a share whose server stopped
//     answering does.
//
//   drive_fs hold <backing folder> <mount point>
//     passes everything through, slowly (a millisecond for every read), and
//     lets the kernel keep a file's attributes for a minute, as a network
//     file system keeps them: a change made to the backing folder directly,
//     as another machine would make it, shows only to whoever asks the
//     server.
//
//   drive_fs slow <backing folder> <mount point> <microseconds>
//     passes everything through, but answers each question about a file's
//     attributes only after the given delay, as a file server across a
//     network does; up to 64 questions are answered at a time, as a server
//     answers many clients.
//
//   drive_fs nolock <backing folder> <mount point> <error>
//     passes everything through but refuses every byte-range lock with the
//     given error (ENOLCK, EOPNOTSUPP, ENOSYS or EINVAL), as an NFS share
//     whose server runs no lock manager, or a FUSE file system that offers
//     no locks, refuses them.
//
//   drive_fs refuse <backing folder> <mount point>
//     passes everything through, but refuses every flush of a folder with an
//     input/output error, as shares whose server cannot flush a folder do.
//
//   drive_fs delay <backing folder> <mount point> <microseconds>
//     passes everything through, but answers every request (look-ups,
//     folders made, each piece read or written, flushes) only after the
//     given delay, as a file server across a network does; up to 64 requests
//     are answered at a time.
//
//   drive_fs record <backing folder> <mount point> <log>
//     records, at every flush, what a power cut at that moment could leave
//     under the strictest durability POSIX allows: a file's content as of its
//     last flush, a folder's entries as of the folder's last flush. Each state
//     is appended to the log as lines "<path>\t<size>\t<hash>" (folders:
//     "<path>/"), ending with a line "--".
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

std::string backing;
bool lying = false;
std::string logPath;   // recording when not empty
std::string hangFlag;  // reads wait while this file exists, when not empty
bool holding = false;
bool refusingFolderFlushes = false;
std::chrono::microseconds attributeDelay{0};
int lockRefusal = 0;  // refusing every lock with this error, when not 0

// The durable state, by the backing folder's inode numbers.
struct Named {
  ino_t inode;
  bool folder;
};
struct Durable {
  std::map<ino_t, std::pair<std::uint64_t, std::uint64_t>> content;  // file: size, hash as of its last flush
  std::map<ino_t, std::map<std::string, Named>> entries;             // folder: names as of its last flush
};
std::mutex durableLock;
Durable durable;

std::uint64_t hashBytes(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// A file never flushed is empty; a folder never flushed holds nothing.
void writeState(std::ofstream& log, ino_t folder, const std::string& prefix, int depth) {
  const auto listed = durable.entries.find(folder);
  if (depth > 64 || listed == durable.entries.end()) return;
  for (const auto& [name, named] : listed->second) {
    if (named.folder) {
      log << prefix << name << "/\n";
      writeState(log, named.inode, prefix + name + "/", depth + 1);
      continue;
    }
    const auto known = durable.content.find(named.inode);
    const auto [size, hash] =
        known == durable.content.end() ? std::pair{std::uint64_t{0}, hashBytes("")} : known->second;
    log << prefix << name << "\t" << size << "\t" << hash << "\n";
  }
}

// Takes the flush of `path` into the durable state and logs the state.
void flushed(const char* path) {
  if (logPath.empty()) return;
  const std::string real = backing + path;
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return;
  std::lock_guard hold(durableLock);
  if (S_ISDIR(st.st_mode)) {
    std::map<std::string, Named> names;
    if (DIR* folder = ::opendir(real.c_str())) {
      while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat child;
        const bool isFolder =
            ::lstat((real + "/" + entry->d_name).c_str(), &child) == 0 && S_ISDIR(child.st_mode);
        names[entry->d_name] = Named{entry->d_ino, isFolder};
      }
      ::closedir(folder);
    }
    durable.entries[st.st_ino] = std::move(names);
  } else {
    std::ifstream file(real, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    durable.content[st.st_ino] = {bytes.size(), hashBytes(bytes)};
  }
  struct stat root;
  if (::stat(backing.c_str(), &root) != 0) return;
  std::ofstream log(logPath, std::ios::app);
  writeState(log, root.st_ino, "", 0);
  log << "--\n";
}

std::string real(const char* path) { return backing + path; }

int result(int value) { return value < 0 ? -errno : value; }

int onGetattr(const char* path, struct stat* st, fuse_file_info*) {
  if (attributeDelay.count() > 0) std::this_thread::sleep_for(attributeDelay);
  return result(::lstat(real(path).c_str(), st));
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
  DIR* folder = ::opendir(real(path).c_str());
  if (!folder) return -errno;
  while (const dirent* entry = ::readdir(folder))
    fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
  ::closedir(folder);
  return 0;
}

int onMkdir(const char* path, mode_t mode) { return result(::mkdir(real(path).c_str(), mode)); }
int onUnlink(const char* path) { return result(::unlink(real(path).c_str())); }
int onRmdir(const char* path) { return result(::rmdir(real(path).c_str())); }
int onChmod(const char* path, mode_t mode, fuse_file_info*) {
  return result(::chmod(real(path).c_str(), mode));
}
int onTruncate(const char* path, off_t size, fuse_file_info*) {
  return result(::truncate(real(path).c_str(), size));
}

int onRename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0 && lying) return -EINVAL;
  return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int onLink(const char* from, const char* to) { return result(::link(real(from).c_str(), real(to).c_str())); }

int onUtimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int onOpen(const char* path, fuse_file_info* info) {
  const int fd = ::open(real(path).c_str(), info->flags & ~O_DIRECT);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  info->keep_cache = lying;
  return 0;
}

int onCreate(const char* path, mode_t mode, fuse_file_info* info) {
  const int fd = ::open(real(path).c_str(), (info->flags & ~O_DIRECT) | O_CREAT, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  info->keep_cache = lying;
  return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  while (!hangFlag.empty() && ::access(hangFlag.c_str(), F_OK) == 0) ::usleep(10000);
  if (holding) ::usleep(1000);
  return result(static_cast<int>(::pread(static_cast<int>(info->fh), buffer, size, offset)));
}

int onWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  std::vector<char> stored(buffer, buffer + size);
  if (lying && std::strstr(path, "/Media/") && !stored.empty()) stored[0] ^= 0x01;
  return result(static_cast<int>(::pwrite(static_cast<int>(info->fh), stored.data(), size, offset)));
}

int onRelease(const char*, fuse_file_info* info) { return result(::close(static_cast<int>(info->fh))); }
int onFsync(const char* path, int, fuse_file_info* info) {
  const int done = result(::fsync(static_cast<int>(info->fh)));
  if (done == 0) flushed(path);
  return done;
}

int onFsyncdir(const char* path, int, fuse_file_info*) {
  if (refusingFolderFlushes) return -EIO;
  flushed(path);
  return 0;
}
int onLock(const char*, fuse_file_info*, int, struct flock*) { return -lockRefusal; }
int onFlock(const char*, fuse_file_info*, int) { return -lockRefusal; }

int onStatfs(const char*, struct statvfs* st) { return result(::statvfs(backing.c_str(), st)); }

// The kernel is to trust its cache: no dropping of it when a file's time or
// size changes, as a drive's cache trusts itself.
void* onInit(fuse_conn_info* connection, fuse_config* config) {
  if (lying) {
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    config->kernel_cache = 1;
  }
  if (holding) {
    config->attr_timeout = 60;
    config->entry_timeout = 60;
  }
  config->use_ino = 1;
  return nullptr;
}

// An operation that answers only after requestDelay: the "delay" mode. The
// library answers a request that makes a name (mkdir, create, link) by
// asking getattr of the new name on the same thread; that question is part
// of the one request, as a server's reply carries the new name's attributes,
// and waits no second time.
std::chrono::microseconds requestDelay{0};
thread_local bool attributesFollow = false;
template <auto a, auto b>
constexpr bool same() {
  if constexpr (std::is_same_v<decltype(a), decltype(b)>)
    return a == b;
  else
    return false;
}
template <auto operation>
struct Delayed;
template <class Result, class... Arguments, Result (*operation)(Arguments...)>
struct Delayed<operation> {
  static Result call(Arguments... arguments) {
    const bool partOfTheLast = same<operation, onGetattr>() && attributesFollow;
    attributesFollow = same<operation, onMkdir>() || same<operation, onCreate>() || same<operation, onLink>();
    if (!partOfTheLast) std::this_thread::sleep_for(requestDelay);
    return operation(arguments...);
  }
};

void delayEveryOperation(fuse_operations& o) {
  o.getattr = Delayed<onGetattr>::call;
  o.readdir = Delayed<onReaddir>::call;
  o.mkdir = Delayed<onMkdir>::call;
  o.unlink = Delayed<onUnlink>::call;
  o.rmdir = Delayed<onRmdir>::call;
  o.rename = Delayed<onRename>::call;
  o.chmod = Delayed<onChmod>::call;
  o.truncate = Delayed<onTruncate>::call;
  o.utimens = Delayed<onUtimens>::call;
  o.open = Delayed<onOpen>::call;
  o.create = Delayed<onCreate>::call;
  o.read = Delayed<onRead>::call;
  o.write = Delayed<onWrite>::call;
  o.release = Delayed<onRelease>::call;
  o.fsync = Delayed<onFsync>::call;
  o.fsyncdir = Delayed<onFsyncdir>::call;
  o.link = Delayed<onLink>::call;
  o.statfs = Delayed<onStatfs>::call;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  lying = mode == "lie";
  holding = mode == "hold";
  refusingFolderFlushes = mode == "refuse";
  if (mode == "record" || mode == "hang") {
    if (argc < 5) return 2;
    (mode == "record" ? logPath : hangFlag) = argv[4];
  } else if (mode == "slow") {
    if (argc < 5) return 2;
    attributeDelay = std::chrono::microseconds(std::strtol(argv[4], nullptr, 10));
  } else if (mode == "delay") {
    if (argc < 5) return 2;
    requestDelay = std::chrono::microseconds(std::strtol(argv[4], nullptr, 10));
  } else if (mode == "nolock") {
    if (argc < 5) return 2;
    const std::map<std::string, int> refusals = {
        {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};
    auto refusal = refusals.find(argv[4]);
    if (refusal == refusals.end()) return 2;
    lockRefusal = refusal->second;
  } else if (!lying && !holding && !refusingFolderFlushes && mode != "plain") {
    return 2;
  }
  char* resolved = ::realpath(argv[2], nullptr);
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
  operations.fsyncdir = onFsyncdir;
  operations.link = onLink;
  operations.statfs = onStatfs;
  if (lockRefusal != 0) {
    operations.lock = onLock;
    operations.flock = onFlock;
  }
  if (mode == "delay") delayEveryOperation(operations);
  char threads[] = "max_threads=64";
  char option[] = "-o";
  std::vector<char*> arguments = {argv[0], argv[3], option, threads};
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
