// A tree holds only what xml::Reader handed out, and the reader refuses
// invalid UTF-8 and characters outside the XML range, which are the only
// bytes that the writer does not write back as they are. So every name,
// value and text of the tree reads back as itself, and the tokens are views
// into the tree. Only a run of text parts that a dropped comment or
// instruction split apart needs a copy: written, it reads back as one text.
#include "timeline/tree_reader.h"

namespace veltrix {

void TreeReader::start(const node& element, xml::TokenView& token) {
  const Tag tag = element.start();
  attributes_.clear();
  Tag::Attribute a;
  for (Tag::Cursor c = tag.attributes(); c.next(a);)
    attributes_.push_back({.name = {a.prefix, {}, a.local}, .value = a.value});
  const xml::NameView name{tag.prefix(), {}, tag.local()};
  open_.push_back({element.parts.begin(), element.parts.end(), name});
  token = xml::TokenView{.kind = xml::Kind::start, .name = name, .attributes = attributes_};
}

Outcome<bool> TreeReader::next(xml::TokenView& token) {
  if (root_) {
    start(*root_, token);
    root_ = nullptr;
    return true;
  }
  if (open_.empty()) return false;
  Open& top = open_.back();
  if (top.next == top.end) {
    token = xml::TokenView{.kind = xml::Kind::end, .name = top.name};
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
  token = xml::TokenView{.kind = xml::Kind::text, .data = text};
  return true;
}

}  // namespace veltrix
