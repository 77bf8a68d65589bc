// The reasons of system errors on Windows: the Windows codes (and Winsock's,
// which Asio reports in the same category) through the program's own
// table, so that common errors read as they do on every host.
#include <string_view>

#include "platform/error.h"
#include "platform/detail/win32_text.h"

namespace veltrix::detail {

std::string systemReason(std::error_code code) {
  if (std::string_view(code.category().name()) == "system")
    return win32::reason(static_cast<unsigned long>(code.value()));
  if (code.category() == std::generic_category())
    if (const char* known = win32::errnoReason(code.value())) return known;
  return code.message();
}

}  // namespace veltrix::detail
