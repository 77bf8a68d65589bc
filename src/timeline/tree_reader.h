// The tokens of a tree, as a reader hands them out: what xml::Reader gives
// for the document that `write` makes of the tree, so that whatever works on
// a token stream works on a tree without the tree being written out first.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xml.h"
#include "timeline/tree.h"

namespace veltrix {

// Reads the element and everything below it, token by token, without
// recursion: a start tag, the element's contents, its end tag. Neighbouring
// text parts come as one text token, as they read back once written. The
// names' namespace part is empty (the tree keeps none). The element and its
// tree must outlive the reader.
class TreeReader {
 public:
  explicit TreeReader(const node& element) : root_(&element) {}

  // Sets `token` to the next token, as views that stay valid until the next
  // call (names, values and text point into the tree); false after the end
  // tag of the element. Never fails: the Outcome makes it a token source
  // like xml::Reader.
  Outcome<bool> next(xml::TokenView& token);

 private:
  struct Open {
    const Part* next;
    const Part* end;
    const node* element;
  };
  void start(const node& element, xml::TokenView& token);

  const node* root_;  // until its start tag is handed out
  std::vector<Open> open_;
  std::vector<xml::AttributeView> attributes_;  // never shrinks: a tag uses the first ones
  std::string text_;                            // a run of several text parts
};

// ---- Inline implementation ----
//
// A tree holds only what xml::Reader handed out, and the reader refuses
// invalid UTF-8 and characters outside the XML range, which are the only
// bytes that the writer does not write back as they are. So every name,
// value and text of the tree reads back as itself, and the tokens are views
// into the tree. Only a run of text parts that a dropped comment or
// instruction split apart needs a copy: written, it reads back as one text.
// Inlined into the loop that takes the tokens (measured: a call per token
// made inspect's pass over the tree slower than the recursive walk it
// replaced), which then also sees through the Outcome of a call that never
// fails.

namespace tree_reader {

inline void setName(xml::TokenView& token, xml::Kind kind, const Tag& tag) {
  token.kind = kind;
  token.name.prefix = tag.prefix();
  token.name.space = {};
  token.name.local = tag.local();
}

}  // namespace tree_reader

[[gnu::always_inline]] inline void TreeReader::start(const node& element, xml::TokenView& token) {
  const Tag tag = element.start();
  Tag::Cursor c = tag.attributes();
  const std::size_t count = c.left();
  if (attributes_.size() < count) attributes_.resize(count);
  Tag::Attribute a;
  for (xml::AttributeView* at = attributes_.data(); c.next(a); ++at) {
    at->name.prefix = a.prefix;
    at->name.local = a.local;
    at->value = a.value;
  }
  open_.push_back({element.parts.begin(), element.parts.end(), &element});
  tree_reader::setName(token, xml::Kind::start, tag);
  token.attributes = std::span(attributes_.data(), count);
}

[[gnu::always_inline]] inline Outcome<bool> TreeReader::next(xml::TokenView& token) {
  if (root_) {
    start(*root_, token);
    root_ = nullptr;
    return true;
  }
  if (open_.empty()) return false;
  Open& top = open_.back();
  if (top.next == top.end) {
    tree_reader::setName(token, xml::Kind::end, top.element->start());
    open_.pop_back();
    return true;
  }
  const Part& part = *top.next++;
  if (const node* child = part.element()) {
    start(*child, token);
    return true;
  }
  std::string_view text = part.text();
  if (top.next != top.end && !top.next->element()) {
    text_.assign(text);
    for (; top.next != top.end && !top.next->element(); ++top.next) text_.append(top.next->text());
    text = text_;
  }
  token.kind = xml::Kind::text;
  token.data = text;
  return true;
}

}  // namespace veltrix
