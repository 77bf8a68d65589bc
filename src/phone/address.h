// The address that phone mode listens on, checked before any socket exists.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

// The listen address for `address` with port 0 ("192.168.1.20:0",
// "[fe80::1]:0"), built from the text as given. Only an IPv4 address in strict
// dotted decimal or an IPv6 address in a standard text form is accepted: no
// zone, port, brackets or host name, and never the unspecified address.
// Otherwise fails with "Choose a local network address".
Outcome<std::string> listenAddress(std::string_view address);

}  // namespace veltrix
