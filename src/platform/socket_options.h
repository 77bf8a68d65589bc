// Options of listening sockets that differ by host.
#pragma once

#include <cstdint>
#include <system_error>

namespace veltrix {

// Claims the address that the listening socket `socket` (a native handle,
// not yet bound) is about to bind, for this socket alone. POSIX: SO_REUSEADDR,
// which there only lets a restarted server take its port back from
// connections still closing. Windows: SO_EXCLUSIVEADDRUSE, because
// SO_REUSEADDR there lets another program bind the same address and port and
// take the connections meant for this one.
std::error_code claimAddress(std::uintptr_t socket);

}  // namespace veltrix
