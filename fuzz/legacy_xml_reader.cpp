// The token reader as it stood before the reader over one window: kept only
// for the differential fuzz target, which holds the two to the same tokens
// and errors on the same bytes.
#include "legacy_xml_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

namespace veltrix::legacy {

using xml::Attribute;
using xml::Kind;
using xml::Name;
using xml::Token;
namespace {

// Turns a byte stream into XML tokens, one buffer at a time: next calls step, which picks a read
// function by the first bytes of the token. Text, names and values are copied into the caller's
// Token, whose strings are reused between calls. Open element names and namespace bindings form
// two stacks that start tags push and end tags pop, which is how end tags are matched and prefixes
// resolved. A peek or get may refill the buffer, so a pointer into it must not be kept across one.
constexpr std::size_t readSize = 1 << 16;
constexpr std::string_view xmlSpace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xmlnsSpace = "http://www.w3.org/2000/xmlns/";

// Bits for the table below. The two stop bits end the bulk copy in text and in attribute values;
// the name bits classify ASCII characters.
enum : std::uint8_t { textStop = 1, valueStop = 2, nameStart = 4, nameChar = 8 };

constexpr std::array<std::uint8_t, 256> byteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    bool control = b < 0x20 && b != '\t' && b != '\n';
    // Bytes from 0x80 up stop both scans so that readUtf8 checks them. A carriage return stops
    // them to be turned into a line feed.
    if (control || b >= 0x80 || b == '<' || b == '&' || b == '\r') classes[b] |= textStop | valueStop;
    if (b == '"' || b == '\'') classes[b] |= valueStop;
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    // The colon counts as a name character, so "a:b" is read as one name and taken apart later by
    // split.
    if (letter || b == '_' || b == ':') classes[b] |= nameStart | nameChar;
    if ((b >= '0' && b <= '9') || b == '-' || b == '.') classes[b] |= nameChar;
  }
  return classes;
}();

// Leaves out 0, most control characters, the surrogates, U+FFFE and U+FFFF, and whatever lies
// above U+10FFFF.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(char32_t c) {
  if (c < 0x80) return byteClasses[c] & nameStart;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  if (c < 0x80) return byteClasses[c] & nameChar;
  return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string hex(char32_t c) {
  std::string out;
  text::appendHex(out, c, c > 0xFFFF ? 6 : 4, text::HexCase::upper);
  return out;
}

// A name is read whole into `local`; "a:b" then moves "a" to the prefix. A
// name with nothing before or after its first colon has no prefix.
void split(Name& name) {
  std::string& raw = name.local;
  std::size_t colon = 0;
  while (colon < raw.size() && raw[colon] != ':') ++colon;
  // "a", ":a" and "a:" stay whole. The prefix must be cleared, since the Name may still hold one
  // from an earlier token.
  if (colon == raw.size() || colon == 0 || colon + 1 == raw.size()) {
    name.prefix.clear();
  } else {
    // Splits at the first colon: "x:y:z" becomes prefix "x" and local "y:z". The prefix is copied
    // before the erase destroys it.
    name.prefix.assign(raw, 0, colon);
    raw.erase(0, colon + 1);
  }
}

std::string qualified(const Name& name) {
  return name.prefix.empty() ? name.local : name.prefix + ":" + name.local;
}

// Line feeds in [p, end), eight bytes at a time: a byte of x is zero
// exactly where the input holds a line feed, `marks` has the high bit of
// each such byte set, and the multiplication adds up the marks.
std::uint64_t countLineFeeds(const char* p, const char* end) {
  // Adding 0x7F to the low seven bits sets the high bit unless they are all zero, and cannot carry
  // into the next byte. A line feed gives x = 0x00 and the mark 0x80; the letter A gives x = 0x4B
  // and the mark 0x00.
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  std::uint64_t count = 0;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    // memcpy allows a load from any address. Byte order does not matter, because the marks are
    // only counted.
    std::memcpy(&word, p, 8);
    std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0AULL;
    std::uint64_t marks = ~(((x & low7) + low7) | x | low7);
    // The shift makes each mark a 1 and the product gathers their sum in the top byte, which is at
    // most 8 and so cannot overflow.
    count += ((marks >> 7) * 0x0101010101010101ULL) >> 56;
  }
  for (; p != end; ++p) count += *p == '\n';
  return count;
}


}  // namespace

