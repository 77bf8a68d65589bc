// A timeline document held in memory as a tree of elements. Only elements
// and text are kept; comments, instructions and directives are dropped, and
// so is text that is white space only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"
#include "platform/xml.h"

namespace veltrix {

// A start tag kept compactly: every name part and value back to back in one
// string, each behind its length. A large timeline is mostly start tags, and
// this keeps its tree near the size of the document.
class Tag {
 public:
  struct Attribute {
    std::string_view prefix, space, local, value;
  };
  // Reads the attributes in order: `for (auto c = tag.attributes(); c.next(a);)`.
  class Cursor {
   public:
    bool next(Attribute& attribute);

   private:
    friend class Tag;
    Cursor(const char* at, const char* end) : at_(at), end_(end) {}
    const char* at_;
    const char* end_;
  };

  Tag() : Tag(std::string_view()) {}
  // A start tag with this local name, no namespace part and no attributes.
  explicit Tag(std::string_view local);
  // A copy of the name and attributes of a start token.
  explicit Tag(const xml::Token& start);

  std::string_view local() const;
  Cursor attributes() const;
  // Fills the name and attributes of `token` (whose kind is left alone).
  void fill(xml::Token& token) const;
  void fillName(xml::Name& name) const;

 private:
  std::string fields_;
};

struct node;
// A child element or a run of text.
using Part = std::variant<std::shared_ptr<node>, std::string>;

// One element. A node owns its list of parts; the child nodes in it may be
// shared with another node's list (editOnly hands one definition to several
// file elements), which is why trees are changed only by giving a node a new
// list: a list is never altered through another node.
struct node {
  Tag start;
  std::vector<Part> parts;
};

// Reads one whole document. Fails with the reader's error, "Timeline nesting
// exceeds 256 levels" (a start tag with 256 open ancestors is the deepest
// allowed), "Multiple XML documents" or "Empty timeline".
Outcome<std::shared_ptr<node>> readTree(ByteSource& in);

// The value of the first attribute with this local name; empty when there is
// none. The view lives as long as the node's start tag.
std::string_view attr(const node& element, std::string_view name);

// The child nodes, in order, without the text parts.
std::vector<std::shared_ptr<node>> children(const node& element);

// A new element with this local name, no attributes, and `parts` as children.
std::shared_ptr<node> element(std::string_view name, std::vector<std::shared_ptr<node>> parts = {});

// Calls `visit` on `from` and, when it returns true, walks each child as the
// node's parts stand after the call: pre-order, in document order.
using Visitor = std::function<bool(const std::shared_ptr<node>&)>;
void walk(const std::shared_ptr<node>& from, const Visitor& visit);

// Writes the element and everything below it; returns the writer's first error.
Status write(const node& element, xml::Writer& writer);

}  // namespace veltrix
