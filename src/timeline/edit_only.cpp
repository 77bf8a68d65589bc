// The reduction works on the element tree: FCP 7 XML keeps the one sequence
// and gives each media file's full definition to its first reference in the
// sequence; FCPXML keeps the one project and the resources it reaches.
// Tables hold nodes by pointer and ids as views into the tree, which
// outlives them; a definition is handed over by sharing its list of parts.
//
// Two hostile shapes are refused or flattened rather than followed:
// - an FCP 7 XML file definition that encloses the sequence itself would,
//   handed to a reference inside that sequence, make the tree a cycle (and
//   writing it endless), so it fails with its own message;
// - FCPXML resources that refer to each other in a long chain would nest one
//   visit inside the next, so resources are visited from a work list. The
//   retained set, the only outcome, is the same in either order.
#include "timeline/edit_only.h"

#include <algorithm>
#include <cstring>

#include "timeline/id_table.h"
#include "timeline/tree.h"

namespace veltrix {
namespace {

Status writeDocument(const node& root, ByteSink& sink) {
  xml::Writer writer(sink);
  TRY(write(root, writer));
  return writer.flush();
}

// Names are compared at every element: with the length known, each
// comparison is a few instructions rather than a call.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

template <std::size_t N>
bool named(const node& element, const char (&literal)[N]) {
  return is(element.start().local(), literal);
}

bool hasChildElement(const node& element) {
  return std::ranges::any_of(element.parts, [](const Part& part) { return part.element() != nullptr; });
}

// Whether the visit still looks for sequences: not inside a multiclip or a
// sequence.
enum class Sequences { counted, passedOver };

// The first two steps in one pass over the whole document, which neither
// changes: every file element with a child element is a definition (a later
// one replaces an earlier one with the same id), and the sequences are
// those met neither inside a multiclip nor inside another sequence. The
// first sequence found keeps its ancestors, none of which may be handed to
// an element inside it.

struct Survey {
  IdTable definitions;
  std::vector<node*> sequences;
  std::vector<const node*> path;  // the ancestors of the element at hand
  std::vector<const node*> enclosing;

  void visit(node& at, Sequences counting) {
    if (named(at, "file") && hasChildElement(at)) definitions[attr(at, "id")].element = &at;
    if (counting == Sequences::counted && named(at, "sequence")) {
      if (sequences.empty()) enclosing = path;
      sequences.push_back(&at);
      counting = Sequences::passedOver;
    } else if (named(at, "multiclip")) {
      counting = Sequences::passedOver;
    }
    path.push_back(&at);
    for (const Part& part : at.parts)
      if (node* child = part.element()) visit(*child, counting);
    path.pop_back();
  }
};

Status keepSequence(Tree& tree) {
  node& root = tree.root();
  Survey survey;
  survey.visit(root, Sequences::counted);
  if (survey.sequences.size() != 1) return fail("Export one approved sequence to pack");
  node* sequence = survey.sequences.front();
  IdTable& definitions = survey.definitions;
  const std::vector<const node*>& enclosing = survey.enclosing;

  IdTable seen;
  bool looped = false;
  walk(*sequence, [&](node& element) {
    if (looped || !named(element, "file")) return !looped;
    std::string_view id = attr(element, "id");
    if (id.empty()) return false;
    if (seen.find(id)) {
      element.parts = {};
      return false;
    }
    if (const IdTable::Entry* definition = definitions.find(id)) {
      if (std::ranges::find(enclosing, definition->element) != enclosing.end()) {
        looped = true;
        return false;
      }
      element.parts = definition->element->parts;
    }
    seen[id];
    return false;
  });
  if (looped) return fail("A file definition encloses the sequence");
  root.parts = tree.list({sequence});
  return {};
}

Status keepProject(Tree& tree) {
  node& root = tree.root();
  node* resources = &tree.element("resources");
  std::vector<node*> projects;
  for (node* child : children(root)) {
    if (named(*child, "resources")) {
      resources = child;
      continue;
    }
    walk(*child, [&](node& element) {
      if (!named(element, "project")) return true;
      projects.push_back(&element);
      return false;
    });
  }
  if (projects.size() != 1) return fail("Export one approved project to pack");
  node* project = projects.front();

  // A resource's mark is set once its id is retained.
  const std::vector<node*> candidates = children(*resources);
  IdTable table(candidates.size());
  for (node* resource : candidates) table[attr(*resource, "id")].element = resource;

  std::vector<node*> pending{project};
  while (!pending.empty()) {
    node* next = pending.back();
    pending.pop_back();
    walk(*next, [&](node& element) {
      Tag::Attribute a;
      for (Tag::Cursor c = element.start().attributes(); c.next(a);) {
        if (is(a.local, "id")) continue;
        IdTable::Entry* resource = table.find(a.value);
        if (resource && !resource->marked) {
          resource->marked = true;
          pending.push_back(resource->element);
        }
      }
      return true;
    });
  }

  std::vector<node*> kept;
  for (node* resource : candidates)
    if (table.find(attr(*resource, "id"))->marked) kept.push_back(resource);
  root.parts = tree.list(
      {&tree.element("resources", kept), &tree.element("library", {&tree.element("event", {project})})});
  return {};
}

}  // namespace

Outcome<Tree> reducedTree(ByteSource& in) {
  Tree tree = TRY(readTree(in));
  std::string_view name = tree.root().start().local();
  if (name == "xmeml") {
    TRY(keepSequence(tree));
  } else if (name == "fcpxml") {
    TRY(keepProject(tree));
  } else {
    return fail("Choose an FCPXML or FCP 7 timeline");
  }
  return tree;
}

Outcome<std::string> editOnly(ByteSource& in) {
  const Tree tree = TRY(reducedTree(in));
  std::string out;
  out.reserve(writingRoom(tree));
  StringSink sink(out);
  TRY(writeDocument(tree.root(), sink));
  return out;
}

}  // namespace veltrix
