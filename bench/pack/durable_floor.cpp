// The least that a durable, verified copy of many files costs, for the pack
// to be measured by: each file is copied into a folder of its own, which is
// made for it, the copy flushed, then its folder flushed, LANES files in
// flight at a time (the next file starts whenever one is done); then every
// copy is read back from the device (O_DIRECT, no checksum), LANES at a time.
// Nothing is hashed and nothing is checked.
//
//   durable_floor LANES DESTINATION FILE...
//
// The copies go to DESTINATION/0001/<name>, DESTINATION/0002/<name>, ...;
// DESTINATION must exist. Prints nothing; exits 1 naming the first file it
// cannot copy or read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t bufferSize = std::size_t{4} << 20;
constexpr std::size_t alignment = 4096;

using Buffer = std::unique_ptr<char, decltype(&std::free)>;

Buffer buffer() { return Buffer(static_cast<char*>(std::aligned_alloc(alignment, bufferSize)), &std::free); }

std::mutex reportLock;
std::atomic<bool> failed{false};

bool report(const std::string& what, const std::string& path) {
  const int error = errno;
  const std::lock_guard hold(reportLock);
  if (!failed.exchange(true)) std::fprintf(stderr, "%s %s: %s\n", what.c_str(), path.c_str(), std::strerror(error));
  return false;
}

bool flushPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return report("open", path);
  const bool ok = ::fsync(fd) == 0 || report("fsync", path);
  ::close(fd);
  return ok;
}

bool copy(const std::string& from, const std::string& folder, const std::string& to, char* bytes) {
  if (::mkdir(folder.c_str(), 0755) != 0) return report("mkdir", folder);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return report("open", from);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return report("create", to);
  }
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, bytes, bufferSize);
    if (n < 0) ok = report("read", from);
    if (n <= 0) break;
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, bytes + done, static_cast<std::size_t>(n - done));
      if (w < 0) ok = report("write", to);
      done += w;
    }
    if (!ok) break;
  }
  ok = ok && (::fsync(out) == 0 || report("fsync", to));
  ::close(out);
  ::close(in);
  return ok && flushPath(folder, O_RDONLY | O_DIRECTORY);
}

bool readBack(const std::string& path, char* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // no direct reads here
  if (fd < 0) return report("open", path);
  ssize_t n;
  while ((n = ::read(fd, bytes, bufferSize)) > 0) {
  }
  const bool ok = n == 0 || report("read", path);
  ::close(fd);
  return ok;
}

// Runs step(i) for every file on `lanes` threads, each taking the next
// index when it is free.
template <class Step>
void onLanes(std::size_t lanes, std::size_t count, Step step) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < lanes; ++k)
    threads.emplace_back([&] {
      Buffer bytes = buffer();
      for (std::size_t i; !failed && (i = next++) < count;) step(i, bytes.get());
    });
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: durable_floor LANES DESTINATION FILE...\n");
    return 2;
  }
  const std::size_t lanes = std::strtoul(argv[1], nullptr, 10);
  const std::string destination = argv[2];
  std::vector<std::string> sources(argv + 3, argv + argc), folders, copies;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "/%04zu", i + 1);
    folders.push_back(destination + number);
    const std::size_t slash = sources[i].find_last_of('/');
    copies.push_back(folders.back() + "/" + sources[i].substr(slash == std::string::npos ? 0 : slash + 1));
  }
  onLanes(lanes, sources.size(), [&](std::size_t i, char* bytes) { copy(sources[i], folders[i], copies[i], bytes); });
  if (!failed) flushPath(destination, O_RDONLY | O_DIRECTORY);
  onLanes(lanes, copies.size(), [&](std::size_t i, char* bytes) { readBack(copies[i], bytes); });
  return failed ? 1 : 0;
}
