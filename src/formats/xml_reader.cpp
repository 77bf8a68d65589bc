// The reader keeps one window of the input and hands out tokens as views into
// it. A token is scanned in two steps: the first only looks (it checks every
// byte and finds where the token ends), the second replaces references and
// line ends in place, which only ever shortens a field. So when a token runs
// past the end of the window, nothing has changed yet: the window moves the
// token to its front (growing when one token fills it), reads on and scans
// the token again from its start. Runs of ordinary bytes are skipped with a
// table; no step recurses, so hostile nesting costs memory for the open
// names, never stack.
//
// Line numbers cost nothing until an error: the line feeds of the bytes that
// leave the window are counted when they leave, the rest when an error is
// reported. A token changed in place has its line feeds counted before the
// change, so that the count always reads the input as it came.
//
// Some constructs are handed over verbatim rather than refused: declarations
// anywhere, directives, several top-level elements and text outside the root.
// The timeline code copies documents it does not fully understand and
// decides itself what a timeline may hold.
#include "formats/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/text.h"

namespace veltrix::xml {
namespace {

constexpr std::size_t windowSize = 1 << 16;

constexpr std::size_t noBinding = static_cast<std::size_t>(-1);

// Each namespace prefix ever declared in a document, with the index of its
// innermost binding in scope (noBinding when none is): open addressing over
// a power-of-two table whose entries are never removed, so that a look-up
// costs one hash however many prefixes are declared. The default namespace
// (the empty prefix) has a slot of its own and costs none.
class PrefixTable {
 public:
  // The prefix's slot, made (holding noBinding) when the prefix is new. It
  // stays where it is as other prefixes are added.
  std::size_t& slot(std::string_view prefix) {
    if (prefix.empty()) return defaultBinding_;
    if (cells_.empty()) cells_.assign(16, 0);
    const std::size_t hash = std::hash<std::string_view>()(prefix);
    const std::size_t cell = probe(prefix, hash);
    if (cells_[cell] != 0) return entries_[cells_[cell] - 1].binding;
    entries_.push_back({hash, names_.size(), prefix.size(), noBinding});
    names_ += prefix;
    cells_[cell] = entries_.size();
    if (entries_.size() * 2 > cells_.size()) grow();
    return entries_.back().binding;
  }
  std::size_t binding(std::string_view prefix) const {
    if (prefix.empty()) return defaultBinding_;
    if (entries_.empty()) return noBinding;
    const std::size_t cell = cells_[probe(prefix, std::hash<std::string_view>()(prefix))];
    return cell == 0 ? noBinding : entries_[cell - 1].binding;
  }

 private:
  struct Entry {
    std::size_t hash;
    std::size_t at, size;  // the prefix's bytes in names_
    std::size_t binding;
  };
  // The cell that holds the prefix, or the empty cell where it would go.
  std::size_t probe(std::string_view prefix, std::size_t hash) const {
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (cells_[i] == 0) return i;
      const Entry& e = entries_[cells_[i] - 1];
      if (e.hash == hash && std::string_view(names_).substr(e.at, e.size) == prefix) return i;
    }
  }
  void grow() {
    std::vector<std::size_t> cells(cells_.size() * 2, 0);
    const std::size_t mask = cells.size() - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      std::size_t i = entries_[n].hash & mask;
      while (cells[i] != 0) i = (i + 1) & mask;
      cells[i] = n + 1;
    }
    cells_ = std::move(cells);
  }

  std::deque<Entry> entries_;       // a deque, so that slots stay put
  std::vector<std::size_t> cells_;  // an entry's index plus one; 0 when empty
  std::string names_;
  std::size_t defaultBinding_ = noBinding;
};

constexpr std::string_view xmlSpace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view xmlnsSpace = "http://www.w3.org/2000/xmlns/";

enum : std::uint8_t {
  textStop = 1,
  valueStop = 2,
  nameStart = 4,
  nameChar = 8,
  spaceChar = 16,
  plainStart = 32,  // ASCII name characters but the colon
  plainChar = 64,
};

constexpr std::array<std::uint8_t, 256> byteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    bool control = b < 0x20 && b != '\t' && b != '\n';
    if (control || b >= 0x80 || b == '<' || b == '&' || b == '\r') classes[b] |= textStop | valueStop;
    if (b == '"' || b == '\'') classes[b] |= valueStop;
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (letter || b == '_' || b == ':') classes[b] |= nameStart | nameChar;
    if ((b >= '0' && b <= '9') || b == '-' || b == '.') classes[b] |= nameChar;
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') classes[b] |= spaceChar;
    if ((classes[b] & nameStart) && b != ':') classes[b] |= plainStart;
    if ((classes[b] & nameChar) && b != ':') classes[b] |= plainChar;
  }
  return classes;
}();