struct Reader::State {
  // pos equals end at the start, so the first peek or get fills the buffer. The source is held by
  // reference and must outlive the reader.
  explicit State(ByteSource& source) : in(source), buffer(new char[readSize]) { pos = end = buffer.get(); }

  ByteSource& in;
  std::unique_ptr<char[]> buffer;
  const char* pos;
  const char* end;
  std::uint64_t linesBefore = 0;  // line feeds in the buffers already replaced
  bool atEnd = false;
  std::optional<Error> ioError;
  std::optional<Error> failure;
  bool pendingEnd = false;  // after <a/>, the end token is due

  // The raw names of the open elements back to back, and where each starts.
  std::string openNames;
  // Offsets rather than views, because openNames may move its storage as it grows.
  std::vector<std::size_t> openStarts;
  struct Binding {
    std::string prefix;
    std::string space;
    // The number of open elements at the declaration, its own element included; pop uses it to
    // drop the binding.
    std::size_t depth;
  };
  std::vector<Binding> bindings;
  std::string entity;

  // Call it only with pos at end, as it discards the whole buffer. The line feeds are counted
  // before the bytes are overwritten. An error from the source also sets atEnd, so the source is
  // not read again after it.
  bool fill() {
    if (atEnd) return false;
    linesBefore += countLineFeeds(buffer.get(), end);
    pos = end = buffer.get();
    auto got = in.read({buffer.get(), readSize});
    if (!got || *got == 0) {
      if (!got) ioError = got.error();
      atEnd = true;
      return false;
    }
    end = buffer.get() + *got;
    return true;
  }
  // The cast keeps bytes from 0x80 up positive, so that -1 can only mean the end of input or a
  // failed read.
  int peek() { return pos != end || fill() ? static_cast<unsigned char>(*pos) : -1; }
  // A refill comes before the byte is taken, so after a successful get the byte is still in the
  // buffer and --pos can put it back.
  int get() { return pos != end || fill() ? static_cast<unsigned char>(*pos++) : -1; }

  std::unexpected<Error> bad(std::string_view what) const {
    // A failed read looks like the end of input to the parser, so the source's error takes the
    // place of the syntax error that follows from it.
    if (ioError) return std::unexpected(*ioError);
    std::uint64_t line = linesBefore + countLineFeeds(buffer.get(), pos) + 1;
    return fail("XML syntax error on line " + std::to_string(line) + ": " + std::string(what));
  }
  std::unexpected<Error> endOfInput() const { return bad("unexpected end of input"); }

  bool skipSpace() {
    bool any = false;
    while (isSpace(peek())) ++pos, any = true;
    return any;
  }

  Outcome<bool> step(Token& token);
  Outcome<char32_t> readUtf8(std::string& out);
  Outcome<int> takeChar(std::string& out);
  Status readName(std::string& out, std::string_view what);
  Status readReference(std::string& out);
  Status readText(Token& token);
  Status readValue(std::string& out, int quote);
  Status readStartTag(Token& token);
  Status readEndTag(Token& token);
  Status readInstruction(Token& token);
  Status readBang(Token& token);
  Status readUntil(std::string& out, std::string_view terminator);
  Status readDirective(std::string& out);
  Status checkDeclaration(std::string_view instruction);
  void resolve(Token& token);
  void closeElement(Token& token);
  void setSpace(Name& name) const;
  void pop();
  std::string_view lookup(std::string_view prefix) const;
  // Needs at least one open element. The view points into openNames and is void once a name is
  // pushed or popped.
  std::string_view topName() const {
    return std::string_view(openNames).substr(openStarts.back());
  }
};

