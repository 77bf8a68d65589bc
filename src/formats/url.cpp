// A URL is split in the order of the generic syntax: the fragment at the
// first "#", then the scheme, then the query at the first "?", then the
// authority after "//" up to the next "/", and what remains is the path.
// Splitting before decoding is what keeps an escaped "%23" or "%3F" inside
// the path. Errors here never reach a user as they are (callers turn them
// into their own message), so they stay short.
#include "formats/url.h"

#include <array>

#include "platform/text.h"

namespace veltrix {
namespace {

using text::hexValue;
using text::isDigit;
bool isAlpha(char c) { return text::isAsciiLetter(c); }

// Letters, digits and - _ . ~ $ & + , / : ; = @ stay as they are in a path.
constexpr std::array<bool, 256> staysInPath = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = text::isAsciiLetter(static_cast<char>(c)) || isDigit(static_cast<char>(c));
  for (char c : std::string_view("-_.~$&+,/:;=@")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

}  // namespace

Outcome<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The runs between escapes are taken whole.
  for (std::size_t i = 0;;) {
    const std::size_t percent = text.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, percent - i));
    if (percent + 2 >= text.size()) return fail("invalid URL escape");
    int high = hexValue(text[percent + 1]);
    int low = hexValue(text[percent + 2]);
    if (high < 0 || low < 0) return fail("invalid URL escape");
    out.push_back(static_cast<char>(high * 16 + low));
    i = percent + 3;
  }
}

std::string percentEncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    auto b = static_cast<unsigned char>(c);
    if (staysInPath[b]) {
      out += c;
    } else {
      out += '%';
      text::appendHex(out, b, 2, text::HexCase::upper);
    }
  }
  return out;
}

namespace {

// Unreserved characters and sub-delimiters: what a registered name holds
// besides percent escapes.
bool isHostChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

Status parseAuthority(std::string_view authority, URL& url) {
  url.hasAuthority = true;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    TRY(percentDecode(url.userinfo));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing \"]\" in host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port");
      hasPort = true;
      port = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!isHostChar(c) && c != ':' && c != '%') return fail("invalid character in host");
  } else {
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      hasPort = true;
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : host)
      if (!isHostChar(c) && c != '%') return fail("invalid character in host");
  }
  for (char c : port)
    if (!isDigit(c)) return fail("invalid port");
  url.host = TRY(percentDecode(host));
  url.hasPort = hasPort;
  url.port = std::string(port);
  return {};
}

// The scheme ends at the first colon when everything before it is a letter
// followed by letters, digits, "+", "-" or "."; otherwise there is none.
Outcome<std::size_t> schemeLength(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing scheme");
      return i;
    }
    return 0;
  }
  return 0;
}

}  // namespace

Outcome<URL> parseURL(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return fail("control character in URL");
  }
  URL url;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = TRY(percentDecode(rest.substr(hash + 1)));
    rest = rest.substr(0, hash);
  }
  if (std::size_t length = TRY(schemeLength(rest)); length > 0) {
    url.scheme = std::string(rest.substr(0, length));
    url.scheme = text::lowerAscii(url.scheme);
    rest.remove_prefix(length + 1);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!url.scheme.empty() && !rest.starts_with('/')) {
    url.opaque = std::string(rest);
    return url;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    TRY(parseAuthority(rest.substr(0, slash), url));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = TRY(percentDecode(rest));
  return url;
}

}  // namespace veltrix
