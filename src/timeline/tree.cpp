// A Tag's string holds fields, each a length in 7-bit groups (low group
// first, high bit set on all but the last) followed by that many bytes: the
// element's prefix, namespace and local name, then prefix, namespace, local
// name and value of each attribute. Short names and values cost one byte of
// length each, against 32 bytes for every std::string of a plain struct.
//
// Recursion in write and walk is bounded by readTree's nesting limit (and by
// twice that once editOnly has handed definitions to references).
#include "timeline/tree.h"

#include "platform/text.h"

namespace veltrix {
namespace {

constexpr std::size_t maxOpen = 256;

void putField(std::string& out, std::string_view field) {
  std::size_t n = field.size();
  while (n >= 0x80) {
    out += static_cast<char>(0x80 | (n & 0x7F));
    n >>= 7;
  }
  out += static_cast<char>(n);
  out.append(field);
}

std::string_view takeField(const char*& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  std::string_view field(at, n);
  at += n;
  return field;
}

void putName(std::string& out, const xml::Name& name) {
  putField(out, name.prefix);
  putField(out, name.space);
  putField(out, name.local);
}

bool isWhiteSpaceOnly(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return text::trimWhiteSpace(text).empty();
  return true;
}

Status writeNode(const node& element, xml::Writer& writer, xml::Token& token) {
  token.kind = xml::Kind::start;
  element.start.fill(token);
  TRY(writer.write(token));
  for (const Part& part : element.parts) {
    if (auto* child = std::get_if<std::shared_ptr<node>>(&part)) {
      TRY(writeNode(**child, writer, token));
    } else {
      token.kind = xml::Kind::text;
      token.data = std::get<std::string>(part);
      TRY(writer.write(token));
    }
  }
  token.kind = xml::Kind::end;
  element.start.fillName(token.name);
  return writer.write(token);
}

}  // namespace

Tag::Tag(std::string_view local) {
  putField(fields_, {});
  putField(fields_, {});
  putField(fields_, local);
}

Tag::Tag(const xml::Token& start) {
  std::size_t size = start.name.local.size() + 3;
  for (const xml::Attribute& a : start.attributes) size += a.name.local.size() + a.value.size() + 6;
  fields_.reserve(size);
  putName(fields_, start.name);
  for (const xml::Attribute& a : start.attributes) {
    putName(fields_, a.name);
    putField(fields_, a.value);
  }
}

std::string_view Tag::local() const {
  const char* at = fields_.data();
  takeField(at);
  takeField(at);
  return takeField(at);
}

Tag::Cursor Tag::attributes() const {
  const char* at = fields_.data();
  const char* end = at + fields_.size();
  for (int i = 0; i < 3; ++i) takeField(at);
  return Cursor(at, end);
}

bool Tag::Cursor::next(Attribute& attribute) {
  if (at_ == end_) return false;
  attribute.prefix = takeField(at_);
  attribute.space = takeField(at_);
  attribute.local = takeField(at_);
  attribute.value = takeField(at_);
  return true;
}

void Tag::fillName(xml::Name& name) const {
  const char* at = fields_.data();
  name.prefix.assign(takeField(at));
  name.space.assign(takeField(at));
  name.local.assign(takeField(at));
}

void Tag::fill(xml::Token& token) const {
  fillName(token.name);
  std::size_t count = 0;
  Attribute a;
  for (Cursor c = attributes(); c.next(a); ++count) {
    if (count == token.attributes.size()) token.attributes.emplace_back();
    xml::Attribute& out = token.attributes[count];
    out.name.prefix.assign(a.prefix);
    out.name.space.assign(a.space);
    out.name.local.assign(a.local);
    out.value.assign(a.value);
  }
  token.attributes.resize(count);
}

Outcome<std::shared_ptr<node>> readTree(ByteSource& in) {
  xml::Reader reader(in);
  xml::Token token;
  std::shared_ptr<node> root;
  std::vector<node*> open;
  while (TRY(reader.next(token))) {
    switch (token.kind) {
      case xml::Kind::start: {
        if (open.size() > maxOpen) return fail("Timeline nesting exceeds 256 levels");
        auto created = std::make_shared<node>(node{Tag(token), {}});
        if (!open.empty()) {
          open.back()->parts.emplace_back(created);
        } else if (root) {
          return fail("Multiple XML documents");
        } else {
          root = created;
        }
        open.push_back(created.get());
        break;
      }
      case xml::Kind::end:
        // Lists grow by doubling while they are read; a whole tree of
        // half-empty lists would cost a third more memory.
        open.back()->parts.shrink_to_fit();
        open.pop_back();
        break;
      case xml::Kind::text:
        if (!open.empty() && !isWhiteSpaceOnly(token.data)) open.back()->parts.emplace_back(token.data);
        break;
      default:
        break;
    }
  }
  if (!root) return fail("Empty timeline");
  return root;
}

std::string_view attr(const node& element, std::string_view name) {
  Tag::Attribute a;
  for (Tag::Cursor c = element.start.attributes(); c.next(a);)
    if (a.local == name) return a.value;
  return {};
}

std::vector<std::shared_ptr<node>> children(const node& element) {
  std::vector<std::shared_ptr<node>> out;
  for (const Part& part : element.parts)
    if (auto* child = std::get_if<std::shared_ptr<node>>(&part)) out.push_back(*child);
  return out;
}

std::shared_ptr<node> element(std::string_view name, std::vector<std::shared_ptr<node>> parts) {
  auto created = std::make_shared<node>(node{Tag(name), {}});
  created->parts.assign(parts.begin(), parts.end());
  return created;
}

void walk(const std::shared_ptr<node>& from, const Visitor& visit) {
  if (!visit(from)) return;
  for (const std::shared_ptr<node>& child : children(*from)) walk(child, visit);
}

Status write(const node& element, xml::Writer& writer) {
  xml::Token token;
  return writeNode(element, writer, token);
}

}  // namespace veltrix
