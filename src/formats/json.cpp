// The byte level of the JSON codec. Reading is a hand-written pull tokenizer
// (RFC 8259, nothing more lenient) that the record templates of json_impl.h
// drive one value at a time; it never recurses: skipping a value of unknown
// shape keeps its own bracket stack, and every opened container counts
// against one depth limit. Strings are first collected as raw bytes with
// escapes decoded, then cleaned of invalid UTF-8 in one pass; an escape always
// yields a complete sequence and never a continuation byte, so the two cannot
// merge into a different character. Numbers go through std::from_chars and
// std::to_chars so that their text is exact and locale-free. Indented output
// is made by re-laying the compact text, which keeps one writer for all forms.
#include "formats/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text.h"

namespace veltrix::json::detail {
namespace {

constexpr std::size_t chunkSize = 16384;

struct Folding {
  char32_t from;
  char32_t to;
};

// The table must be sorted by from, because simpleFold looks characters up in it by binary search.
constexpr Folding foldings[] = {
#include "casefold_table.inc"
};

// ASCII is folded without the table. Any other character takes its table entry on an exact match
// of from, and a character with no entry folds to itself.
char32_t simpleFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  auto it = std::lower_bound(std::begin(foldings), std::end(foldings), c,
                             [](const Folding& f, char32_t value) { return f.from < value; });
  return it != std::end(foldings) && it->from == c ? it->to : c;
}

bool isJsonSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Printable characters are quoted and the rest shown in hexadecimal. The space falls in the second
// group, as "byte 0x20", since it would be hard to see between quotation marks.
std::string describeByte(int c) {
  if (c < 0) return "end of input";
  if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  std::string out = "byte 0x";
  text::appendHex(out, static_cast<std::uint32_t>(c), 2);
  return out;
}

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::object:
      return "an object";
    case Kind::array:
      return "an array";
    case Kind::string:
      return "a string";
    case Kind::number:
      return "a number";
    case Kind::boolean:
      return "a boolean";
    case Kind::null:
      return "null";
  }
  return "a value";
}

// The leading space lets callers splice the result straight into a message; without a field name
// nothing is added.
std::string forField(std::string_view field) {
  return field.empty() ? std::string() : " for \"" + std::string(field) + "\"";
}

// Returns -1 for anything that is not a hexadecimal digit, including the -1 that stands for the
// end of input, so callers need one test for both.
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each byte that is not valid UTF-8 with U+FFFD.
void cleanUtf8(std::string& text) {
  // The first pass only looks for an invalid byte, so valid text is neither copied nor changed.
  std::size_t pos = 0;
  bool valid = true;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (text::decode(text, pos, &valid); !valid) {
      break;
    }
  }
  if (valid) return;
  // When decode reports an invalid byte, pos stands one past it. The text before pos - 1 is
  // therefore known to be valid, and the bad byte itself is replaced by the next statement.
  std::string clean(text, 0, pos - 1);
  text::appendUtf8(clean, text::replacement);
  while (pos < text.size()) {
    // A valid sequence is copied as its original bytes, from at up to where decode left pos; for
    // an invalid byte decode's own result is appended.
    std::size_t at = pos;
    char32_t c = text::decode(text, pos, &valid);
    if (valid)
      clean.append(text, at, pos - at);
    else
      text::appendUtf8(clean, c);
  }
  text.swap(clean);
}

