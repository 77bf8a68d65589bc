// A timeline document held in memory as a tree of elements. Only elements
// and text are kept; comments, instructions and directives are dropped, and
// so is text that is white space only.
//
// A Tree owns everything of one document in one store: nodes, their start
// tags, their lists of parts and the text runs. A list of parts never
// changes once made. A node holds its list by reference, so handing one
// node's list to another (editOnly gives a file definition to a reference)
// shares it, and giving a node a new list leaves every other node's list as
// it was. That is the only way a tree changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "formats/xml.h"
#include "platform/error.h"
#include "platform/io.h"

namespace veltrix {

// A start tag: the element's name and its attributes, kept in the tree's
// store. Namespaces are not kept; elements and attributes are known by
// their local names.
class Tag {
 public:
  struct Attribute {
    std::string_view prefix, local, value;
  };
  // Reads the attributes in order: `for (auto c = tag.attributes(); c.next(a);)`.
  class Cursor {
   public:
    bool next(Attribute& attribute);

   private:
    friend class Tag;
    Cursor(const char* at, std::size_t count) : at_(at), count_(count) {}
    const char* at_;
    std::size_t count_;
  };

  std::string_view prefix() const;
  std::string_view local() const;
  Cursor attributes() const;

 private:
  friend struct node;
  explicit Tag(const char* fields) : fields_(fields) {}
  const char* fields_;
};

struct node;

// One part of an element: a child element or a run of text.
class Part {
 public:
  explicit Part(node* element) : bits_(reinterpret_cast<std::uintptr_t>(element)) {}
  // The child element, or null for text.
  node* element() const { return bits_ & textBit ? nullptr : reinterpret_cast<node*>(bits_); }
  // The text of a text part; empty for an element.
  std::string_view text() const;

 private:
  friend class Tree;
  friend class Parts;
  static constexpr std::uintptr_t textBit = 1, listBit = 2;
  Part() = default;
  std::uintptr_t bits_ = 0;
};

// A list of parts that never changes (see the top of this file). Copying a
// Parts shares the list.
class Parts {
 public:
  Parts() = default;
  const Part* begin() const;
  const Part* end() const { return begin() + size(); }
  std::size_t size() const;
  bool empty() const { return head_.bits_ == 0; }
  const Part& operator[](std::size_t i) const { return begin()[i]; }

 private:
  friend class Tree;
  bool isBlock() const;
  // Nothing, the one part of a list of one, or the block of a longer list
  // (its count, then its parts) tagged with listBit.
  Part head_;
};

// One element: its list of parts, and its start tag, kept in the store right
// behind the node.
struct node {
  Parts parts;
  Tag start() const { return Tag(reinterpret_cast<const char*>(this) + sizeof(node)); }
};

// Everything of one document. Nodes, lists and the views into names,
// values and text live as long as the tree, which may be moved but not
// copied.
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;

  node& root() const { return *root_; }

  // A new element with this local name, no attributes, and `children` as
  // its parts.
  node& element(std::string_view name, std::span<node* const> children = {});
  node& element(std::string_view name, std::initializer_list<node*> children) {
    return element(name, std::span<node* const>(children.begin(), children.size()));
  }
  // A new list of these parts, or of these child elements.
  Parts list(std::span<const Part> parts);
  Parts list(std::initializer_list<node*> children);

  // Bytes held for the document, for sizing what is made from it.
  std::size_t size() const;

 private:
  friend Outcome<Tree> readTree(ByteSource& in);
  struct Store;
  node& make(const xml::TokenView& start);
  Part text(std::string_view text);
  Parts childList(std::span<node* const> children);

  std::unique_ptr<Store> store_;
  node* root_ = nullptr;
};

// Reads one whole document. Fails with the reader's error, "Timeline nesting
// exceeds 256 levels" (a start tag with 256 open ancestors is the deepest
// allowed), "Multiple XML documents" or "Empty timeline".
Outcome<Tree> readTree(ByteSource& in);

// The value of the first attribute with this local name; empty when there is
// none. The view lives as long as the tree.
std::string_view attr(const node& element, std::string_view name);

// The child elements, in order, without the text parts.
std::vector<node*> children(const node& element);

// Calls `visit` on `from` and, when it returns true, walks each child element
// of the node's list as it stands after the call: pre-order, in document
// order. Recurses once per level of nesting.
template <class Visit>
void walk(node& from, Visit&& visit);

// Writes the element and everything below it; returns the writer's first error.
Status write(const node& element, xml::Writer& writer);

// Bytes to set aside for a document written from the tree: twice the tree's
// own, more than its names, values and text and their markup come to. Pages
// that are never written cost no memory, while a buffer grown by doubling
// would at one moment hold its old and its new copy next to the tree.
inline std::size_t writingRoom(const Tree& tree) { return 2 * tree.size() + 4096; }

// ---- Inline implementation ----

namespace tag_fields {

// A length in 7-bit groups, low group first, high bit set on all but the
// last; nearly every length is a single byte.
inline std::size_t takeLength(const char*& at) {
  auto b = static_cast<unsigned char>(*at++);
  if (!(b & 0x80)) return b;
  std::size_t n = b & 0x7F;
  for (int shift = 7;; shift += 7) {
    b = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return n;
  }
}

inline std::string_view takeField(const char*& at) {
  std::size_t n = takeLength(at);
  std::string_view field(at, n);
  at += n;
  return field;
}

}  // namespace tag_fields

inline std::string_view Tag::local() const {
  const char* at = fields_;
  return tag_fields::takeField(at);
}

inline std::string_view Tag::prefix() const {
  const char* at = fields_;
  at += tag_fields::takeLength(at);
  return tag_fields::takeField(at);
}

inline Tag::Cursor Tag::attributes() const {
  const char* at = fields_;
  at += tag_fields::takeLength(at);
  at += tag_fields::takeLength(at);
  std::size_t count = tag_fields::takeLength(at);
  return Cursor(at, count);
}

inline bool Tag::Cursor::next(Attribute& attribute) {
  if (count_ == 0) return false;
  --count_;
  attribute.prefix = tag_fields::takeField(at_);
  attribute.local = tag_fields::takeField(at_);
  attribute.value = tag_fields::takeField(at_);
  return true;
}

inline std::string_view Part::text() const {
  if (!(bits_ & textBit)) return {};
  const char* at = reinterpret_cast<const char*>(bits_ & ~textBit);
  return tag_fields::takeField(at);
}

// A node is at least 8-aligned and a text run 2-aligned, so the two low bits
// of a head tell the three kinds apart: 00 a node, x1 a text, 10 a block.
inline bool Parts::isBlock() const { return (head_.bits_ & 3) == Part::listBit; }

inline const Part* Parts::begin() const {
  if (isBlock()) return reinterpret_cast<const Part*>((head_.bits_ & ~Part::listBit) + sizeof(std::size_t));
  return &head_;
}

inline std::size_t Parts::size() const {
  if (isBlock()) return *reinterpret_cast<const std::size_t*>(head_.bits_ & ~Part::listBit);
  return head_.bits_ == 0 ? 0 : 1;
}

template <class Visit>
void walk(node& from, Visit&& visit) {
  if (!visit(from)) return;
  const Parts parts = from.parts;  // later changes give the node a new list, never change this one
  for (const Part& part : parts)
    if (node* child = part.element()) walk(*child, visit);
}

}  // namespace veltrix
