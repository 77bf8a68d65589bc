// A file's attributes as the POSIX sources read them, for the platform's own
// POSIX sources only.
#pragma once

#include <sys/stat.h>

#include "platform/file_info.h"

namespace veltrix {

// The attributes that `st` holds; a modification time outside the clock's
// range is clamped.
FileInfo fileInfo(const struct stat& st);

}  // namespace veltrix
