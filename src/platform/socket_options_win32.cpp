/*
 * Sets one option on a socket; a failure returns the Winsock error number in the system category,
 * success an empty code.
 */
#include <winsock2.h>

#include "platform/socket_options.h"

namespace veltrix {

std::error_code claimAddress(std::uintptr_t socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR)
    return {WSAGetLastError(), std::system_category()};
  return {};
}

}  // namespace veltrix
