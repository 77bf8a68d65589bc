// Huge pages come only to a 2 MiB-aligned stretch of a mapping, so the
// mapping is taken one granule larger and trimmed to that alignment. With
// the system's huge pages set to "madvise" (the usual default) the mark is
// what asks for them; with "never" the pages are ordinary ones and only the
// fault count is lost.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/pages.h"

namespace veltrix {

namespace {

// MemAvailable (what can be taken without swapping out others, an estimate
// of the kernel's) plus the free swap, from /proc/meminfo.
std::optional<std::uint64_t> systemAvailable() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0, available = 0;
  int found = 0;
  while (found < 2 && info >> key >> kilobytes) {
    if (key == "MemAvailable:" || key == "SwapFree:") {
      available += kilobytes * 1024;
      ++found;
    }
    info.ignore(64, '\n');
  }
  if (found == 2) return available;
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

}  // namespace

std::optional<std::uint64_t> memoryAvailable() {
  std::optional<std::uint64_t> least = systemAvailable();
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    least = std::min<std::uint64_t>(least.value_or(UINT64_MAX), limit.rlim_cur);
  }
  return least;
}

Pages Pages::take(std::size_t bytes) noexcept {
  if (bytes > SIZE_MAX - 2 * granule) return {};
  const std::size_t size = (bytes + granule - 1) / granule * granule;
  const std::size_t mapped = size + granule;
  void* at =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return {};
  char* start = static_cast<char*>(at);
  char* aligned = start + (-reinterpret_cast<std::uintptr_t>(start) & (granule - 1));
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  if (char* end = aligned + size; end != start + mapped)
    ::munmap(end, static_cast<std::size_t>(start + mapped - end));
  // Only a hint: a system without transparent huge pages refuses it, and
  // ordinary pages serve just as well.
  ::madvise(aligned, size, MADV_HUGEPAGE);
  return Pages(aligned, size);
}

void Pages::release() noexcept {
  if (data_) ::munmap(data_, size_);
}

}  // namespace veltrix
