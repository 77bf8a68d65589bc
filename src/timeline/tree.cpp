// The store hands out memory from large blocks and frees them all with the
// tree: a timeline of a million elements costs a handful of blocks, not
// millions of allocations, and no node carries a count of its owners. The
// blocks come straight from the system in huge pages where it has them (see
// platform/pages.h): a tree of 200 MB filled page by page takes about fifty
// thousand page faults, which in a virtual machine cost the kernel nearly
// half the time of building the tree, and make building it slower too.
// A block's memory is spent only as far as the tree fills it; the rest of
// the last block, and the tail that a block leaves when the next request
// does not fit, are never touched and cost nothing.
//
// A node is its list of parts, followed directly by its start tag: the
// tag's fields back to back, each a length in 7-bit groups (low group first,
// high bit set on all but the last) followed by that many bytes: local name
// and prefix of the element (the local name first, as it is what the
// reduction looks at), the number of attributes, then prefix, local name and
// value of each. Namespaces are not kept. A text run is its length in the
// same form followed by its bytes, placed at an even address so that a Part
// can tell it from a node by the low bit. Short names and values cost one
// byte of length each, so a tree takes about the room of the document's
// names, values and text, and 8 bytes a node.
//
// Recursion in write is bounded by readTree's nesting limit (and by twice
// that once editOnly has handed definitions to references).
#include "timeline/tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/pages.h"
#include "platform/text.h"

namespace veltrix {
namespace {

constexpr std::size_t maxOpen = 256;
constexpr std::size_t firstBlock = Pages::granule;
constexpr std::size_t largestBlock = 32 * Pages::granule;

std::size_t fieldSize(std::size_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

char* putLength(char* out, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>(0x80 | (n & 0x7F));
  *out++ = static_cast<char>(n);
  return out;
}

char* putField(char* out, std::string_view field) {
  out = putLength(out, field.size());
  if (!field.empty()) std::memcpy(out, field.data(), field.size());
  return out + field.size();
}

using tag_fields::takeField;
using tag_fields::takeLength;

// Any other ASCII byte settles it, most often the first one; only text of
// spaces and characters beyond ASCII needs the Unicode property.
bool isWhiteSpaceOnly(std::string_view text) {
  bool beyondAscii = false;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '\n' || b == '\t' || b == '\r') continue;
    if (b < 0x80) return false;
    beyondAscii = true;
  }
  return !beyondAscii || text::trimWhiteSpace(text).empty();
}

Status writeNode(const node& element, xml::Writer& writer, std::vector<xml::AttributeView>& attributes) {
  attributes.clear();
  Tag::Attribute a;
  for (Tag::Cursor c = element.start().attributes(); c.next(a);)
    attributes.push_back({.name = {a.prefix, {}, a.local}, .value = a.value});
  const xml::NameView name{element.start().prefix(), {}, element.start().local()};
  TRY(writer.write(xml::TokenView{.kind = xml::Kind::start, .name = name, .attributes = attributes}));
  for (const Part& part : element.parts) {
    if (const node* child = part.element())
      TRY(writeNode(*child, writer, attributes));
    else
      TRY(writer.write(xml::TokenView{.kind = xml::Kind::text, .data = part.text()}));
  }
  return writer.write(xml::TokenView{.kind = xml::Kind::end, .name = name});
}

}  // namespace

struct Tree::Store {
  std::vector<Pages> blocks;
  char* next = nullptr;
  char* limit = nullptr;
  std::size_t blockSize = firstBlock;
  std::size_t used = 0;

  // Blocks grow up to a size where their count no longer matters; a request
  // larger than that gets a block of its own. A refusal of the system is
  // out of memory, as for any other allocation.
  // `alignment` is a power of two.
  char* allocate(std::size_t size, std::size_t alignment) {
    std::size_t pad = -reinterpret_cast<std::uintptr_t>(next) & (alignment - 1);
    if (static_cast<std::size_t>(limit - next) < pad + size) {
      if (size > SIZE_MAX - alignment) throw std::bad_alloc();
      Pages block = Pages::take(std::max(blockSize, size + alignment));
      if (block.empty()) throw std::bad_alloc();
      next = block.data();
      limit = next + block.size();
      blocks.push_back(std::move(block));
      blockSize = std::min(blockSize * 2, largestBlock);
      pad = -reinterpret_cast<std::uintptr_t>(next) & (alignment - 1);
    }
    char* at = next + pad;
    next = at + size;
    used += pad + size;
    return at;
  }
};

