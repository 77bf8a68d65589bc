// The native handle inside a File, for the platform's own sources only: the
// rest of the program never sees a descriptor or a HANDLE.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/file.h"

namespace veltrix {

struct FileHandle {
  static std::intptr_t of(const File& file) { return file.handle_; }
  static File adopt(std::intptr_t handle, std::string winPath) { return File(handle, std::move(winPath)); }
};

}  // namespace veltrix