inline unsigned byteAt(const char* p) { return static_cast<unsigned char>(*p); }

// The first byte from p on whose class has a bit of `stop`, or end.
inline const char* skipTo(const char* p, const char* end, std::uint8_t stop) {
  while (end - p >= 4) {
    if (byteClasses[byteAt(p)] & stop) return p;
    if (byteClasses[byteAt(p + 1)] & stop) return p + 1;
    if (byteClasses[byteAt(p + 2)] & stop) return p + 2;
    if (byteClasses[byteAt(p + 3)] & stop) return p + 3;
    p += 4;
  }
  while (p != end && !(byteClasses[byteAt(p)] & stop)) ++p;
  return p;
}

inline const char* skipWhile(const char* p, const char* end, std::uint8_t keep) {
  while (p != end && (byteClasses[byteAt(p)] & keep)) ++p;
  return p;
}

// Names of ASCII characters but the colon, four bytes at a time: most names
// are several bytes long, while runs of white space are mostly one.
[[gnu::always_inline]] inline const char* skipPlainName(const char* p, const char* end) {
  while (end - p >= 4) {
    if (!(byteClasses[byteAt(p)] & plainChar)) return p;
    if (!(byteClasses[byteAt(p + 1)] & plainChar)) return p + 1;
    if (!(byteClasses[byteAt(p + 2)] & plainChar)) return p + 2;
    if (!(byteClasses[byteAt(p + 3)] & plainChar)) return p + 3;
    p += 4;
  }
  return skipWhile(p, end, plainChar);
}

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

constexpr std::pair<std::string_view, char> entities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};

// "a:b" has the prefix "a"; a name with nothing before or after its first
// colon has none.
NameView split(std::string_view raw) {
  std::size_t colon = raw.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == raw.size()) return {{}, {}, raw};
  return {raw.substr(0, colon), {}, raw.substr(colon + 1)};
}

// Line feeds in [p, end), found by memchr: every byte of the input passes
// through here once, and the lines of a timeline are long enough for memchr
// to skip most of them.
std::uint64_t countLineFeeds(const char* p, const char* end) {
  std::uint64_t count = 0;
  while (p != end && (p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
    ++count;
    ++p;
  }
  return count;
}

// The character that a checked reference stands for; `p` is just after the
// "&" and ends up after the ";".
char32_t referenced(const char*& p) {
  const char* name = p;
  while (*p != ';') ++p;
  std::string_view written(name, p - name);
  ++p;
  if (written.starts_with('#')) {
    char32_t value = 0;
    if (written.starts_with("#x"))
      for (char digit : written.substr(2)) value = value * 16 + text::hexValue(digit);
    else
      for (char digit : written.substr(1)) value = value * 10 + (digit - '0');
    return value;
  }
  for (auto [entity, c] : entities)
    if (entity == written) return static_cast<unsigned char>(c);
  return 0;
}

// Writes the UTF-8 form of a scalar value; returns the bytes written.
std::size_t putUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Replaces references (when asked) and line ends in a checked field, in
// place, and returns the shorter field; no reference is longer than what it
// stands for. Only bytes of the field itself are changed.
std::string_view decodeInPlace(char* begin, const char* end, bool references) {
  char* out = begin;
  for (const char* p = begin; p != end;) {
    const char* run = p;
    while (p != end && *p != '\r' && !(references && *p == '&')) ++p;
    std::memmove(out, run, p - run);
    out += p - run;
    if (p == end) break;
    if (*p == '\r') {
      *out++ = '\n';
      if (++p != end && *p == '\n') ++p;
      continue;
    }
    ++p;
    out += putUtf8(out, referenced(p));
  }
  return {begin, static_cast<std::size_t>(out - begin)};
}

// Where a scan stands: the token is complete, it runs past the window, or
// the input is not well-formed (what and where are kept beside).
enum class Scan : std::uint8_t { done, more, bad };

}  // namespace

struct Reader::State {
  explicit State(ByteSource& source) : in(source), window(new char[windowSize]) {
    pos = end = window.get();
    counted = pos;
  }

  ByteSource& in;
  std::unique_ptr<char[]> window;
  std::size_t capacity = windowSize;
  char* pos;            // the next token starts here
  char* end;            // the bytes read so far end here
  const char* counted;  // the line feeds before here are in linesBefore
  std::uint64_t linesBefore = 0;
  bool atEnd = false;
  std::optional<Error> ioError;
  std::optional<Error> failure;
  bool pendingEnd = false;  // after <a/>, the end token is due
  bool pendingPop = false;  // the element of the last end token is still open

