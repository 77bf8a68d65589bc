// Whole-file reading and writing, built on File alone so that every host
// shares them.
#include "platform/files.h"

#include <array>

namespace veltrix {

Outcome<std::string> readFile(std::string_view path) {
  File file = TRY(openRead(path));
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

Status writeFile(std::string_view path, std::string_view data, unsigned mode) {
  File file = TRY(createTruncate(path, mode));
  // On a failed write the close error is dropped: the first error wins.
  TRY(file.write(data));
  return file.close();
}

}  // namespace veltrix
