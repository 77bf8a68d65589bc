// The address that phone mode listens on, checked before any socket exists.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

struct ListenAddress {
  // The address to bind; an IPv4-mapped IPv6 address is its IPv4 address.
  boost::asio::ip::address ip;
  // "192.168.1.20:0" or "[fe80::1]:0", built from the text as given, for messages.
  std::string text;
};

// The listen address for `address`, port 0. Only an IPv4 address in strict
// dotted decimal or an IPv6 address in a standard text form is accepted: no
// zone, port, brackets or host name, and never the unspecified address.
// Otherwise fails with "Choose a local network address".
Outcome<ListenAddress> listenAddress(std::string_view address);

}  // namespace veltrix