  // The raw names of the open elements back to back, and where each starts.
  std::string openNames;
  std::vector<std::size_t> openStarts;
  std::size_t prefixedOpen = 0;  // open elements whose name has a colon
  // The namespace declarations in scope, oldest first; each remembers the
  // binding of its prefix that it hides, which closing its element puts
  // back. The namespace names lie back to back in `boundSpaces`, which
  // closing cuts back.
  struct Binding {
    std::size_t* slot;  // its prefix's in `prefixes`; stays put as prefixes are added
    std::size_t hidden;
    std::size_t spaceAt;
    std::size_t spaceSize;
    std::size_t depth;
  };
  std::vector<Binding> bindings;
  PrefixTable prefixes;
  std::string boundSpaces;
  std::vector<AttributeView> attributes;
  std::vector<std::uint8_t> decodeValue;  // per attribute: holds a reference or CR
  std::string_view openingName;           // the raw name of the start tag just read

  const char* badAt = nullptr;
  std::string badWhat;
  // A scan looked past the last byte of the input. A failed read counts
  // from then on: the window reads ahead, but a scan that stays within what
  // came before the failure still reports its own error.
  bool lookedPastEnd = false;

  Scan fault(const char* at, std::string what) {
    badAt = at;
    badWhat = std::move(what);
    return Scan::bad;
  }
  // At the end of the window: more to read, or the end of the input.
  Scan moreOr(Scan atInputEnd) {
    if (!atEnd) return Scan::more;
    lookedPastEnd = true;
    return atInputEnd;
  }
  Scan endOfInput() {
    lookedPastEnd = true;
    return fault(end, "unexpected end of input");
  }
  // For a look at p once more bytes are ruled out: whether the input ends there.
  bool endsAt(const char* p) {
    if (p != end) return false;
    lookedPastEnd = true;
    return true;
  }

  std::unexpected<Error> bad(const char* at, std::string_view what) const {
    if (ioError && lookedPastEnd) return std::unexpected(*ioError);
    std::uint64_t line = linesBefore + countLineFeeds(counted, at) + 1;
    return fail("XML syntax error on line " + std::to_string(line) + ": " + std::string(what));
  }

  void countLinesTo(const char* p) {
    if (counted >= p) return;
    linesBefore += countLineFeeds(counted, p);
    counted = p;
  }

  bool fill();
  Outcome<bool> step(TokenView& token);
  bool quick(TokenView& token);
  bool quickText(TokenView& token);
  bool quickEnd(TokenView& token);
  bool quickStart(TokenView& token);
  Scan scan(TokenView& token, const char*& p);
  Scan utf8(const char*& p, char32_t& c);
  Scan name(const char*& p, std::string_view what);
  Scan reference(const char*& p);
  Scan spaces(const char*& p, bool& any);
  Scan markupChar(const char*& p, int& c, std::size_t& added, bool& lineEnds);
  Scan until(const char*& p, std::string_view terminator, std::string_view& content, bool& lineEnds);
  Scan text(TokenView& token, const char*& p, bool& decode);
  Scan value(const char*& p, char quote, std::string_view& out, bool& decode);
  Scan startTag(TokenView& token, const char*& p);
  Scan endTag(TokenView& token, const char*& p);
  Scan instruction(TokenView& token, const char*& p, bool& lineEnds);
  Scan bang(TokenView& token, const char*& p, bool& lineEnds);
  Scan directive(const char*& p, std::string_view& content, bool& lineEnds);
  Status checkDeclaration(std::string_view instruction, const char* at) const;
  void openElement(TokenView& token);
  void closeElement(TokenView& token);
  void setSpace(NameView& name) const;
  void bind(std::string_view prefix, std::string_view space);
  void pop();
  std::string_view lookup(std::string_view prefix) const;
  std::string_view topName() const { return std::string_view(openNames).substr(openStarts.back()); }
};

// Keeps the bytes from pos on, at the front of the window, and reads more
// behind them; false when nothing more came.
bool Reader::State::fill() {
  if (atEnd) return false;
  char* base = window.get();
  countLinesTo(pos);
  std::size_t kept = end - pos;
  std::memmove(base, pos, kept);
  if (kept > capacity / 2) {
    capacity *= 2;
    std::unique_ptr<char[]> larger(new char[capacity]);
    std::memcpy(larger.get(), base, kept);
    window = std::move(larger);
    base = window.get();
  }
  pos = base;
  end = base + kept;
  counted = base;
  // The window is filled up, even from a source that hands out a few bytes
  // at a time: each refill scans the unfinished token again.
  char* const limit = base + capacity;
  while (end != limit) {
    auto got = in.read({end, static_cast<std::size_t>(limit - end)});
    if (!got || *got == 0) {
      if (!got) ioError = got.error();
      atEnd = true;
      break;
    }
    end += *got;
  }
  return end != base + kept;
}

