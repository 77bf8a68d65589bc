/*
 * Passes a run of pages between owners, emptying the source so that only one releases it.
 */
#include "platform/pages.h"

#include <utility>

namespace veltrix {

Pages::~Pages() { release(); }

Pages::Pages(Pages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Pages& Pages::operator=(Pages&& other) noexcept {
  // Moving onto itself would otherwise release the run being kept.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace veltrix
