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
#include <unordered_map>
#include <unordered_set>

#include "timeline/tree.h"

namespace veltrix {
namespace {

using TextSet = std::unordered_set<std::string_view>;
template <class T>
using TextMap = std::unordered_map<std::string_view, T>;

Status writeDocument(const node& root, ByteSink& sink) {
  xml::Writer writer(sink);
  TRY(write(root, writer));
  return writer.flush();
}

bool named(const node& element, std::string_view name) { return element.start.local() == name; }

bool hasChildElement(const node& element) {
  return std::ranges::any_of(element.parts, [](const Part& part) { return part.element() != nullptr; });
}

// Appends the elements from `at` down to `target`, not counting the target.
bool pathTo(const node& at, const node* target, std::vector<const node*>& path) {
  if (&at == target) return true;
  path.push_back(&at);
  for (const Part& part : at.parts) {
    const node* child = part.element();
    if (child && pathTo(*child, target, path)) return true;
  }
  path.pop_back();
  return false;
}

Status keepSequence(Tree& tree) {
  node& root = tree.root();
  TextMap<node*> definitions;
  walk(root, [&](node& element) {
    if (named(element, "file") && hasChildElement(element)) definitions[attr(element, "id")] = &element;
    return true;
  });

  std::vector<node*> sequences;
  walk(root, [&](node& element) {
    if (named(element, "sequence")) {
      sequences.push_back(&element);
      return false;
    }
    return !named(element, "multiclip");
  });
  if (sequences.size() != 1) return fail("Export one approved sequence to pack");
  node* sequence = sequences.front();

  std::vector<const node*> enclosing;
  pathTo(root, sequence, enclosing);
  TextSet seen;
  bool looped = false;
  walk(*sequence, [&](node& element) {
    if (looped || !named(element, "file")) return !looped;
    std::string_view id = attr(element, "id");
    if (id.empty()) return false;
    if (seen.contains(id)) {
      element.parts = {};
      return false;
    }
    if (auto definition = definitions.find(id); definition != definitions.end()) {
      if (std::ranges::find(enclosing, definition->second) != enclosing.end()) {
        looped = true;
        return false;
      }
      element.parts = definition->second->parts;
    }
    seen.insert(id);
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

  const std::vector<node*> candidates = children(*resources);
  TextMap<node*> table;
  table.reserve(candidates.size());
  for (node* resource : candidates) table[attr(*resource, "id")] = resource;

  TextSet retained;
  std::vector<node*> pending{project};
  while (!pending.empty()) {
    node* next = pending.back();
    pending.pop_back();
    walk(*next, [&](node& element) {
      Tag::Attribute a;
      for (Tag::Cursor c = element.start.attributes(); c.next(a);) {
        if (a.local == "id") continue;
        auto resource = table.find(a.value);
        if (resource != table.end() && retained.insert(a.value).second) pending.push_back(resource->second);
      }
      return true;
    });
  }

  std::vector<node*> kept;
  for (node* resource : candidates)
    if (retained.contains(attr(*resource, "id"))) kept.push_back(resource);
  root.parts = tree.list(
      {&tree.element("resources", kept), &tree.element("library", {&tree.element("event", {project})})});
  return {};
}

}  // namespace

Outcome<std::string> editOnly(ByteSource& in) {
  Tree tree = TRY(readTree(in));
  std::string_view name = tree.root().start.local();
  if (name == "xmeml") {
    TRY(keepSequence(tree));
  } else if (name == "fcpxml") {
    TRY(keepProject(tree));
  } else {
    return fail("Choose an FCPXML or FCP 7 timeline");
  }
  // Room is set aside for more than the reduced document will need: pages
  // that are never written cost no memory, while a buffer grown by doubling
  // would at one moment hold its old and its new copy next to the tree.
  std::string out;
  out.reserve(2 * tree.size() + 4096);
  StringSink sink(out);
  TRY(writeDocument(tree.root(), sink));
  return out;
}

}  // namespace veltrix