Reader::Reader(ByteSource& in) : state_(std::make_unique<State>(in)) {}
Reader::~Reader() = default;

Outcome<bool> Reader::next(Token& token) {
  // After an error the position is somewhere inside a token, so reading does not go on and the
  // first error is repeated.
  if (state_->failure) return std::unexpected(*state_->failure);
  auto result = state_->step(token);
  if (!result) state_->failure = result.error();
  return result;
}

Outcome<bool> Reader::State::step(Token& token) {
  // For <a/> the start token went out in the previous call; its end token follows before more
  // input is read.
  if (pendingEnd) {
    pendingEnd = false;
    closeElement(token);
    return true;
  }
  int c = get();
  if (c < 0) {
    if (ioError) return std::unexpected(*ioError);
    // The end of input is accepted only between tokens with no element open; false then reports
    // it.
    if (!openStarts.empty()) return endOfInput();
    return false;
  }
  if (c != '<') {
    // The character belongs to the text, so it is put back for readText.
    --pos;
    TRY(readText(token));
    return true;
  }
  switch (c = get()) {
    case '/':
      TRY(readEndTag(token));
      break;
    case '?':
      TRY(readInstruction(token));
      break;
    case '!':
      TRY(readBang(token));
      break;
    default:
      // At the end of input no byte was taken, so there is none to put back; readStartTag then
      // reports the error.
      if (c >= 0) --pos;
      TRY(readStartTag(token));
  }
  return true;
}

// Appends the character that starts at pos, which is not ASCII.
Outcome<char32_t> Reader::State::readUtf8(std::string& out) {
  auto lead = static_cast<unsigned char>(get());
  int length = 0;
  // Narrowing the second byte's range refuses overlong forms, surrogates and values above
  // U+10FFFF: after 0xE0 it must be at least 0xA0, after 0xED at most 0x9F.
  int low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return bad("invalid UTF-8");
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F and c goes from 0x2 to
  // 0x82 to 0x20AC.
  char32_t c = lead & (0x7F >> length);
  out += static_cast<char>(lead);
  // The narrowed range holds for the second byte alone, so each step resets it. The -1 that peek
  // gives at the end fails the lower bound.
  for (int i = 1; i < length; ++i, low = 0x80, high = 0xBF) {
    int b = peek();
    if (b < low || b > high) return bad("invalid UTF-8");
    ++pos;
    out += static_cast<char>(b);
    c = (c << 6) | (b & 0x3F);
  }
  if (!isXmlChar(c)) return bad("illegal character U+" + hex(c));
  return c;
}

// Appends one character of markup content (comment, instruction, CDATA,
// directive) with line ends normalised; returns its first byte.
Outcome<int> Reader::State::takeChar(std::string& out) {
  int c = peek();
  if (c < 0) return endOfInput();
  if (c >= 0x80) {
    TRY(readUtf8(out));
    return c;
  }
  ++pos;
  if (c == '\r') {
    // peek refills when needed, so a CR LF pair that is split between two buffers still becomes
    // one line feed.
    if (peek() == '\n') ++pos;
    c = '\n';
  } else if (c < 0x20 && c != '\t' && c != '\n') {
    return bad("illegal character U+" + hex(c));
  }
  out += static_cast<char>(c);
  return c;
}

Status Reader::State::readName(std::string& out, std::string_view what) {
  out.clear();
  int c = peek();
  if (c < 0) return endOfInput();
  // A first character beyond ASCII is appended and consumed here. An ASCII one stays in the
  // buffer, is only checked, and is copied by the loop below.
  if (c >= 0x80) c = TRY(readUtf8(out));
  if (!isNameStartChar(c)) return bad("expected " + std::string(what));
  for (;;) {
    const char* p = pos;
    while (p != end && (byteClasses[static_cast<unsigned char>(*p)] & nameChar)) ++p;
    out.append(pos, p);
    pos = p;
    if (p == end) {
      // The part read so far was appended before the refill overwrites it. A name may end with the
      // input; the caller then trips over what is missing.
      if (!fill()) return {};
      continue;
    }
    if (static_cast<unsigned char>(*p) < 0x80) return {};
    if (!isNameChar(TRY(readUtf8(out)))) return bad("invalid character in " + std::string(what) + " " + out);
  }
}