Reader::Reader(ByteSource& in) : state_(std::make_unique<State>(in)) {}
Reader::~Reader() = default;

// The common token takes the short way; step() does the rest.
Outcome<bool> Reader::next(TokenView& token) {
  State& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.pendingPop) {
    s.pendingPop = false;
    s.pop();
  }
  if (!s.pendingEnd && s.pos != s.end && s.quick(token)) return true;
  auto result = s.step(token);
  if (!result) s.failure = result.error();
  return result;
}

Outcome<bool> Reader::next(Token& token) {
  TokenView view;
  if (!TRY(next(view))) return false;
  auto copyName = [](Name& to, const NameView& from) {
    to.prefix.assign(from.prefix);
    to.space.assign(from.space);
    to.local.assign(from.local);
  };
  token.kind = view.kind;
  switch (view.kind) {
    case Kind::start:
      token.attributes.resize(view.attributes.size());
      for (std::size_t i = 0; i < view.attributes.size(); ++i) {
        copyName(token.attributes[i].name, view.attributes[i].name);
        token.attributes[i].value.assign(view.attributes[i].value);
      }
      [[fallthrough]];
    case Kind::end:
      copyName(token.name, view.name);
      break;
    case Kind::procInst:
      token.target.assign(view.target);
      [[fallthrough]];
    default:
      token.data.assign(view.data);
  }
  return true;
}

// The end of an empty element, a token at the end of the window, and every
// token that quick() leaves.
Outcome<bool> Reader::State::step(TokenView& token) {
  if (pendingEnd) {
    pendingEnd = false;
    closeElement(token);
    return true;
  }
  if (pos == end) {
    if (!fill()) {
      lookedPastEnd = true;
      if (ioError) return std::unexpected(*ioError);
      if (!openStarts.empty()) return bad(end, "unexpected end of input");
      return false;
    }
    if (quick(token)) return true;
  }
  for (;;) {
    const char* p = pos;
    Scan scanned = scan(token, p);
    if (scanned == Scan::bad) return bad(badAt, badWhat);
    if (scanned == Scan::done) {
      pos = const_cast<char*>(p);
      break;
    }
    fill();  // at the end of the input the scan runs once more and settles
  }
  if (token.kind == Kind::procInst && token.target == "xml") TRY(checkDeclaration(token.data, pos));
  return true;
}

// The common tokens in one pass: text up to markup without references, line
// ends or bytes beyond ASCII, and tags with ASCII names without a colon and
// values without references or line ends, while no namespace is bound. For
// anything else, and for a token that runs past the window, it leaves
// everything as it was and scan() takes the token, as it takes every token
// that is not well-formed. For the tokens it takes, it gives exactly what
// scan() would.
bool Reader::State::quick(TokenView& token) {
  if (*pos != '<') return quickText(token);
  if (!bindings.empty() || pos + 1 == end) return false;
  return pos[1] == '/' ? quickEnd(token) : quickStart(token);
}

bool Reader::State::quickText(TokenView& token) {
  const char* p = skipTo(pos, end, textStop);
  if (p == end || *p != '<') return false;
  token.kind = Kind::text;
  token.data = {pos, static_cast<std::size_t>(p - pos)};
  pos = const_cast<char*>(p);
  return true;
}

// The name of an end tag can only be that of the open element, so it is
// compared rather than scanned.
bool Reader::State::quickEnd(TokenView& token) {
  if (openStarts.empty() || prefixedOpen != 0) return false;
  const std::string_view open = topName();
  const char* name = pos + 2;
  if (static_cast<std::size_t>(end - name) <= open.size() || std::memcmp(name, open.data(), open.size()) != 0)
    return false;
  const char* p = skipWhile(name + open.size(), end, spaceChar);
  if (p == end || *p != '>') return false;
  token.kind = Kind::end;
  token.name = {{}, {}, {name, open.size()}};
  pendingPop = true;
  pos = const_cast<char*>(p + 1);
  return true;
}

