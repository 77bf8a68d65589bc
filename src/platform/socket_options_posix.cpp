/*
 * Sets one option on a socket and returns errno as an error_code, or an empty one on success.
 */
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_options.h"

namespace veltrix {

std::error_code claimAddress(std::uintptr_t socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
    return {errno, std::generic_category()};
  return {};
}

}  // namespace veltrix
