// What the POSIX sources of the host files share, for the platform's own
// POSIX sources only.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

// The host path for a system call, refusing what the system would misread
// (see refuseNul).
Outcome<std::string> toHost(std::string_view op, std::string_view path);

}  // namespace veltrix
