// The extension table covers what a post-production workstation hands out as
// takes (video, sound, and the few text types a folder may hold). Content
// signatures come into play only for files without a known extension, which
// is rare for media, so the list is short: the containers phone browsers can
// play, then plain text versus anything binary.
#include "phone/media_type.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 28> byExtension{{
    {".aac", "audio/aac"},
    {".aif", "audio/aiff"},
    {".aiff", "audio/aiff"},
    {".css", "text/css; charset=utf-8"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".m4v", "video/x-m4v"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mxf", "application/mxf"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".txt", "text/plain; charset=utf-8"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".xml", "text/xml; charset=utf-8"},
}};

bool at(std::string_view head, std::size_t offset, std::string_view signature) {
  return head.size() >= offset + signature.size() && head.substr(offset, signature.size()) == signature;
}

// Bytes that never occur in text (WHATWG MIME sniffing's binary data bytes).
bool looksBinary(std::string_view head) {
  return std::any_of(head.begin(), head.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
  });
}

}  // namespace

std::optional<std::string_view> mediaTypeByExtension(std::string_view path) {
  std::string extension = text::lowerAscii(winpath::ext(path));
  auto found = std::find_if(byExtension.begin(), byExtension.end(),
                            [&](const auto& entry) { return entry.first == extension; });
  if (found == byExtension.end()) return std::nullopt;
  return found->second;
}

std::string_view mediaTypeByContent(std::string_view head) {
  using namespace std::literals;
  head = head.substr(0, sniffLength);
  if (at(head, 4, "ftypqt  ")) return "video/quicktime";
  if (at(head, 4, "ftypM4A ")) return "audio/mp4";
  if (at(head, 4, "ftyp")) return "video/mp4";
  if (at(head, 0, "\x1a\x45\xdf\xa3")) return "video/webm";
  if (at(head, 0, "OggS\0"sv)) return "application/ogg";
  if (at(head, 0, "RIFF") && at(head, 8, "WAVE")) return "audio/wave";
  if (at(head, 0, "RIFF") && at(head, 8, "AVI ")) return "video/avi";
  if (at(head, 0, "FORM") && at(head, 8, "AIFF")) return "audio/aiff";
  if (at(head, 0, "ID3")) return "audio/mpeg";
  if (at(head, 0, "fLaC")) return "audio/flac";
  if (at(head, 0, "%PDF-")) return "application/pdf";
  if (at(head, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (at(head, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (looksBinary(head)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace veltrix