// Whether a number that std::from_chars found out of range is too large (as
// opposed to too small, which reads as zero). The number is lexically valid.
bool overflows(std::string_view number) {
  std::int64_t scale = 0;  // decimal exponent of the first significant digit
  bool seenSignificant = false;
  bool inFraction = false;
  std::size_t i = number[0] == '-' ? 1 : 0;
  // Finds the power of ten of the first nonzero digit, ignoring the exponent part. For 123.4 scale
  // ends at 2, for 0.05 at -2: one step down for the zero after the point and one for the 5.
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    char c = number[i];
    if (c == '.') {
      inFraction = true;
    } else if (!seenSignificant && c != '0') {
      seenSignificant = true;
      if (inFraction) --scale;
    } else if (!seenSignificant && inFraction) {
      --scale;
    } else if (seenSignificant && !inFraction) {
      ++scale;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {
    bool negative = number[++i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    // The cap keeps an exponent of any length from overflowing: before each cut the value is at
    // most ten times the cap plus nine, which fits easily in 64 bits.
    for (; i < number.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // The sign is enough, since the number is already known to be out of range. 1e400 gives 0 + 400
  // and is too large; 0.001e-400 gives -3 - 400 and is too small.
  return scale + exponent > 0;
}

}  // namespace

// ---- Reader ----

int Reader::refill() {
  // A reader without a source has all its input in data_, so running off its end is the end of
  // input. Once ended_ is set the source is not read again.
  if (!source_ || ended_) return -1;
  // Replaces the current chunk, so it may run only when all of data_ has been consumed. base_
  // takes up the length of the chunk left behind, which keeps reported offsets relative to the
  // whole input.
  base_ += data_.size();
  pos_ = 0;
  data_ = {};
  chunk_.resize(chunkSize);
  Outcome<std::size_t> got = source_->read(chunk_);
  // A failed read ends the input just as an empty one does, but its error is kept for endOfInput
  // and finishStream to report.
  if (!got || *got == 0) {
    ended_ = true;
    if (!got) sourceError_ = std::move(got.error());
    return -1;
  }
  data_ = std::string_view(chunk_.data(), *got);
  // Returns the first new byte without consuming it. The cast keeps bytes from 0x80 up from
  // turning negative and looking like the end of input.
  return static_cast<unsigned char>(data_[0]);
}

void Reader::skipWhiteSpace() {
  while (isJsonSpace(peekByte())) ++pos_;
}

// A read error goes first, so that a failing source is not reported as truncated JSON.
Error Reader::endOfInput() const {
  if (sourceError_) return *sourceError_;
  return Error{"unexpected end of JSON input"};
}

Error Reader::unexpected(std::string_view expected) {
  int c = peekByte();
  if (c < 0) return endOfInput();
  return Error{"JSON syntax error at offset " + std::to_string(offset()) + ": unexpected " + describeByte(c) +
               ", expected " + std::string(expected)};
}

// Meant for a value that has been peeked but not consumed: peek moves only past white space, so
// the offset is that of the value's first byte.
Error Reader::mismatch(std::string_view field, std::string_view expected, Kind found) {
  return Error{"JSON value" + forField(field) + " at offset " + std::to_string(offset()) + " must be " +
               std::string(expected) + ", not " + std::string(kindName(found))};
}

// Judges the value by its first byte alone and leaves that byte in place; the read method called
// next checks the rest.
Outcome<Kind> Reader::peek() {
  skipWhiteSpace();
  int c = peekByte();
  switch (c) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      if (c == '-' || isDigit(c)) return Kind::number;
      return std::unexpected(unexpected("a value"));
  }
}

// Goes byte by byte through peekByte because a word may straddle two chunks. What follows the word
// is not looked at: in "nullx" the x is left for the next step to meet.
Status Reader::expectLiteral(std::string_view word) {
  for (char expected : word) {
    if (peekByte() != static_cast<unsigned char>(expected))
      return std::unexpected(unexpected(std::string("'") + expected + "' of " + std::string(word)));
    ++pos_;
  }
  return {};
}

Status Reader::readNull() { return expectLiteral("null"); }

Status Reader::readEscape(std::string& into) {
  auto hex4 = [this]() -> Outcome<char32_t> {
    // Each digit is consumed only after it has been checked, so an error gives the offset of the
    // offending byte.
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexValue(peekByte());
      if (digit < 0) return std::unexpected(unexpected("a hexadecimal digit"));
      value = value * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return value;
  };
  // A high surrogate takes a directly following low one. A surrogate without
  // its partner reads as U+FFFD, like an invalid byte, and an escape that
  // follows a lone high surrogate still counts on its own.
  char32_t pending = 0;
  // The loop starts with pos_ just after a backslash and comes round again only when a high
  // surrogate is directly followed by another one.
  ++pos_;  // the backslash
  while (true) {
    int c = peekByte();
    if (c != 'u') {
      // The escape after a lone high surrogate is a simple one, so the surrogate is replaced first
      // and the order of the text is kept.
      if (pending) text::appendUtf8(into, text::replacement);
      char simple = 0;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          simple = static_cast<char>(c);
          break;
        case 'b':
          simple = '\b';
          break;
        case 'f':
          simple = '\f';
          break;
        case 'n':
          simple = '\n';
          break;
        case 'r':
          simple = '\r';
          break;
        case 't':
          simple = '\t';
          break;
        default:
          return std::unexpected(unexpected("an escape character"));
      }
      into += simple;
      ++pos_;
      return {};
    }
    ++pos_;
    char32_t unit = TRY(hex4());
    if (pending && unit >= 0xDC00 && unit <= 0xDFFF) {
      text::appendUtf8(into, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
      return {};
    }
    if (pending) text::appendUtf8(into, text::replacement);
    // Only a high surrogate with a backslash right behind it has to wait for the next escape.
    // Every other unit is final and is written at once.
    if (unit < 0xD800 || unit > 0xDBFF || peekByte() != '\\') {
      text::appendUtf8(into, unit);  // a lone surrogate becomes U+FFFD here
      return {};
    }
    // The backslash is consumed here, so from now on the next escape must be handled in this call.
    // If it is another high surrogate, the waiting one is replaced and the new one waits instead.
    pending = unit;
    ++pos_;
  }
}

Status Reader::readString(std::string& into) {
  into.clear();
  ++pos_;  // the opening quotation mark
  bool nonAscii = false;
  while (true) {
    std::size_t start = pos_;
    // Scans only within the current chunk, so that an ordinary stretch of text is appended in one
    // piece.
    while (pos_ < data_.size()) {
      auto c = static_cast<unsigned char>(data_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      nonAscii |= c >= 0x80;
      ++pos_;
    }
    // This must come before peekByte, which may refill and so discard the chunk that the stretch
    // lies in.
    into.append(data_.substr(start, pos_ - start));
    int c = peekByte();
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c == '\\') {
      TRY(readEscape(into));
    } else if (c >= 0 && c < 0x20) {
      return std::unexpected(unexpected("no control character in a string"));
    } else if (c < 0) {
      return std::unexpected(endOfInput());
    }
  }
  // Only raw bytes from the input set nonAscii. Escapes append complete UTF-8 by themselves and
  // need no cleaning.
  if (nonAscii) cleanUtf8(into);
  return {};
}

Status Reader::lexNumber(bool& integral) {
  // The text is gathered in number_ because a number may cross chunks, while std::from_chars needs
  // it in one piece.
  number_.clear();
  integral = true;
  auto take = [this] {
    number_ += static_cast<char>(data_[pos_]);
    ++pos_;
  };
  auto digits = [&]() -> Status {
    if (!isDigit(peekByte())) return std::unexpected(unexpected("a digit"));
    while (isDigit(peekByte())) take();
    return {};
  };
  if (peekByte() == '-') take();
  // A leading zero stands alone: of 01 only the 0 is taken, and the 1 is left as the next unread
  // byte.
  if (peekByte() == '0')
    take();
  else
    TRY(digits());
  if (peekByte() == '.') {
    integral = false;
    take();
    TRY(digits());
  }
  if (int c = peekByte(); c == 'e' || c == 'E') {
    integral = false;
    take();
    if (int sign = peekByte(); sign == '+' || sign == '-') take();
    TRY(digits());
  }
  return {};
}

Status Reader::readInteger(std::int64_t& into, std::string_view field) {
  // Taken before lexing, so that messages point at the start of the number and not behind it.
  std::size_t start = offset();
  bool integral = true;
  TRY(lexNumber(integral));
  // Decided by notation, not by value: 1.0 and 1e2 are refused as well.
  if (!integral)
    return fail("JSON number" + forField(field) + " at offset " + std::to_string(start) +
                " must be an integer");
  auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), into);
  if (ec != std::errc())
    return fail("JSON number" + forField(field) + " at offset " + std::to_string(start) +
                " does not fit in a 64-bit integer");
  return {};
}