// Starts just after the "&" and appends the character to out, which may already hold text.
Status Reader::State::readReference(std::string& out) {
  if (peek() == '#') {
    ++pos;
    int base = 10;
    if (peek() == 'x') ++pos, base = 16;
    std::uint32_t value = 0;
    int digits = 0;
    for (int c; (c = get()) != ';'; ++digits) {
      int digit = c >= '0' && c <= '9' ? c - '0' : -1;
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return bad("invalid character reference");
      // Clamping to 0x110000, just past the last code point, keeps a long number from wrapping
      // round to a valid character. The next product, at most 0x1100000 plus a digit, fits in 32
      // bits.
      value = std::min<std::uint32_t>(value * base + digit, 0x110000);
    }
    // The digit count catches "&#;", and isXmlChar refuses a clamped value as well as 0.
    if (digits == 0 || !isXmlChar(value)) return bad("invalid character reference");
    text::appendUtf8(out, value);
    return {};
  }
  // Uses its own string because readName clears its target, and out holds the text before the
  // reference.
  TRY(readName(entity, "entity name after &"));
  if (get() != ';') return bad("expected ; after &" + entity);
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
  for (auto [name, c] : entities) {
    if (entity == name) {
      out += c;
      return {};
    }
  }
  return bad("undefined entity &" + entity + ";");
}

