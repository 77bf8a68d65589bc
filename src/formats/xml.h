// Streaming XML tokens: a reader over a ByteSource and a writer over a
// ByteSink. The reader checks well-formedness but hands over what a document
// holds (declarations, doctype, comments, several top-level elements, text
// around the root) so that callers can copy a document faithfully and decide
// themselves what to refuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace veltrix::xml {

enum class Kind { start, end, text, comment, procInst, directive };

// A token as views: into the reader's buffer for a token that the reader
// handed out (valid until its next call), or into whatever the caller keeps
// alive for a token it writes.
struct NameView {
  std::string_view prefix;  // as written before the colon; empty when there is none
  std::string_view space;   // the namespace the prefix (or the default) is bound to
  std::string_view local;
};

struct AttributeView {
  NameView name;
  std::string_view value;  // references replaced, line ends normalised
};

// Only the fields of its kind are meaningful.
struct TokenView {
  Kind kind = Kind::text;
  NameView name;                              // start, end
  std::span<const AttributeView> attributes;  // start
  std::string_view target;                    // procInst
  std::string_view data;                      // text, comment, procInst, directive
};

// The same token with its own copies, for tokens that are kept or built.
struct Name {
  std::string prefix;
  std::string space;
  std::string local;
};

struct Attribute {
  Name name;
  std::string value;
};

// The reader reuses a token's storage, so the fields of other kinds hold
// whatever an earlier token left there.
struct Token {
  Kind kind = Kind::text;
  Name name;                          // start, end
  std::vector<Attribute> attributes;  // start
  std::string target;                 // procInst
  std::string data;                   // text, comment, procInst, directive
};

// Reads UTF-8 XML 1.0 token by token. Memory grows with the nesting depth and
// the largest token, never with the length of the document.
//
// - An empty element `<a/>` gives a start and an end token.
// - Text comes in pieces between markup; a CDATA section is a text token of
//   its own. References are replaced, CR LF and lone CR become LF (in text,
//   attribute values, comments, instructions and directives alike).
// - A document type declaration is a directive; its contents are not read,
//   so no entity besides amp, lt, gt, apos and quot is defined.
// - Namespace prefixes are resolved into the name's space; an unbound
//   prefix leaves it empty.
// - Errors read "XML syntax error on line N: ...", except that an error of
//   the source is returned as it is. After an error every call returns it.
class Reader {
 public:
  explicit Reader(ByteSource& in);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Sets `token` to the next token, as views that stay valid until the next
  // call; false at the end of the input.
  Outcome<bool> next(TokenView& token);
  // The next token, copied into `token`.
  Outcome<bool> next(Token& token);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether a line feed is written as a reference (in attribute values) or
// stays (in text).
enum class LineFeed { keep, escape };

// Writes tokens byte for byte in one fixed notation: start and end tag for
// every element, attribute values in double quotes, names as prefix:local,
// the escape table of appendEscaped. Output collects in a 4096-byte buffer
// and reaches the sink when the buffer is full and on flush(); what is
// written after the last flush() is lost. The first error of the sink is
// kept and returned by every later call.
class Writer {
 public:
  explicit Writer(ByteSink& out);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Fails, writing nothing, for an XML declaration when anything has been
  // written before it, a comment holding "--" or ending in "-", and an
  // instruction without a target or holding "?>": what would not read back.
  Status write(const TokenView& token);
  Status write(const Token& token);
  Status flush();

 private:
  const char* refusal(const TokenView& token) const;
  void put(std::string_view bytes);
  void putSlow(std::string_view bytes);
  void putName(const NameView& name);
  void putEscaped(std::string_view text, LineFeed lineFeed);

  ByteSink* out_;
  std::array<char, 4096> buffer_;
  std::size_t used_ = 0;
  bool handedOn_ = false;  // some bytes have gone to the sink
  std::optional<Error> error_;
  std::vector<AttributeView> views_;  // for writing a Token
};

// Appends `text` escaped: " ' & < > tab CR (and LF when asked) as references,
// characters outside the XML range and invalid UTF-8 bytes as U+FFFD.
void appendEscaped(std::string& out, std::string_view text, LineFeed lineFeed);

// ---- Inline implementation ----

// Most pieces are a few bytes and fit: that case stays a copy, inlined in
// every caller. An empty view may have no bytes behind it at all, which
// memcpy must not be given.
[[gnu::always_inline]] inline void Writer::put(std::string_view bytes) {
  if (bytes.size() <= buffer_.size() - used_) {
    if (bytes.empty()) return;
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  } else {
    putSlow(bytes);
  }
}

inline void Writer::putName(const NameView& name) {
  if (!name.prefix.empty()) {
    put(name.prefix);
    put(":");
  }
  put(name.local);
}

}  // namespace veltrix::xml