bool Reader::State::quickStart(TokenView& token) {
  const char* p = pos + 1;
  const char* name = p;
  if (!(byteClasses[byteAt(p)] & plainStart)) return false;
  p = skipPlainName(p, end);
  std::string_view raw(name, p - name);
  std::size_t count = 0;
  bool empty = false;
  for (;;) {
    const char* before = p;
    p = skipWhile(p, end, spaceChar);
    if (p == end) return false;
    if (*p == '>') {
      ++p;
      break;
    }
    if (*p == '/') {
      if (p + 1 == end || p[1] != '>') return false;
      p += 2;
      empty = true;
      break;
    }
    if (p == before || !(byteClasses[byteAt(p)] & plainStart)) return false;
    const char* attributeName = p;
    p = skipPlainName(p, end);
    std::string_view local(attributeName, p - attributeName);
    if (p == end || *p != '=' || ++p == end || (*p != '"' && *p != '\'') || local == "xmlns") return false;
    const char quote = *p++;
    const char* value = p;
    for (;;) {
      p = skipTo(p, end, valueStop);
      if (p == end) return false;
      if (*p == quote) break;
      if (*p != '"' && *p != '\'') return false;
      ++p;
    }
    if (count == attributes.size()) {
      attributes.emplace_back();
      decodeValue.emplace_back();
    }
    attributes[count++] = {{{}, {}, local}, {value, static_cast<std::size_t>(p - value)}};
    ++p;
  }
  token.kind = Kind::start;
  token.name = {{}, {}, raw};
  token.attributes = {attributes.data(), count};
  openStarts.push_back(openNames.size());
  openNames += raw;
  pendingEnd = empty;
  pos = const_cast<char*>(p);
  return true;
}

// Scans the token at p and, once it is complete, replaces in place and
// opens its element; p ends up after it.
Scan Reader::State::scan(TokenView& token, const char*& p) {
  bool references = false;  // text holding a reference or a line end to replace
  bool lineEnds = false;    // markup content holding a line end to replace
  Scan scanned;
  if (*p != '<') {
    scanned = text(token, p, references);
    // Text that runs into a failed read is lost with it: the read's error
    // stands in for whatever the rest would have been.
    if (scanned == Scan::done && p == end && ioError) return fault(p, "read failed");
  } else if (++p == end) {
    scanned = moreOr(endOfInput());
  } else {
    switch (*p) {
      case '/':
        scanned = endTag(token, ++p);
        break;
      case '?':
        scanned = instruction(token, ++p, lineEnds);
        break;
      case '!':
        scanned = bang(token, ++p, lineEnds);
        break;
      default:
        scanned = startTag(token, p);
    }
  }
  if (scanned != Scan::done) return scanned;
  if (token.kind == Kind::start) {
    openElement(token);
  } else if (references || lineEnds) {
    countLinesTo(p);
    char* field = const_cast<char*>(token.data.data());
    token.data = decodeInPlace(field, field + token.data.size(), references);
  }
  return Scan::done;
}

// `p` is at a byte of 0x80 or more.
Scan Reader::State::utf8(const char*& p, char32_t& c) {
  unsigned lead = byteAt(p++);
  int length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else
    return fault(p, "invalid UTF-8");
  c = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i, low = 0x80, high = 0xBF) {
    if (p == end) return moreOr(fault(p, "invalid UTF-8"));
    unsigned b = byteAt(p);
    if (b < low || b > high) return fault(p, "invalid UTF-8");
    ++p;
    c = (c << 6) | (b & 0x3F);
  }
  if (!isXmlChar(c)) return fault(p, "illegal character U+" + hex(c));
  return Scan::done;
}

Scan Reader::State::name(const char*& p, std::string_view what) {
  const char* start = p;
  if (p == end) return moreOr(endOfInput());
  char32_t c = byteAt(p);
  if (c >= 0x80) {
    if (Scan s = utf8(p, c); s != Scan::done) return s;
    if (!isNameStartChar(c)) return fault(p, "expected " + std::string(what));
  } else if (!(byteClasses[c] & nameStart)) {
    return fault(p, "expected " + std::string(what));
  }
  for (;;) {
    p = skipWhile(p, end, nameChar);
    if (p == end) return moreOr(Scan::done);
    if (byteAt(p) < 0x80) return Scan::done;
    if (Scan s = utf8(p, c); s != Scan::done) return s;
    if (!isNameChar(c))
      return fault(p, "invalid character in " + std::string(what) + " " + std::string(start, p));
  }
}

// `p` is just after the "&".
Scan Reader::State::reference(const char*& p) {
  if (p == end && !atEnd) return Scan::more;
  if (!endsAt(p) && *p == '#') {
    ++p;
    int base = 10;
    if (p == end && !atEnd) return Scan::more;
    if (!endsAt(p) && *p == 'x') ++p, base = 16;
    std::uint32_t value = 0;
    for (int digits = 0;; ++digits) {
      if (p == end) return moreOr(fault(p, "invalid character reference"));
      int c = byteAt(p++);
      if (c == ';') {
        if (digits == 0 || !isXmlChar(value)) return fault(p, "invalid character reference");
        return Scan::done;
      }
      int digit = c >= '0' && c <= '9' ? c - '0' : -1;
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return fault(p, "invalid character reference");
      value = std::min<std::uint32_t>(value * base + digit, 0x110000);
    }
  }
  const char* start = p;
  if (Scan s = name(p, "entity name after &"); s != Scan::done) return s;
  std::string entity(start, p);
  if (p == end) return moreOr(fault(p, "expected ; after &" + entity));
  if (*p++ != ';') return fault(p, "expected ; after &" + entity);
  for (auto [known, c] : entities)
    if (entity == known) return Scan::done;
  return fault(p, "undefined entity &" + entity + ";");
}

