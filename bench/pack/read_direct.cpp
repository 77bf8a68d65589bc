// Reads each named file from the device, bypassing the system's cache
// (O_DIRECT with an aligned buffer), and throws the bytes away: the cost of
// a read-back with no checksum, for the baseline that pack is measured by.
// Prints nothing; exits 1 naming the first file it cannot read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t bufferSize = 8 << 20;
constexpr std::size_t alignment = 4096;

bool readAll(const char* path, char* buffer) {
  int fd = ::open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0 && errno == EINVAL) fd = ::open(path, O_RDONLY | O_CLOEXEC);  // no direct reads here
  if (fd < 0) return false;
  ssize_t n;
  while ((n = ::read(fd, buffer, bufferSize)) > 0) {
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::aligned_alloc(alignment, bufferSize)), &std::free);
  if (!buffer) return 1;
  for (int i = 1; i < argc; ++i) {
    if (!readAll(argv[i], buffer.get())) {
      std::fprintf(stderr, "read %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
