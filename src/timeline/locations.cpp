/*
 * Paths travel both ways here: fileURL turns backslashes into slashes before percent-encoding, and
 * sourcePath turns slashes back after parsing. safeName and escape each build a new string from
 * their input, and the functions share no state beyond a constant table.
 */
#include "timeline/locations.h"

#include <algorithm>
#include <array>

#include "formats/url.h"
#include "formats/xml.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

constexpr std::array<bool, 0x80> replacedBytes = [] {
  std::array<bool, 0x80> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  for (char c : std::string_view("<>:\"/\\|?*")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The range test comes first because the table has only 128 entries.
bool replacedInName(char32_t c) { return c < 0x80 && replacedBytes[c]; }

}  // namespace

std::string fileURL(std::string_view path) {
  std::string slashed;
  // A drive path such as C:\a.mov becomes /C:/a.mov, which leaves the URL's host empty.
  if (!path.starts_with('\\') && !path.starts_with('/')) slashed = "/";
  slashed.append(path);
  std::ranges::replace(slashed, '\\', '/');
  return "file://" + percentEncodePath(slashed);
}

Outcome<std::string> sourcePath(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed || parsed->scheme != "file" || parsed->hasPort ||
      (!parsed->host.empty() && parsed->host != "localhost"))
    return fail("Unsupported media URL " + text::quote(url));
  std::string_view decoded = parsed->path;
  // /C:/a.mov loses its first slash, while //server/share keeps both, which become the leading
  // backslashes of a share path.
  if (decoded.size() > 2 && decoded[0] == '/' && decoded[2] == ':') decoded.remove_prefix(1);
  std::string path(decoded);
  std::ranges::replace(path, '/', '\\');
  if (!winpath::isAbs(path)) return fail("An absolute media path is required");
  return winpath::clean(path);
}

std::string safeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    // Most names are ASCII throughout; their bytes need no decoding.
    if (auto b = static_cast<unsigned char>(name[i]); b < 0x80) {
      out += replacedInName(b) ? '_' : static_cast<char>(b);
      ++i;
      continue;
    }
    // decode moves i past what it read, so start marks where the character's bytes begin for the
    // copy below.
    std::size_t start = i;
    bool valid = false;
    char32_t c = text::decode(name, i, &valid);
    if (!valid)
      text::appendUtf8(out, text::replacement);
    else if (replacedInName(c))
      out += '_';
    else
      out.append(name.substr(start, i - start));
  }
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Line feeds are escaped too, since an XML parser turns a raw one in an attribute value into a
  // space.
  xml::appendEscaped(out, text, xml::LineFeed::escape);
  return out;
}

}  // namespace veltrix