Status Reader::readDouble(double& into, std::string_view field) {
  std::size_t start = offset();
  bool integral = true;
  TRY(lexNumber(integral));
  auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), into);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number_))
      return fail("JSON number" + forField(field) + " at offset " + std::to_string(start) +
                  " is out of the range of a double");
    // Too small for a double reads as zero with its sign kept, so -1e-400 becomes -0.0.
    into = number_[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != number_.data() + number_.size()) {
    return fail("JSON number" + forField(field) + " at offset " + std::to_string(start) + " cannot be read");
  }
  return {};
}

// Expects the opening bracket as the next byte and steps over it unchecked. The level is given
// back when nextMember or nextElement meets the closing bracket, so a caller must go on until one
// of them returns false.
Status Reader::enter() {
  if (++depth_ > maxDepth) return fail("JSON nesting exceeds " + std::to_string(maxDepth) + " levels");
  ++pos_;
  return {};
}

Status Reader::beginObject() { return enter(); }
Status Reader::beginArray() { return enter(); }

// Returns true with pos_ behind the colon, ready for the value, which the caller must read before
// calling again. first starts as true for each object and is cleared here.
Outcome<bool> Reader::nextMember(std::string& key, bool& first) {
  skipWhiteSpace();
  int c = peekByte();
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return std::unexpected(unexpected("',' or '}'"));
    ++pos_;
    skipWhiteSpace();
  }
  // The closing brace was tested before the comma, so after a comma only a name will do and
  // {"a":1,} is refused.
  if (peekByte() != '"') return std::unexpected(unexpected(first ? "a member name or '}'" : "a member name"));
  first = false;
  TRY(readString(key));
  skipWhiteSpace();
  if (peekByte() != ':') return std::unexpected(unexpected("':'"));
  ++pos_;
  return true;
}

