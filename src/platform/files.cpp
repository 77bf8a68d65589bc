// What every host shares: the drives folder and its mapping, the checks and
// wordings common to the hosts' file operations, and whole-file reading
// built on File alone.
#include "platform/files.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/detail/files_shared.h"
#include "platform/text.h"

namespace veltrix {

std::string drivesFolder() {
  const char* drives = std::getenv("VELTRIX_DRIVES");
  std::string root = drives ? drives : "";
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  return root;
}

Status refuseNul(std::string_view op, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  std::string shown;
  for (char c : path) c == '\0' ? shown.append("\\0") : shown.append(1, c);
  return std::unexpected(systemError(op, shown, EINVAL));
}

Outcome<std::string> renamePaths(std::string_view from, std::string_view to) {
  std::string both(from);
  both.append(" ").append(to);
  TRY(refuseNul("rename", both));
  TRY(faultPoint("rename", both));
  return both;
}

Error notRegular(std::string_view path) {
  std::string message = "open ";
  message.append(path).append(": not a regular file");
  return Error{std::move(message)};
}

std::optional<std::string> underDrives(std::string_view winPath, std::string_view root, char separator) {
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::string out;
  out.reserve(root.size() + winPath.size() + 8);
  out.append(root);
  std::string_view rest;
  // Elements that ".." never removes: the share's server and name.
  std::size_t fixed = 0;
  if (winPath.size() >= 2 && winPath[1] == ':') {
    out.append(1, separator).append(1, text::toUpperAscii(winPath[0]));
    rest = winPath.substr(2);
  } else if (winPath.size() >= 2 && isSep(winPath[0]) && isSep(winPath[1])) {
    out.append(1, separator).append("UNC");
    rest = winPath.substr(2);
    fixed = 2;
  } else {
    return std::nullopt;
  }
  // As on Windows, ".." at a drive's or a share's root stays there, so that
  // no path reaches outside the drives folder. Each element kept is the
  // separator and its name at the end of `out`, so removing the last one
  // cuts `out` at its last separator.
  std::size_t kept = 0;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    const std::string_view element = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept > fixed) {
        out.resize(out.rfind(separator));
        --kept;
      }
      continue;
    }
    out.append(1, separator).append(element);
    ++kept;
  }
  const bool folderForm = winPath.size() <= 2 || isSep(winPath.back());
  if (folderForm || kept == 0) out += separator;
  return out;
}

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
