// Whole-file reading and writing, built on File alone so that every host
// shares them.
#include "platform/files.h"

#include <array>
#include <cstdlib>

#include "platform/files_shared.h"
#include "platform/text.h"

namespace veltrix {

std::string drivesFolder() {
  const char* drives = std::getenv("VELTRIX_DRIVES");
  std::string root = drives ? drives : "";
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  return root;
}

std::optional<std::string> underDrives(std::string_view winPath, std::string_view root, char separator) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::string out(root);
  std::string_view rest;
  if (winPath.size() >= 2 && winPath[1] == ':') {
    out.append(1, separator).append(1, text::toUpperAscii(winPath[0]));
    rest = winPath.substr(2);
  } else if (winPath.size() >= 2 && isSep(winPath[0]) && isSep(winPath[1])) {
    out.append(1, separator).append("UNC");
    rest = winPath.substr(1);
  } else {
    return std::nullopt;
  }
  if (rest.empty() || !isSep(rest[0])) out += separator;
  for (char c : rest) out += isSep(c) ? separator : c;
  return out;
}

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
