// Memory straight from the system, for stores that grow to hundreds of
// megabytes and live until their work is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrix {

// The program's one message for memory that ran out, or that a piece of
// work would need more of than there is.
constexpr std::string_view outOfMemory = "Not enough memory";

// About how many bytes this process may still take before the system
// refuses or starts ending processes: the least of its address-space and
// data limits and the memory the system has available (physical and swap).
// Nothing where the system cannot tell.
std::optional<std::uint64_t> memoryAvailable();

// A run of pages taken from the system and given back when the Pages is
// destroyed. A page costs memory only once it is written, and reads as zero
// until then, so a store may take far more than it will fill.
//
// Linux: an anonymous mapping aligned to 2 MiB and marked for transparent
// huge pages, so that a store growing through it takes one page fault per
// 2 MiB rather than one per 4 KiB (a 200 MB timeline: about a hundred
// instead of fifty thousand, each of which costs the kernel far more than
// the bytes it hands over). Windows: committed virtual memory in the usual
// pages. Large pages there need the lock-pages privilege, which an
// administrator must grant the account and which a program should not ask
// its users for; they are also never paged out, which no store of ours
// needs.
class Pages {
 public:
  // The unit in which sizes are rounded up: the size of a huge page.
  static constexpr std::size_t granule = std::size_t{2} << 20;

  // At least `bytes` bytes (rounded up to whole granules); an empty Pages
  // when the system refuses.
  static Pages take(std::size_t bytes) noexcept;

  Pages() = default;
  ~Pages();
  Pages(Pages&& other) noexcept;
  Pages& operator=(Pages&& other) noexcept;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  Pages(char* data, std::size_t size) : data_(data), size_(size) {}
  void release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace veltrix
