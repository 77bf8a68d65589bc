/*
 * Reads shrink a view from its front until it is empty, and small writes gather in a string that
 * is sent on before it can reach the size limit.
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

Status CollectingSink::write(std::string_view bytes) {
  if (collected_.size() + bytes.size() < size_) {
    if (collected_.capacity() < size_) collected_.reserve(size_);
    collected_.append(bytes);
    return {};
  }
  // Held bytes go first, which keeps the order: with size 100 and 60 held, writing 50 sends the
  // 60, then holds the 50.
  TRY(flush());
  if (bytes.size() >= size_) return out_.write(bytes);
  collected_.append(bytes);
  return {};
}

Status CollectingSink::flush() {
  if (collected_.empty()) return {};
  const Status written = out_.write(collected_);
  // Cleared even after a failed write, so a later flush never sends these bytes twice.
  collected_.clear();
  return written;
}

}  // namespace veltrix
