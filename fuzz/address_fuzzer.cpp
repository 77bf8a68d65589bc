// The listen address that phone mode is given, against the system's own
// address parser as the reference: an address that listenAddress accepts
// must be one the system reads as the same address, and one that the system
// reads without a zone must be accepted unless it is the unspecified address.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "require.h"
#include "phone/address.h"

namespace {

using namespace veltrix;
using fuzz::require;
namespace ip = boost::asio::ip;

// The address that binding listens on: IPv4-mapped IPv6 as IPv4.
ip::address bound(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Outcome<ListenAddress> listen = listenAddress(input);

  // The system reads a C string: text with a NUL in it has no reference.
  if (input.find('\0') != std::string_view::npos) {
    require(!listen, "an address with a NUL is refused", input);
    return 0;
  }
  boost::system::error_code error;
  ip::address reference = ip::make_address(std::string(input), error);

  if (listen) {
    require(!error, "an accepted address is one the system reads", input);
    require(listen->ip == bound(reference), "an accepted address is the one the system reads", input);
    require(!listen->ip.is_unspecified(), "the unspecified address is refused", input);
    const std::string text = listen->ip.is_v4() && input.find(':') == std::string_view::npos
                                 ? std::string(input) + ":0"
                                 : "[" + std::string(input) + "]:0";
    require(listen->text == text, "the address text is the input with port 0", input);
  } else if (!error && input.find('%') == std::string_view::npos) {
    require(bound(reference).is_unspecified(), "an address the system reads is accepted", input);
  }
  return 0;
}