Tree::Tree() : store_(std::make_unique<Store>()) {}
Tree::~Tree() = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;

std::size_t Tree::size() const { return store_->used; }

node& Tree::make(const xml::TokenView& start) {
  std::size_t size = fieldSize(start.name.prefix.size()) + start.name.prefix.size() +
                     fieldSize(start.name.local.size()) + start.name.local.size() +
                     fieldSize(start.attributes.size());
  for (const xml::AttributeView& a : start.attributes)
    size += fieldSize(a.name.prefix.size()) + a.name.prefix.size() + fieldSize(a.name.local.size()) +
            a.name.local.size() + fieldSize(a.value.size()) + a.value.size();
  char* block = store_->allocate(sizeof(node) + size, alignof(node));
  char* out = putField(block + sizeof(node), start.name.local);
  out = putField(out, start.name.prefix);
  out = putLength(out, start.attributes.size());
  for (const xml::AttributeView& a : start.attributes) {
    out = putField(out, a.name.prefix);
    out = putField(out, a.name.local);
    out = putField(out, a.value);
  }
  return *new (block) node{};
}

Part Tree::text(std::string_view text) {
  char* at = store_->allocate(fieldSize(text.size()) + text.size(), 2);
  putField(at, text);
  Part part;
  part.bits_ = reinterpret_cast<std::uintptr_t>(at) | Part::textBit;
  return part;
}

Parts Tree::list(std::span<const Part> parts) {
  Parts list;
  if (parts.size() == 1) {
    list.head_ = parts.front();
  } else if (parts.size() > 1) {
    char* block = store_->allocate(sizeof(std::size_t) + parts.size_bytes(), alignof(std::size_t));
    new (block) std::size_t(parts.size());
    std::uninitialized_copy(parts.begin(), parts.end(), reinterpret_cast<Part*>(block + sizeof(std::size_t)));
    list.head_.bits_ = reinterpret_cast<std::uintptr_t>(block) | Part::listBit;
  }
  return list;
}

Parts Tree::childList(std::span<node* const> children) {
  std::vector<Part> parts;
  parts.reserve(children.size());
  for (node* child : children) parts.emplace_back(child);
  return list(parts);
}

Parts Tree::list(std::initializer_list<node*> children) {
  return childList(std::span<node* const>(children.begin(), children.size()));
}

node& Tree::element(std::string_view name, std::span<node* const> children) {
  node& created = make(xml::TokenView{.kind = xml::Kind::start, .name = {{}, {}, name}});
  created.parts = childList(children);
  return created;
}

Outcome<Tree> readTree(ByteSource& in) {
  xml::Reader reader(in);
  xml::TokenView token;
  Tree tree;
  // The parts of the open elements back to back; an element's list is made
  // when it ends, from the parts gathered since it started.
  std::vector<Part> gathered;
  struct Open {
    node* element;
    std::size_t firstPart;
  };
  std::vector<Open> open;
  while (TRY(reader.next(token))) {
    switch (token.kind) {
      case xml::Kind::start: {
        if (open.size() > maxOpen) return fail("Timeline nesting exceeds 256 levels");
        node& created = tree.make(token);
        if (!open.empty()) {
          gathered.emplace_back(&created);
        } else if (tree.root_) {
          return fail("Multiple XML documents");
        } else {
          tree.root_ = &created;
        }
        open.push_back({&created, gathered.size()});
        break;
      }
      case xml::Kind::end: {
        const Open closed = open.back();
        open.pop_back();
        closed.element->parts = tree.list(std::span(gathered).subspan(closed.firstPart));
        gathered.erase(gathered.begin() + static_cast<std::ptrdiff_t>(closed.firstPart), gathered.end());
        break;
      }
      case xml::Kind::text:
        if (!open.empty() && !isWhiteSpaceOnly(token.data)) gathered.push_back(tree.text(token.data));
        break;
      default:
        break;
    }
  }
  if (!tree.root_) return fail("Empty timeline");
  return tree;
}

std::string_view attr(const node& element, std::string_view name) {
  Tag::Attribute a;
  for (Tag::Cursor c = element.start().attributes(); c.next(a);)
    if (a.local == name) return a.value;
  return {};
}

std::vector<node*> children(const node& element) {
  std::vector<node*> out;
  for (const Part& part : element.parts)
    if (node* child = part.element()) out.push_back(child);
  return out;
}

Status write(const node& element, xml::Writer& writer) {
  std::vector<xml::AttributeView> attributes;
  return writeNode(element, writer, attributes);
}

}  // namespace veltrix
