// The reduction works on the element tree: FCP 7 XML keeps the one sequence
// and gives each media file's full definition to its first reference in the
// sequence; FCPXML keeps the one project and the resources it reaches.
//
// Tables hold shared pointers, not raw ones: handing a definition's parts to
// a reference drops the reference's old parts, and a definition may have
// stood among them.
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

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

Status writeDocument(const node& root, ByteSink& sink) {
  xml::Writer writer(sink);
  TRY(write(root, writer));
  return writer.flush();
}

bool named(const std::shared_ptr<node>& element, std::string_view name) { return element->start.local() == name; }

bool hasChildElement(const node& element) {
  return std::ranges::any_of(element.parts, [](const Part& part) { return part.index() == 0; });
}

// Appends the elements from `at` down to `target`, not counting the target.
bool pathTo(const node& at, const node* target, std::vector<const node*>& path) {
  if (&at == target) return true;
  path.push_back(&at);
  for (const Part& part : at.parts) {
    auto* child = std::get_if<std::shared_ptr<node>>(&part);
    if (child && pathTo(**child, target, path)) return true;
  }
  path.pop_back();
  return false;
}

Status keepSequence(const std::shared_ptr<node>& root) {
  TextMap<std::shared_ptr<node>> definitions;
  walk(root, [&](const std::shared_ptr<node>& element) {
    if (named(element, "file") && hasChildElement(*element)) definitions[std::string(attr(*element, "id"))] = element;
    return true;
  });

  std::vector<std::shared_ptr<node>> sequences;
  walk(root, [&](const std::shared_ptr<node>& element) {
    if (named(element, "sequence")) {
      sequences.push_back(element);
      return false;
    }
    return !named(element, "multiclip");
  });
  if (sequences.size() != 1) return fail("Export one approved sequence to pack");
  const std::shared_ptr<node>& sequence = sequences.front();

  std::vector<const node*> enclosing;
  pathTo(*root, sequence.get(), enclosing);
  TextSet seen;
  bool looped = false;
  walk(sequence, [&](const std::shared_ptr<node>& element) {
    if (looped || !named(element, "file")) return !looped;
    std::string_view id = attr(*element, "id");
    if (id.empty()) return false;
    if (seen.contains(id)) {
      element->parts = {};
      return false;
    }
    if (auto definition = definitions.find(id); definition != definitions.end()) {
      if (std::ranges::find(enclosing, definition->second.get()) != enclosing.end()) {
        looped = true;
        return false;
      }
      std::vector<Part> parts = definition->second->parts;
      element->parts = std::move(parts);
    }
    seen.emplace(id);
    return false;
  });
  if (looped) return fail("A file definition encloses the sequence");
  root->parts = {sequence};
  return {};
}

Status keepProject(const std::shared_ptr<node>& root) {
  std::shared_ptr<node> resources = element("resources");
  std::vector<std::shared_ptr<node>> projects;
  for (const std::shared_ptr<node>& child : children(*root)) {
    if (named(child, "resources")) {
      resources = child;
      continue;
    }
    walk(child, [&](const std::shared_ptr<node>& element) {
      if (!named(element, "project")) return true;
      projects.push_back(element);
      return false;
    });
  }
  if (projects.size() != 1) return fail("Export one approved project to pack");
  const std::shared_ptr<node>& project = projects.front();

  TextMap<std::shared_ptr<node>> table;
  for (const std::shared_ptr<node>& resource : children(*resources))
    table[std::string(attr(*resource, "id"))] = resource;

  TextSet retained;
  std::vector<std::shared_ptr<node>> pending{project};
  while (!pending.empty()) {
    std::shared_ptr<node> next = std::move(pending.back());
    pending.pop_back();
    walk(next, [&](const std::shared_ptr<node>& element) {
      Tag::Attribute a;
      for (Tag::Cursor c = element->start.attributes(); c.next(a);) {
        if (a.local == "id") continue;
        auto resource = table.find(a.value);
        if (resource != table.end() && retained.emplace(a.value).second) pending.push_back(resource->second);
      }
      return true;
    });
  }

  auto kept = element("resources");
  for (const std::shared_ptr<node>& resource : children(*resources))
    if (retained.contains(attr(*resource, "id"))) kept->parts.emplace_back(resource);
  root->parts = {kept, element("library", {element("event", {project})})};
  return {};
}

}  // namespace

Outcome<std::string> editOnly(ByteSource& in) {
  std::shared_ptr<node> root = TRY(readTree(in));
  std::string_view name = root->start.local();
  if (name == "xmeml") {
    TRY(keepSequence(root));
  } else if (name == "fcpxml") {
    TRY(keepProject(root));
  } else {
    return fail("Choose an FCPXML or FCP 7 timeline");
  }
  // The buffer is sized by a dry run first: grown by doubling, it would at
  // one moment hold both its old and its new copy next to the tree, the
  // largest cost in memory of the whole call.
  CountingSink counter;
  TRY(writeDocument(*root, counter));
  std::string out;
  out.reserve(counter.count);
  StringSink sink(out);
  TRY(writeDocument(*root, sink));
  return out;
}

}  // namespace veltrix
