// UTF-8 decoding follows the Unicode "maximal subpart" rule in its simplest
// form: a byte that cannot begin a complete, shortest-form sequence is one
// replacement character on its own, so the caller always advances. Character
// classes come from a table that the build generates from the system's
// Unicode data files, the same data on every host, rather than a table
// copied into this repository.
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace veltrix::text {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Both ends belong to the range. The binary search in isPrintable needs the table sorted by
// `first` and free of overlaps.
struct Range {
  char32_t first, last;
};

// Letters, marks, numbers, punctuation and symbols, by general category.
constexpr Range graphic[] = {
#include "graphic_table.inc"
};

}  // namespace

// Each shift brings one digit to the low four bits, and hexDigit masks off the rest: 0x1F with 2
// digits shifts by 4, then by 0, and gives "1f". `digits` may be at most 8, the width of `value`.
void appendHex(std::string& out, std::uint32_t value, int digits, HexCase letters) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigit(value >> shift, letters);
}

std::string hexText(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (char b : bytes) appendHex(out, static_cast<unsigned char>(b), 2);
  return out;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

// `pos` must be below text.size(), since the lead byte is read unchecked. The lead gives the
// length and the top bits, then each further byte adds six: E2 82 AC starts at 0x2, becomes 0x82,
// then 0x20AC.
char32_t decode(std::string_view text, std::size_t& pos, bool* valid) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (valid) *valid = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t smallest = 0;
  // C0 and C1 could only begin overlong forms, and F5 and up only values past U+10FFFF, so they
  // leave `length` at 0, as a stray continuation byte does.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, smallest = 0x10000;
  }
  bool ok = length != 0 && text.size() - pos >= length;
  for (std::size_t i = 1; ok && i < length; ++i) {
    auto b = static_cast<unsigned char>(text[pos + i]);
    ok = isContinuation(b);
    c = (c << 6) | (b & 0x3F);
  }
  // The lead byte can't rule out everything: E0 80 80 fails on `smallest`, ED A0 80 is the
  // surrogate U+D800, and F4 90 80 80 is 0x110000.
  if (ok && c >= smallest && isScalarValue(c)) {
    pos += length;
    return c;
  }
  if (valid) *valid = false;
  // E2 82 41 thus yields two replacements and then "A": the byte that broke the sequence is not
  // swallowed.
  ++pos;
  return replacement;
}

void appendUtf8(std::string& out, char32_t c) {
  if (!isScalarValue(c)) c = replacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// One forward pass: `begin` is the start of the first character to keep, `end` the position after
// the latest, so " a b " gives 1 and 4. With none found, `begin` stays at the size and `end` at 0,
// which yields an empty view. Otherwise the result points into the caller's text.
std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t pos = 0;
  std::size_t begin = text.size();
  std::size_t end = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    if (!isWhiteSpace(decode(text, pos))) {
      if (begin == text.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool isPrintable(char32_t c) {
  if (c == 0x20) return true;
  if (!isScalarValue(c)) return false;
  // This finds the first range that starts after `c`, so only the one before it can hold `c`;
  // there is none when `c` lies below the whole table.
  auto after = std::upper_bound(std::begin(graphic), std::end(graphic), c,
                                [](char32_t value, const Range& range) { return value < range.first; });
  return after != std::begin(graphic) && c <= std::prev(after)->last;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    bool valid = true;
    char32_t c = decode(text, pos, &valid);
    // The flag is needed because a real U+FFFD in the text decodes to the same value; that one
    // goes on to the tests below.
    if (!valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[at]), 2);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintable(c)) {
      out.append(text.substr(at, pos - at));
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace veltrix::text
