#include <windows.h>

#include <cstdint>

#include "platform/pages.h"

namespace veltrix {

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
