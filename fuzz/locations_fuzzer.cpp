// Media URLs as timelines carry them, and the conversions around them. The
// input is read as a URL and as a media reference; besides ending, each
// conversion must keep its promise:
// - a media path that sourcePath accepts is absolute and clean, and its own
//   file URL leads back to it;
// - the file URL of any text parses as a file URL whose path is that text
//   with slashes;
// - percent-encoding a path decodes back to it;
// - a safe name holds none of the characters it replaces;
// - escaped text reads back from an XML attribute and from element text as
//   the same text, which escapes to the same form again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/url.h"
#include "formats/xml.h"
#include "platform/io.h"
#include "platform/winpath.h"
#include "require.h"
#include "timeline/locations.h"

namespace {

using namespace veltrix;
using fuzz::require;

void checkSourcePath(std::string_view input) {
  Outcome<std::string> path = sourcePath(input);
  if (!path) return;
  require(winpath::isAbs(*path), "a media path is absolute", input);
  require(winpath::clean(*path) == *path, "a media path is clean", input);
  Outcome<std::string> back = sourcePath(fileURL(*path));
  require(back && *back == *path, "sourcePath(fileURL(p)) == p", input);
}

void checkFileURL(std::string_view input) {
  std::string slashed(input);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (!slashed.starts_with('/')) slashed.insert(0, "/");
  Outcome<URL> url = parseURL(fileURL(input));
  require(url && url->scheme == "file" && url->host.empty() && !url->hasPort && url->path == slashed,
          "fileURL(x) parses back to x", input);
  require(percentDecode(percentEncodePath(input)).value_or("") == input, "percent-encoding decodes back",
          input);
}

void checkSafeName(std::string_view input) {
  const std::string name = safeName(input);
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos,
            "a safe name holds no replaced character", input);
  }
}

// The attribute value and the text of <a v="escaped">escaped</a>.
bool readBack(const std::string& escaped, std::string& value, std::string& text) {
  const std::string document = "<a v=\"" + escaped + "\">" + escaped + "</a>";
  StringSource source(document);
  xml::Reader reader(source);
  xml::Token token;
  for (;;) {
    Outcome<bool> more = reader.next(token);
    if (!more) return false;
    if (!*more) return true;
    if (token.kind == xml::Kind::start && token.attributes.size() == 1) value = token.attributes[0].value;
    if (token.kind == xml::Kind::text) text += token.data;
  }
}

void checkEscape(std::string_view input) {
  const std::string escaped = escape(input);
  std::string value, text;
  require(readBack(escaped, value, text), "escaped text reads as XML", input);
  require(value == text, "an escaped attribute and text read the same", input);
  require(escape(value) == escaped, "escaped text reads back to what escapes the same", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parseURL(input);
  checkSourcePath(input);
  checkFileURL(input);
  checkSafeName(input);
  checkEscape(input);
  return 0;
}