Scan Reader::State::spaces(const char*& p, bool& any) {
  const char* from = p;
  p = skipWhile(p, end, spaceChar);
  any = p != from;
  return p == end ? moreOr(Scan::done) : Scan::done;
}

// One character of markup content (comment, instruction, CDATA, directive):
// `c` is its first byte, or a line feed for a line end, and `added` the
// length it has once line ends are replaced.
Scan Reader::State::markupChar(const char*& p, int& c, std::size_t& added, bool& lineEnds) {
  if (p == end) return moreOr(endOfInput());
  c = byteAt(p);
  if (c >= 0x80) {
    const char* from = p;
    char32_t decoded;
    if (Scan s = utf8(p, decoded); s != Scan::done) return s;
    added = p - from;
    return Scan::done;
  }
  ++p;
  added = 1;
  if (c == '\r') {
    if (p == end && !atEnd) return Scan::more;
    if (!endsAt(p) && *p == '\n') ++p;
    c = '\n';
    lineEnds = true;
  } else if (c < 0x20 && c != '\t' && c != '\n') {
    return fault(p, "illegal character U+" + hex(c));
  }
  return Scan::done;
}

// Content up to the first `terminator`; the terminator holds no line end, so
// it ends the content as read exactly where it ends the content as written.
Scan Reader::State::until(const char*& p, std::string_view terminator, std::string_view& content,
                          bool& lineEnds) {
  const char* start = p;
  for (;;) {
    int c;
    std::size_t added;
    if (Scan s = markupChar(p, c, added, lineEnds); s != Scan::done) return s;
    if (c == terminator.back() && static_cast<std::size_t>(p - start) >= terminator.size() &&
        std::string_view(p - terminator.size(), terminator.size()) == terminator) {
      content = {start, static_cast<std::size_t>(p - start) - terminator.size()};
      return Scan::done;
    }
  }
}

Scan Reader::State::text(TokenView& token, const char*& p, bool& decode) {
  const char* start = p;
  for (;;) {
    p = skipTo(p, end, textStop);
    if (p == end) {
      if (moreOr(Scan::done) == Scan::more) return Scan::more;
      break;
    }
    unsigned c = byteAt(p);
    if (c == '<') break;
    if (c == '&') {
      decode = true;
      if (Scan s = reference(++p); s != Scan::done) return s;
    } else if (c == '\r') {
      decode = true;
      ++p;
    } else if (c < 0x80) {
      return fault(p + 1, "illegal character U+" + hex(c));
    } else {
      char32_t decoded;
      if (Scan s = utf8(p, decoded); s != Scan::done) return s;
    }
  }
  token.kind = Kind::text;
  token.data = {start, static_cast<std::size_t>(p - start)};
  return Scan::done;
}

// `p` is just after the opening quote.
Scan Reader::State::value(const char*& p, char quote, std::string_view& out, bool& decode) {
  const char* start = p;
  for (;;) {
    p = skipTo(p, end, valueStop);
    if (p == end) return moreOr(endOfInput());
    unsigned c = byteAt(p);
    if (c == static_cast<unsigned char>(quote)) {
      out = {start, static_cast<std::size_t>(p - start)};
      ++p;
      return Scan::done;
    }
    if (c == '"' || c == '\'') {
      ++p;
    } else if (c == '&') {
      decode = true;
      if (Scan s = reference(++p); s != Scan::done) return s;
    } else if (c == '<') {
      return fault(p, "unescaped < in attribute value");
    } else if (c == '\r') {
      decode = true;
      ++p;
    } else if (c < 0x80) {
      return fault(p + 1, "illegal character U+" + hex(c));
    } else {
      char32_t decoded;
      if (Scan s = utf8(p, decoded); s != Scan::done) return s;
    }
  }
}