Outcome<bool> Reader::nextElement(bool& first) {
  skipWhiteSpace();
  int c = peekByte();
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // The comma is consumed but the element is not looked at. In [1,] this returns true, and the
  // error comes when the caller peeks for a value and meets the bracket.
  if (!first) {
    if (c != ',') return std::unexpected(unexpected("',' or ']'"));
    ++pos_;
  }
  first = false;
  return true;
}

// For {"a":[1,2]} the stack grows to "{[" while 1 and 2 are skipped; the closing bracket and brace
// then empty it, which ends the loop. A plain value never touches the stack and returns after one
// round.
Status Reader::skipValue() {
  std::string open;  // the brackets of the containers being skipped
  std::string scratch;
  bool first = true;
  while (true) {
    Kind kind = TRY(peek());
    bool integral = true;
    switch (kind) {
      case Kind::object:
        TRY(beginObject());
        open += '{';
        first = true;
        break;
      case Kind::array:
        TRY(beginArray());
        open += '[';
        first = true;
        break;
      case Kind::string:
        TRY(readString(scratch));
        break;
      case Kind::number:
        TRY(lexNumber(integral));
        break;
      case Kind::boolean:
        TRY(expectLiteral(peekByte() == 't' ? "true" : "false"));
        break;
      case Kind::null:
        TRY(readNull());
        break;
    }
    // Close every container that ends here, then go on to the next value.
    while (!open.empty()) {
      bool more = open.back() == '{' ? TRY(nextMember(scratch, first)) : TRY(nextElement(first));
      if (more) break;
      open.pop_back();
      // The container just closed was itself a value of the one around it, so that one now needs a
      // comma before its next value.
      first = false;
    }
    if (open.empty()) return {};
  }
}

