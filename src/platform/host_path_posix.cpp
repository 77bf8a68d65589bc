// Windows paths as a POSIX host names them: backslashes become slashes, and
// a drive's letter goes (or names a folder under VELTRIX_DRIVES).
#include "platform/host_path.h"

#include "platform/detail/files_posix.h"
#include "platform/detail/files_shared.h"

namespace veltrix {
namespace {

std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

Outcome<std::string> toHost(std::string_view op, std::string_view path) {
  TRY(refuseNul(op, path));
  return hostPath(path);
}

std::string hostPath(std::string_view winPath) {
  const std::string root = drivesFolder();
  if (!root.empty()) {
    if (auto mapped = underDrives(winPath, root, '/')) return *mapped;
    return slashes(winPath);
  }
  if (winPath.size() >= 2 && winPath[1] == ':') {
    std::string rest = slashes(winPath.substr(2));
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    return rest;
  }
  if (winPath.size() >= 2 && isSep(winPath[0]) && isSep(winPath[1])) return "//" + slashes(winPath.substr(2));
  return slashes(winPath);
}

}  // namespace veltrix
