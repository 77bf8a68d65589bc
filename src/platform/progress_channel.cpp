/*
 * Moving a channel hands over its handle and leaves `closed` behind, so only one object closes it.
 */
#include "platform/progress_channel.h"

#include <utility>

namespace veltrix {

ProgressChannel::ProgressChannel(std::intptr_t handle, std::string_view path)
    : handle_(handle), path_(path) {}

ProgressChannel::ProgressChannel(ProgressChannel&& other) noexcept
    : handle_(std::exchange(other.handle_, closed)), path_(std::move(other.path_)) {}

ProgressChannel& ProgressChannel::operator=(ProgressChannel&& other) noexcept {
  if (this != &other) {
    // Closed first, because the next line overwrites the only copy of the old handle.
    close();
    handle_ = std::exchange(other.handle_, closed);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgressChannel::~ProgressChannel() { close(); }

}  // namespace veltrix
