// URLs by the generic URI syntax (scheme, authority, path, query, fragment).
// Only what media references need: parsing with a decoded path, no
// resolution of relative references and no formatting.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

struct URL {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // "scheme:rest" where rest has no leading slash
  bool hasAuthority = false;
  std::string userinfo;  // as written
  std::string host;      // percent-decoded, letter case kept
  bool hasPort = false;  // a colon after the host, even with no digits
  std::string port;      // digits only
  std::string path;      // percent-decoded; "+" stays "+"
  std::string query;     // as written, without the "?"
  std::string fragment;  // percent-decoded, without the "#"
};

// `text` with each "%hh" escape decoded; fails with "invalid URL escape" on
// a "%" not followed by two hexadecimal digits.
Outcome<std::string> percentDecode(std::string_view text);

// `path` with every byte percent-encoded (upper-case digits) except letters,
// digits and - _ . ~ $ & + , / : ; = @, which stand in a URL path as they are.
std::string percentEncodePath(std::string_view path);

// Fails on a control character (below U+0020, or DEL) anywhere, a malformed
// percent escape, a character that cannot stand in a host, a malformed port,
// and a colon before any scheme character.
Outcome<URL> parseURL(std::string_view text);

}  // namespace veltrix
