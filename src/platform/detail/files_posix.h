// What the POSIX sources of the host files share, for the platform's own
// POSIX sources only.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/detail/file_handle.h"
#include "platform/error.h"
#include "platform/file.h"

namespace veltrix {

// The descriptor inside a File.
inline int descriptor(const File& file) { return static_cast<int>(FileHandle::of(file)); }

template <class Call>
auto retryInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// The host path for a system call, refusing what the system would misread
// (see refuseNul).
Outcome<std::string> toHost(std::string_view op, std::string_view path);

}  // namespace veltrix
