// The open file's operations that every host shares, built on File alone.
#include "platform/file.h"

#include <array>

#include "platform/file_info.h"

namespace veltrix {

Status File::syncAndClose() {
  Status flushed = sync();
  Status shut = close();
  TRY(flushed);
  return shut;
}

Outcome<std::string> readFile(std::string_view path) {
  File file = TRY(openForReading(path));
  std::string content;
  // The size is only a hint: the file may grow or shrink while it is read.
  if (auto info = stat(file); info && info->regular && info->size > 0)
    content.reserve(static_cast<std::size_t>(info->size));
  std::array<char, 65536> buffer;
  while (true) {
    const std::size_t n = TRY(file.read(buffer));
    if (n == 0) break;
    content.append(buffer.data(), n);
  }
  TRY(file.close());
  return content;
}

}  // namespace veltrix
