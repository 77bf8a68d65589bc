// What every host shares: the checks and wordings common to the hosts' file
// operations.
#include "platform/detail/files_shared.h"

#include <cerrno>

namespace veltrix {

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

}  // namespace veltrix
