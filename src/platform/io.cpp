/*
 * Copies from the front of a shrinking view, so an exhausted one yields 0.
 */
#include "platform/io.h"

#include <algorithm>

namespace veltrix {

Outcome<std::size_t> StringSource::read(std::span<char> into) {
  std::size_t n = std::min(into.size(), text_.size());
  std::copy_n(text_.data(), n, into.data());
  text_.remove_prefix(n);
  return n;
}

}  // namespace veltrix
