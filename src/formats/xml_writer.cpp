// The writer escapes through tables: a run of bytes that stays is found four
// at a time and copied whole, and each escape is a padded eight-byte move.
// Invalid UTF-8 and control bytes become U+FFFD, so whatever the timeline code
// hands over, what is written reads back as well-formed XML.
#include "formats/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace veltrix::xml {

namespace {

// What a byte below 0x80 is written as, or empty when it stays.
constexpr std::array<std::string_view, 128> escapes = [] {
  std::array<std::string_view, 128> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = "\xEF\xBF\xBD";
  table['"'] = "&#34;";
  table['\''] = "&#39;";
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['\t'] = "&#x9;";
  table['\n'] = "&#xA;";
  table['\r'] = "&#xD;";
  return table;
}();

// Which bytes leave the plain run: 1 for an escape, 2 for a non-ASCII
// lead that needs checking. Text keeps its line feeds; values do not.
constexpr auto stopTable(LineFeed lineFeed) {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = b >= 0x80 ? 2 : !escapes[b].empty();
  if (lineFeed == LineFeed::keep) table['\n'] = 0;
  return table;
}
constexpr std::array<std::uint8_t, 256> textStops = stopTable(LineFeed::keep);
constexpr std::array<std::uint8_t, 256> valueStops = stopTable(LineFeed::escape);

// Runs of bytes that stay are found four at a time and handed on whole to
// `run`; `escape` gets each byte below 0x80 that is written as its escape.
template <class Run, class Escape>
void escapeInto(std::string_view text, LineFeed lineFeed, Run&& run, Escape&& escape) {
  const std::uint8_t* stops = lineFeed == LineFeed::escape ? valueStops.data() : textStops.data();
  auto stopAt = [stops](const char* p) { return stops[static_cast<unsigned char>(*p)]; };
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* from = p;
  for (;;) {
    while (end - p >= 4 && !(stopAt(p) | stopAt(p + 1) | stopAt(p + 2) | stopAt(p + 3))) p += 4;
    while (p != end && !stopAt(p)) ++p;
    if (p == end) break;
    if (stopAt(p) == 1) {
      if (p != from) run(std::string_view(from, p - from));
      do escape(static_cast<unsigned char>(*p++));
      while (p != end && stopAt(p) == 1);
      from = p;
      continue;
    }
    std::size_t i = p - text.data();
    bool valid = false;
    char32_t c = text::decode(text, i, &valid);
    const char* next = text.data() + i;
    if (!valid || c == 0xFFFE || c == 0xFFFF) {
      if (p != from) run(std::string_view(from, p - from));
      run("\xEF\xBF\xBD");
      from = next;
    }
    p = next;
  }
  if (p != from) run(std::string_view(from, p - from));
}

// The escapes again, each padded to eight bytes, so that the writer copies
// one in a single move.
struct Code {
  std::array<char, 8> bytes;
  std::size_t size;
};
constexpr std::array<Code, 128> codes = [] {
  std::array<Code, 128> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const std::string_view& escape = escapes[b];
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < escape.size(); ++i) bytes[i] = escape[i];
    table[b] = Code{bytes, escape.size()};
  }
  return table;
}();

}  // namespace

void appendEscaped(std::string& out, std::string_view text, LineFeed lineFeed) {
  escapeInto(
      text, lineFeed, [&](std::string_view run) { out.append(run); },
      [&](unsigned char b) { out.append(escapes[b]); });
}

Writer::Writer(ByteSink& out) : out_(&out) {}

void Writer::putSlow(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == buffer_.size()) {
      handedOn_ = true;
      used_ = 0;
      if (error_) continue;  // the first error stays; later bytes go nowhere
      Status written = out_->write({buffer_.data(), buffer_.size()});
      if (!written) error_ = written.error();
    }
  }
}

void Writer::putEscaped(std::string_view text, LineFeed lineFeed) {
  escapeInto(
      text, lineFeed, [&](std::string_view run) { put(run); },
      [&](unsigned char b) {
        const Code& code = codes[b];
        if (buffer_.size() - used_ < code.bytes.size()) return put({code.bytes.data(), code.size});
        std::memcpy(buffer_.data() + used_, code.bytes.data(), code.bytes.size());
        used_ += code.size;
      });
}

Status Writer::write(const Token& token) {
  views_.clear();
  for (const Attribute& a : token.attributes)
    views_.push_back({{a.name.prefix, a.name.space, a.name.local}, a.value});
  return write(TokenView{.kind = token.kind,
                         .name = {token.name.prefix, token.name.space, token.name.local},
                         .attributes = views_,
                         .target = token.target,
                         .data = token.data});
}

// What the writer refuses to write, or null.
const char* Writer::refusal(const TokenView& token) const {
  if (token.kind == Kind::comment &&
      (token.data.find("--") != std::string_view::npos || token.data.ends_with('-')))
    return "cannot write a comment holding \"--\" or ending in \"-\"";
  if (token.kind != Kind::procInst) return nullptr;
  if (token.target.empty()) return "cannot write a processing instruction without a target";
  if (token.target == "xml" && (handedOn_ || used_ > 0))
    return "XML declaration is not the first thing written";
  if (token.data.find("?>") != std::string_view::npos)
    return "cannot write a processing instruction holding \"?>\"";
  return nullptr;
}

Status Writer::write(const TokenView& token) {
  if (error_) return std::unexpected(*error_);
  if (token.kind == Kind::comment || token.kind == Kind::procInst)
    if (const char* refused = refusal(token)) return fail(refused);
  switch (token.kind) {
    case Kind::start:
      put("<");
      putName(token.name);
      for (const AttributeView& a : token.attributes) {
        put(" ");
        putName(a.name);
        put("=\"");
        putEscaped(a.value, LineFeed::escape);
        put("\"");
      }
      put(">");
      break;
    case Kind::end:
      put("</");
      putName(token.name);
      put(">");
      break;
    case Kind::text:
      putEscaped(token.data, LineFeed::keep);
      break;
    case Kind::comment:
      put("<!--");
      put(token.data);
      put("-->");
      break;
    case Kind::procInst:
      put("<?");
      put(token.target);
      if (!token.data.empty()) {
        put(" ");
        put(token.data);
      }
      put("?>");
      break;
    case Kind::directive:
      put("<!");
      put(token.data);
      put(">");
      break;
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

Status Writer::flush() {
  if (error_) return std::unexpected(*error_);
  if (used_ == 0) return {};  // always so without a sink
  Status written = out_->write({buffer_.data(), used_});
  handedOn_ = true;
  used_ = 0;
  if (!written) error_ = written.error();
  return written;
}

}  // namespace veltrix::xml
