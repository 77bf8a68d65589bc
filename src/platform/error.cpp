/*
 * Puts every system failure into one message shape; the errno overload wraps its number in the
 * generic category first.
 */
#include "platform/error.h"

#include <cctype>

namespace veltrix {

Error systemError(std::string_view op, std::string_view path, std::error_code code) {
  std::string reason = detail::systemReason(code);
  // Only the first letter is lowered; the unsigned char cast keeps tolower defined for bytes above
  // 127.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string message;
  message.reserve(op.size() + path.size() + reason.size() + 3);
  message.append(op).append(" ").append(path).append(": ").append(reason);
  return Error{std::move(message)};
}

Error systemError(std::string_view op, std::string_view path, int errnoValue) {
  return systemError(op, path, std::error_code(errnoValue, std::generic_category()));
}

}  // namespace veltrix