// `p` is just after the "<".
Scan Reader::State::startTag(TokenView& token, const char*& p) {
  const char* nameStart = p;
  if (Scan s = name(p, "element name after <"); s != Scan::done) return s;
  std::string_view raw(nameStart, p - nameStart);
  auto tagName = [&] { return std::string("<").append(raw).append(">"); };
  std::size_t count = 0;
  bool empty = false;
  for (;;) {
    bool spaced;
    if (Scan s = spaces(p, spaced); s != Scan::done) return s;
    if (p == end) return endOfInput();
    char c = *p;
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      if (++p == end) return moreOr(fault(p, "expected > after / in " + tagName()));
      if (*p++ != '>') return fault(p, "expected > after / in " + tagName());
      empty = true;
      break;
    }
    if (!spaced) return fault(p, "expected white space, > or /> in " + tagName());
    const char* attributeStart = p;
    if (Scan s = name(p, "attribute name"); s != Scan::done) return s;
    std::string_view attributeName(attributeStart, p - attributeStart);
    if (Scan s = spaces(p, spaced); s != Scan::done) return s;
    if (p == end) return fault(p, "attribute " + std::string(attributeName) + " has no value");
    if (*p++ != '=') return fault(p, "attribute " + std::string(attributeName) + " has no value");
    if (Scan s = spaces(p, spaced); s != Scan::done) return s;
    if (p == end) return fault(p, "value of attribute " + std::string(attributeName) + " is not quoted");
    char quote = *p++;
    if (quote != '"' && quote != '\'')
      return fault(p, "value of attribute " + std::string(attributeName) + " is not quoted");
    if (count == attributes.size()) {
      attributes.emplace_back();
      decodeValue.emplace_back();
    }
    bool decode = false;
    if (Scan s = value(p, quote, attributes[count].value, decode); s != Scan::done) return s;
    attributes[count].name = split(attributeName);
    decodeValue[count] = decode;
    ++count;
  }
  token.kind = Kind::start;
  token.name = split(raw);
  openingName = raw;
  token.attributes = {attributes.data(), count};
  pendingEnd = empty;
  return Scan::done;
}

// `p` is just after the "</".
Scan Reader::State::endTag(TokenView& token, const char*& p) {
  const char* nameStart = p;
  if (Scan s = name(p, "element name after </"); s != Scan::done) return s;
  std::string_view raw(nameStart, p - nameStart);
  bool spaced;
  if (Scan s = spaces(p, spaced); s != Scan::done) return s;
  if (p == end) return endOfInput();
  if (*p++ != '>') return fault(p, "expected > after </" + std::string(raw));
  if (openStarts.empty()) return fault(p, "unexpected end tag </" + std::string(raw) + ">");
  if (topName() != raw)
    return fault(p, "element <" + std::string(topName()) + "> closed by </" + std::string(raw) + ">");
  token.kind = Kind::end;
  token.name = split(raw);
  setSpace(token.name);
  pendingPop = true;
  return Scan::done;
}

// `p` is just after the "<?".
Scan Reader::State::instruction(TokenView& token, const char*& p, bool& lineEnds) {
  const char* targetStart = p;
  if (Scan s = name(p, "target after <?"); s != Scan::done) return s;
  std::string_view target(targetStart, p - targetStart);
  bool spaced;
  if (Scan s = spaces(p, spaced); s != Scan::done) return s;
  std::string_view data;
  if (spaced) {
    if (Scan s = until(p, "?>", data, lineEnds); s != Scan::done) return s;
  } else {
    if (p == end) return endOfInput();
    if (*p++ != '?') return fault(p, "expected white space after <?" + std::string(target));
    if (p == end) return moreOr(fault(p, "expected white space after <?" + std::string(target)));
    if (*p++ != '>') return fault(p, "expected white space after <?" + std::string(target));
    data = {p, 0};
  }
  token.kind = Kind::procInst;
  token.target = target;
  token.data = data;
  return Scan::done;
}

// `p` is just after the "<!".
Scan Reader::State::bang(TokenView& token, const char*& p, bool& lineEnds) {
  if (p == end && !atEnd) return Scan::more;
  if (endsAt(p)) return directive(p, token.data, lineEnds);
  if (*p == '-') {
    if (++p == end) return moreOr(fault(p, "expected <!-- at the start of a comment"));
    if (*p++ != '-') return fault(p, "expected <!-- at the start of a comment");
    if (Scan s = until(p, "--", token.data, lineEnds); s != Scan::done) return s;
    if (p == end) return moreOr(fault(p, "\"--\" inside a comment"));
    if (*p++ != '>') return fault(p, "\"--\" inside a comment");
    token.kind = Kind::comment;
    return Scan::done;
  }
  if (*p == '[') {
    for (char expected : std::string_view("[CDATA[")) {
      if (p == end) return moreOr(fault(p, "expected <![CDATA["));
      if (*p++ != expected) return fault(p, "expected <![CDATA[");
    }
    if (Scan s = until(p, "]]>", token.data, lineEnds); s != Scan::done) return s;
    token.kind = Kind::text;
    return Scan::done;
  }
  if (Scan s = directive(p, token.data, lineEnds); s != Scan::done) return s;
  token.kind = Kind::directive;
  return Scan::done;
}