Status Reader::finishBuffer() {
  skipWhiteSpace();
  // For input held in memory, anything but white space after the value is an error.
  if (pos_ < data_.size()) return std::unexpected(unexpected("the end of input after the value"));
  return {};
}

Status Reader::finishStream() {
  // Needed because a number at the very end is accepted when peekByte reports the end of input,
  // even if a failed read caused it. Without this check a number cut short would pass as complete.
  if (sourceError_) return std::unexpected(*sourceError_);
  return {};
}

// ---- Key matching ----

bool equalFold(std::string_view key, std::string_view field) {
  std::size_t i = 0;
  std::size_t j = 0;
  // Each side advances by its own decoded length, so characters that match may take different
  // numbers of bytes. Both must end together, which keeps a prefix from matching.
  while (i < key.size() && j < field.size()) {
    char32_t a = text::decode(key, i);
    char32_t b = text::decode(field, j);
    if (a != b && simpleFold(a) != simpleFold(b)) return false;
  }
  return i == key.size() && j == field.size();
}

// ---- Writing ----

void writeString(std::string& out, std::string_view text) {
  auto plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  };
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(pos, run - pos));
    if (run == text.size()) break;
    pos = run;
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      bool valid = true;
      char32_t decoded = text::decode(text, pos, &valid);
      if (!valid)
        text::appendUtf8(out, text::replacement);
      else if (decoded == 0x2028 || decoded == 0x2029)
        out += decoded == 0x2028 ? "\\u2028" : "\\u2029";
      else
        out.append(text.substr(run, pos - run));
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += "\\u00";
        text::appendHex(out, c, 2);
    }
  }
  out += '"';
}

void writeInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

Status writeDouble(std::string& out, double value, std::string_view field) {
  if (std::isnan(value)) return fail("cannot write NaN as JSON" + forField(field));
  if (std::isinf(value))
    return fail(std::string("cannot write ") + (value < 0 ? "-" : "+") + "Inf as JSON" + forField(field));
  // The shortest digits come from to_chars in scientific form; the layout is
  // ours. (to_chars in fixed form breaks ties between equally long texts
  // towards the exact value, 999999999999999868928 instead of ...900000.)
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (isDigit(c)) digits += c;
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  if (std::signbit(value)) out += '-';
  double magnitude = std::fabs(value);
  // Plain notation covers zero and magnitudes from 1e-6 up to but not including 1e21; the rest
  // gets an exponent.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    if (exponent < 0) {
      // 0.00015 has digits 15 and exponent -4, so three zeros go between the point and the digits.
      out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
      // 1500 has digits 15 and exponent 3, so two zeros fill it up. Zero has the digit 0 and
      // exponent 0 and gets none.
      out.append(digits).append(exponent + 1 - digits.size(), '0');
    } else {
      // 1234.5 has digits 12345 and exponent 3, so the point goes after the fourth digit.
      out.append(digits, 0, exponent + 1).append(".").append(digits, exponent + 1);
    }
    return {};
  }
  out += digits[0];
  if (digits.size() > 1) out.append(".").append(digits, 1);
  out.append(exponent < 0 ? "e-" : "e+");
  // Writes the exponent without padding: 1e-7 comes out as such, not as 1e-07.
  writeInteger(out, exponent < 0 ? -exponent : exponent);
  return {};
}

// Expects complete JSON without white space between tokens, as the writers here produce it:
// strings must be closed and brackets paired.
std::string indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(2 * static_cast<std::size_t>(depth), ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the string through; an escaped quotation mark does not end it.
        std::size_t end = i + 1;
        while (compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        out.append(compact.substr(i, end + 1 - i));
        i = end;
        break;
      }
      case '{':
      case '[':
        out += c;
        // An empty container stays on one line as {} or []. Its closing bracket is consumed here,
        // so depth is left alone.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // The level drops before the line break, so the closing bracket lines up with the line
        // that opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace veltrix::json::detail
