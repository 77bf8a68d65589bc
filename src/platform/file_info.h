// What a file is: its kind, size and modification time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace veltrix {

struct FileInfo {
  bool regular = false;
  bool directory = false;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
// Follows symbolic links.
Outcome<FileInfo> stat(std::string_view path);
// What the file's server holds now, where the system caches attributes
// (POSIX: statx with AT_STATX_FORCE_SYNC).
Outcome<FileInfo> stat(const File& file);

}  // namespace veltrix
