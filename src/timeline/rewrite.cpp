// One token in, one token out: the reader's token, views into its window, is
// handed to the writer as it is, so the document streams through two buffers
// with no copy of its own. Only a mapped value needs a place to live: the
// start tag's attributes are copied (views still) and point at it instead.
#include "timeline/rewrite.h"

#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/xml.h"

namespace veltrix {
namespace {

// Every tag's name is compared with a few literals: with the length known,
// each comparison is a few instructions rather than a call.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

Status copy(ByteSource& in, xml::Writer& writer, const Mapping& mapping) {
  xml::Reader reader(in);
  xml::TokenView token;
  std::vector<xml::AttributeView> attributes;
  std::vector<std::string> mapped;
  std::string text;
  bool rootSeen = false;
  bool inPathURL = false;  // from a pathurl start tag to the next tag
  while (TRY(reader.next(token))) {
    switch (token.kind) {
      case xml::Kind::start: {
        std::string_view name = token.name.local;
        if (!rootSeen && !is(name, "fcpxml") && !is(name, "xmeml")) return fail("Choose an FCPXML or FCP 7 timeline");
        rootSeen = true;
        inPathURL = is(name, "pathurl");
        if (is(name, "media-rep") || is(name, "asset")) {
          attributes.assign(token.attributes.begin(), token.attributes.end());
          mapped.clear();
          mapped.reserve(attributes.size());  // the views below point into these strings
          for (xml::AttributeView& a : attributes) {
            if (!is(a.name.local, "src")) continue;
            mapped.push_back(TRY(mapping(a.value)));
            a.value = mapped.back();
          }
          token.attributes = attributes;
        }
        break;
      }
      case xml::Kind::end:
        inPathURL = false;
        break;
      case xml::Kind::text:
        if (inPathURL) {
          text = TRY(mapping(text::trimWhiteSpace(token.data)));
          token.data = text;
        }
        break;
      default:
        break;
    }
    TRY(writer.write(token));
  }
  if (!rootSeen) return fail("Timeline is empty");
  return writer.flush();
}

// A pathurl's text in the written document is the run of its text parts up
// to its first child element: the reader hands that run out as one token.
// Recurses once per level of the tree, as writing it does.
Status mapTree(const node& element, const Mapping& mapping, std::string& scratch) {
  const Tag start = element.start();
  const std::string_view name = start.local();
  if (is(name, "media-rep") || is(name, "asset")) {
    Tag::Attribute a;
    for (Tag::Cursor c = start.attributes(); c.next(a);) {
      if (!is(a.local, "src")) continue;
      scratch.clear();
      xml::appendAsReadBack(scratch, a.value);
      TRY(mapping(scratch));
    }
  }
  bool inPathURL = is(name, "pathurl");
  std::string text;
  for (const Part& part : element.parts) {
    const node* child = part.element();
    if (!child) {
      if (inPathURL) xml::appendAsReadBack(text, part.text());
      continue;
    }
    if (inPathURL && !text.empty()) TRY(mapping(text::trimWhiteSpace(text)));
    inPathURL = false;
    TRY(mapTree(*child, mapping, scratch));
  }
  if (inPathURL && !text.empty()) TRY(mapping(text::trimWhiteSpace(text)));
  return {};
}

}  // namespace

Status mapReferences(const node& element, const Mapping& mapping) {
  std::string scratch;
  return mapTree(element, mapping, scratch);
}

Status rewrite(ByteSource& in, ByteSink& out, const Mapping& mapping) {
  xml::Writer writer(out);
  return copy(in, writer, mapping);
}

Status rewrite(ByteSource& in, const Mapping& mapping) {
  xml::Writer writer;
  return copy(in, writer, mapping);
}

}  // namespace veltrix
