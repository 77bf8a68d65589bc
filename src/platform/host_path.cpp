// The drives folder and the mapping under it, the same on every host.
#include "platform/host_path.h"

#include <cstdlib>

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

}  // namespace veltrix
