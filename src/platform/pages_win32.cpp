#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/pages.h"

namespace veltrix {

// The commit charge still free (physical memory and page file together) and
// the address space left to the process.
std::optional<std::uint64_t> memoryAvailable() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return std::min<std::uint64_t>(status.ullAvailPageFile, status.ullAvailVirtual);
}

Pages Pages::take(std::size_t bytes) noexcept {
  if (bytes > SIZE_MAX - granule) return {};
  const std::size_t size = (bytes + granule - 1) / granule * granule;
  // Committed pages are charged against the system's commit limit at once
  // but get memory only when first touched, zero-filled.
  void* at = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!at) return {};
  return Pages(static_cast<char*>(at), size);
}

void Pages::release() noexcept {
  if (data_) ::VirtualFree(data_, 0, MEM_RELEASE);
}

}  // namespace veltrix