// A directive ends at the first ">" outside quotes, nested brackets and
// comments, so that a document type with an internal subset stays whole.
Scan Reader::State::directive(const char*& p, std::string_view& content, bool& lineEnds) {
  const char* start = p;
  auto endsWith = [&](std::string_view tail) {
    return static_cast<std::size_t>(p - start) >= tail.size() &&
           std::string_view(p - tail.size(), tail.size()) == tail;
  };
  int depth = 0;
  int quote = 0;
  for (;;) {
    int c;
    std::size_t added;
    if (Scan s = markupChar(p, c, added, lineEnds); s != Scan::done) return s;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth == 0) {
        content = {start, static_cast<std::size_t>(p - 1 - start)};
        return Scan::done;
      }
      --depth;
    } else if (c == '-' && endsWith("<!--")) {
      --depth;
      std::size_t length = 0;  // as it reads with line ends replaced
      while (length < 3 || !endsWith("-->")) {
        if (Scan s = markupChar(p, c, added, lineEnds); s != Scan::done) return s;
        length += added;
      }
    }
  }
}

Status Reader::State::checkDeclaration(std::string_view text, const char* at) const {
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
    if (name.empty() || i == text.size() || text[i] != '=') return bad(at, "malformed XML declaration");
    ++i;
    skip();
    if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return bad(at, "malformed XML declaration");
    std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return bad(at, "malformed XML declaration");
    std::string_view value = text.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name == "version") version = value;
    if (name == "encoding") encoding = value;
  }
  if (version && *version != "1.0")
    return bad(at, "unsupported XML version \"" + std::string(*version) + "\"");
  if (encoding && !text::equalsIgnoringAsciiCase(*encoding, "utf-8"))
    return bad(at, "unsupported encoding \"" + std::string(*encoding) + "\"");
  return {};
}

// The start tag is complete: its element is open, its values are replaced
// in place and its names resolved.
void Reader::State::openElement(TokenView& token) {
  using namespace std::literals;
  openStarts.push_back(openNames.size());
  openNames += openingName;
  if (openingName.find(':') != std::string_view::npos) ++prefixedOpen;
  const std::size_t count = token.attributes.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!decodeValue[i]) continue;
    std::string_view& v = attributes[i].value;
    countLinesTo(v.data() + v.size());
    v = decodeInPlace(const_cast<char*>(v.data()), v.data() + v.size(), true);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const AttributeView& a = attributes[i];
    if (a.name.prefix.empty() ? a.name.local == "xmlns"sv : a.name.prefix == "xmlns"sv)
      bind(a.name.prefix.empty() ? ""sv : a.name.local, a.value);
  }
  setSpace(token.name);
  for (std::size_t i = 0; i < count; ++i) {
    AttributeView& a = attributes[i];
    if (!a.name.prefix.empty())
      a.name.space = lookup(a.name.prefix);
    else if (a.name.local == "xmlns"sv)
      a.name.space = xmlnsSpace;
    else
      a.name.space = {};
  }
}

std::string_view Reader::State::lookup(std::string_view prefix) const {
  if (prefix == "xml") return xmlSpace;
  if (prefix == "xmlns") return xmlnsSpace;
  const std::size_t found = prefixes.binding(prefix);
  if (found == noBinding) return {};
  const Binding& b = bindings[found];
  return std::string_view(boundSpaces).substr(b.spaceAt, b.spaceSize);
}

void Reader::State::bind(std::string_view prefix, std::string_view space) {
  std::size_t& slot = prefixes.slot(prefix);
  bindings.push_back({&slot, slot, boundSpaces.size(), space.size(), openStarts.size()});
  slot = bindings.size() - 1;
  boundSpaces += space;
}

// Most timelines declare no namespace; their names skip the lookup.
void Reader::State::setSpace(NameView& name) const {
  name.space = bindings.empty() && name.prefix.empty() ? std::string_view() : lookup(name.prefix);
}

// The end of an empty element, named as its start tag was.
void Reader::State::closeElement(TokenView& token) {
  token.kind = Kind::end;
  token.name = split(topName());
  setSpace(token.name);
  pendingPop = true;
}

void Reader::State::pop() {
  while (!bindings.empty() && bindings.back().depth == openStarts.size()) {
    const Binding& last = bindings.back();
    *last.slot = last.hidden;
    boundSpaces.resize(last.spaceAt);
    bindings.pop_back();
  }
  if (prefixedOpen != 0 && topName().find(':') != std::string_view::npos) --prefixedOpen;
  openNames.resize(openStarts.back());
  openStarts.pop_back();
}

}  // namespace veltrix::xml