Status Reader::State::readText(Token& token) {
  token.kind = Kind::text;
  std::string& out = token.data;
  out.clear();
  for (;;) {
    const char* p = pos;
    while (p != end && !(byteClasses[static_cast<unsigned char>(*p)] & textStop)) ++p;
    out.append(pos, p);
    pos = p;
    if (p == end) {
      // Text that runs to the end of input is still returned as a token; the next step then
      // decides whether the end is allowed.
      if (!fill()) break;
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    // The "<" is left in the buffer for the next step.
    if (c == '<') return {};
    if (c == '&') {
      ++pos;
      TRY(readReference(out));
    } else if (c == '\r' || c < 0x80) {
      TRY(takeChar(out));
    } else {
      TRY(readUtf8(out));
    }
  }
  if (ioError) return std::unexpected(*ioError);
  return {};
}

Status Reader::State::readValue(std::string& out, int quote) {
  out.clear();
  for (;;) {
    const char* p = pos;
    while (p != end && !(byteClasses[static_cast<unsigned char>(*p)] & valueStop)) ++p;
    out.append(pos, p);
    pos = p;
    if (p == end) {
      if (!fill()) return endOfInput();
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    if (c == quote) {
      ++pos;
      return {};
    }
    // The other kind of quote is plain text inside the value, as in "it's".
    if (c == '"' || c == '\'') {
      out += static_cast<char>(c);
      ++pos;
    } else if (c == '&') {
      ++pos;
      TRY(readReference(out));
    } else if (c == '<') {
      return bad("unescaped < in attribute value");
    } else if (c < 0x80) {
      TRY(takeChar(out));
    } else {
      TRY(readUtf8(out));
    }
  }
}

Status Reader::State::readStartTag(Token& token) {
  TRY(readName(token.name.local, "element name after <"));
  token.kind = Kind::start;
  // Records the name as written, before split, so that end tags are compared with prefix and all.
  openStarts.push_back(openNames.size());
  openNames += token.name.local;
  std::size_t count = 0;
  for (;;) {
    bool spaced = skipSpace();
    int c = get();
    if (c == '>') break;
    if (c == '/') {
      if (get() != '>') return bad("expected > after / in <" + std::string(topName()) + ">");
      pendingEnd = true;
      break;
    }
    if (c < 0) return endOfInput();
    --pos;
    if (!spaced) return bad("expected white space, > or /> in <" + std::string(topName()) + ">");
    // Attributes left from an earlier token are overwritten in place, which reuses their strings;
    // the resize after the loop drops the surplus.
    if (count == token.attributes.size()) token.attributes.emplace_back();
    Attribute& attribute = token.attributes[count++];
    TRY(readName(attribute.name.local, "attribute name"));
    split(attribute.name);
    skipSpace();
    if (get() != '=') return bad("attribute " + qualified(attribute.name) + " has no value");
    skipSpace();
    int quote = get();
    if (quote != '"' && quote != '\'') return bad("value of attribute " + qualified(attribute.name) + " is not quoted");
    TRY(readValue(attribute.value, quote));
  }
  token.attributes.resize(count);
  split(token.name);
  // Runs after the last attribute, because a namespace declaration may stand after the names that
  // use it.
  resolve(token);
  return {};
}

Status Reader::State::readEndTag(Token& token) {
  TRY(readName(token.name.local, "element name after </"));
  skipSpace();
  int c = get();
  if (c < 0) return endOfInput();
  if (c != '>') return bad("expected > after </" + token.name.local);
  if (openStarts.empty()) return bad("unexpected end tag </" + token.name.local + ">");
  if (topName() != token.name.local)
    return bad("element <" + std::string(topName()) + "> closed by </" + token.name.local + ">");
  token.kind = Kind::end;
  split(token.name);
  // Must come before pop, since a prefix declared on the element itself also applies to its end
  // tag.
  setSpace(token.name);
  pop();
  return {};
}

Status Reader::State::readInstruction(Token& token) {
  token.kind = Kind::procInst;
  TRY(readName(token.target, "target after <?"));
  token.data.clear();
  // White space must separate target and data. Without it only an immediate "?>" is accepted, as
  // in <?a?>.
  if (skipSpace()) {
    TRY(readUntil(token.data, "?>"));
  } else {
    int c = get();
    if (c < 0) return endOfInput();
    if (c != '?' || get() != '>') return bad("expected white space after <?" + token.target);
  }
  if (token.target == "xml") TRY(checkDeclaration(token.data));
  return {};
}

Status Reader::State::readBang(Token& token) {
  int c = peek();
  if (c == '-') {
    ++pos;
    if (get() != '-') return bad("expected <!-- at the start of a comment");
    token.kind = Kind::comment;
    // Stops at the first "--", so a comment like <!-- a -- b --> fails the check for ">" that
    // follows.
    TRY(readUntil(token.data, "--"));
    if (get() != '>') return bad("\"--\" inside a comment");
    return {};
  }
  if (c == '[') {
    for (char expected : std::string_view("[CDATA["))
      if (get() != expected) return bad("expected <![CDATA[");
    // A CDATA section is a text token of its own and is not joined with the text around it; an
    // empty one gives empty data.
    token.kind = Kind::text;
    return readUntil(token.data, "]]>");
  }
  token.kind = Kind::directive;
  return readDirective(token.data);
}

Status Reader::State::readUntil(std::string& out, std::string_view terminator) {
  out.clear();
  for (;;) {
    int c = TRY(takeChar(out));
    // Comparing one byte first spares the suffix check for most characters. The terminator was
    // appended like content, so it is cut off again.
    if (c == terminator.back() && out.ends_with(terminator)) {
      out.resize(out.size() - terminator.size());
      return {};
    }
  }
}

// A directive ends at the first ">" outside quotes, nested brackets and
// comments, so that a document type with an internal subset stays whole.
Status Reader::State::readDirective(std::string& out) {
  out.clear();
  int depth = 0;
  int quote = 0;
  for (;;) {
    int c = TRY(takeChar(out));
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth == 0) {
        // takeChar has already appended the closing ">", which is not part of the directive.
        out.pop_back();
        return {};
      }
      --depth;
    } else if (c == '-' && out.ends_with("<!--")) {
      // The "<" of "<!--" had raised the depth, and the comment's own ">" is consumed below, so
      // the step is taken back here.
      --depth;
      // Three more characters are required, so that the dashes of the opening cannot also serve as
      // the closing in "<!-->".
      std::size_t start = out.size();
      while (out.size() - start < 3 || !out.ends_with("-->")) TRY(takeChar(out));
    }
  }
}

