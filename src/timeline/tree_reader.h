// The tokens of a tree, as a reader hands them out: what xml::Reader gives
// for the document that `write` makes of the tree, so that whatever works on
// a token stream works on a tree without the tree being written out first.
#pragma once

#include <string>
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
    xml::NameView name;
  };
  void start(const node& element, xml::TokenView& token);

  const node* root_;  // until its start tag is handed out
  std::vector<Open> open_;
  std::vector<xml::AttributeView> attributes_;
  std::string text_;  // a run of several text parts
};

}  // namespace veltrix
