// The syntax is checked here rather than left to the system's parser, which
// differs between systems on leading zeros, shortened IPv4 forms ("1.2.3")
// and zone suffixes; an address taken by one system and refused by another
// would make the review URL depend on where the program runs.
#include "phone/address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/text.h"

namespace veltrix {
namespace {

using text::hexValue;
using text::isDigit;

// Four decimal numbers 0-255 without leading zeros, separated by dots.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && isDigit(text[digits]) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

// The forms of RFC 4291 section 2.2: eight groups of one to four hex digits,
// one "::" standing for one or more zero groups, and an IPv4 address in
// place of the last two groups.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  int filled = 0;     // bytes written so far
  int ellipsis = -1;  // where "::" stood, in bytes
  if (text.starts_with("::")) {
    ellipsis = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    if (filled == 16) return std::nullopt;
    std::size_t digits = 0;
    unsigned group = 0;
    while (digits < text.size() && digits < 5 && hexValue(text[digits]) >= 0)
      group = group * 16 + static_cast<unsigned>(hexValue(text[digits++]));
    if (digits < text.size() && text[digits] == '.') {
      if (filled > 12) return std::nullopt;
      auto v4 = parseIPv4(text);
      if (!v4) return std::nullopt;
      for (std::uint8_t b : *v4) bytes[static_cast<std::size_t>(filled++)] = b;
      text = {};
      break;
    }
    if (digits == 0 || digits > 4) return std::nullopt;
    bytes[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(group >> 8);
    bytes[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(group & 0xff);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;  // a single trailing colon
    if (text.front() == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = filled;
      text.remove_prefix(1);
    }
  }
  if (ellipsis < 0) {
    if (filled != 16) return std::nullopt;
    return bytes;
  }
  if (filled == 16) return std::nullopt;  // "::" must stand for at least one group
  int moved = filled - ellipsis;
  for (int i = 1; i <= moved; ++i) {
    bytes[static_cast<std::size_t>(16 - i)] = bytes[static_cast<std::size_t>(filled - i)];
    bytes[static_cast<std::size_t>(filled - i)] = 0;
  }
  return bytes;
}

bool allZero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

// ::, and 0.0.0.0 written in its IPv4-mapped IPv6 form.
bool isUnspecifiedIPv6(const std::array<std::uint8_t, 16>& bytes) {
  std::span<const std::uint8_t> all(bytes);
  if (allZero(all)) return true;
  return allZero(all.first(10)) && bytes[10] == 0xff && bytes[11] == 0xff && allZero(all.last(4));
}

}  // namespace

Outcome<ListenAddress> listenAddress(std::string_view address) {
  namespace ip = boost::asio::ip;
  if (address.find(':') == std::string_view::npos) {
    auto v4 = parseIPv4(address);
    if (!v4 || allZero(*v4)) return fail("Choose a local network address");
    return ListenAddress{ip::address_v4(*v4), std::string(address) + ":0"};
  }
  auto v6 = parseIPv6(address);
  if (!v6 || isUnspecifiedIPv6(*v6)) return fail("Choose a local network address");
  ip::address_v6 parsed(*v6);
  ip::address bound = parsed;
  if (parsed.is_v4_mapped()) bound = ip::make_address_v4(ip::v4_mapped, parsed);
  return ListenAddress{bound, "[" + std::string(address) + "]:0"};
}

}  // namespace veltrix