Status Reader::State::checkDeclaration(std::string_view text) {
  std::optional<std::string_view> version, encoding;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && isSpace(text[i])) ++i;
  };
  for (skip(); i < text.size(); skip()) {
    std::size_t start = i;
    while (i < text.size() && (byteClasses[static_cast<unsigned char>(text[i])] & nameChar)) ++i;
    std::string_view name = text.substr(start, i - start);
    skip();
    if (name.empty() || i == text.size() || text[i] != '=') return bad("malformed XML declaration");
    ++i;
    skip();
    if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return bad("malformed XML declaration");
    // Looks for the same quote character that opened the value, so the other kind may occur inside
    // it.
    std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return bad("malformed XML declaration");
    std::string_view value = text.substr(i + 1, close - i - 1);
    i = close + 1;
    // Neither field is required, and other names such as standalone are passed over.
    if (name == "version") version = value;
    if (name == "encoding") encoding = value;
  }
  if (version && *version != "1.0") return bad("unsupported XML version \"" + std::string(*version) + "\"");
  if (encoding && !text::equalsIgnoringAsciiCase(*encoding, "utf-8"))
    return bad("unsupported encoding \"" + std::string(*encoding) + "\"");
  return {};
}

std::string_view Reader::State::lookup(std::string_view prefix) const {
  if (prefix == "xml") return xmlSpace;
  if (prefix == "xmlns") return xmlnsSpace;
  // Searches from the newest binding, so an inner declaration hides an outer one. A prefix with no
  // binding gives an empty space rather than an error.
  for (auto b = bindings.rbegin(); b != bindings.rend(); ++b)
    if (b->prefix == prefix) return b->space;
  return {};
}

void Reader::State::resolve(Token& token) {
  using namespace std::literals;
  // Declarations are collected before names are resolved. xmlns="u" is stored under the empty
  // prefix, xmlns:p="u" under "p". readStartTag has already pushed the element, so the depth
  // counts it.
  for (const Attribute& a : token.attributes) {
    if (a.name.prefix.empty() ? a.name.local == "xmlns"sv : a.name.prefix == "xmlns"sv)
      bindings.push_back({a.name.prefix.empty() ? "" : a.name.local, a.value, openStarts.size()});
  }
  setSpace(token.name);
  // An attribute without a prefix gets no namespace, even when a default one is in force.
  for (Attribute& a : token.attributes) {
    if (!a.name.prefix.empty())
      a.name.space.assign(lookup(a.name.prefix));
    else if (a.name.local == "xmlns"sv)
      a.name.space.assign(xmlnsSpace);
    else
      a.name.space.clear();
  }
}

// Most timelines declare no namespace; their names skip the lookup.
void Reader::State::setSpace(Name& name) const {
  if (bindings.empty() && name.prefix.empty())
    name.space.clear();
  else
    name.space.assign(lookup(name.prefix));
}

// The end of an empty element. The token usually still holds the start
// tag's name, unless the caller changed it.
void Reader::State::closeElement(Token& token) {
  token.kind = Kind::end;
  // After a split the token holds only the local part, so a prefixed name is restored from the
  // stack; an unchanged plain name needs no copy.
  if (!token.name.prefix.empty() || token.name.local != topName()) token.name.local.assign(topName());
  split(token.name);
  setSpace(token.name);
  pop();
}

void Reader::State::pop() {
  while (!bindings.empty() && bindings.back().depth == openStarts.size()) bindings.pop_back();
  // The bindings are dropped first because their depth is compared with the stack's size before it
  // shrinks. openNames is cut back to the start of the last name while that offset is still there.
  openNames.resize(openStarts.back());
  openStarts.pop_back();
}

}  // namespace veltrix::legacy
