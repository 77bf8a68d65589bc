// One token in, one token out: the reader's token, views into its window, is
// handed to the writer as it is, so the document streams through two buffers
// with no copy of its own. Only a mapped value needs a place to live: the
// start tag's attributes are copied (views still) and point at it instead.
#include "timeline/rewrite.h"

#include <cstring>
#include <vector>

#include "formats/xml.h"
#include "platform/text.h"
#include "timeline/tree_reader.h"

namespace veltrix {
namespace {

// Every tag's name is compared with a few literals: with the length known,
// each comparison is a few instructions rather than a call.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// Where the tokens go when nothing is written: the references are only
// mapped.
struct NoOutput {
  Status write(const xml::TokenView&) { return {}; }
  Status flush() { return {}; }
};

// The rule, once, over any token source: xml::Reader on a document, or
// TreeReader on a tree, whose tokens are those of its written document.
template <class Tokens, class Output>
Status copy(Tokens& tokens, Output& output, const Mapping& mapping) {
  xml::TokenView token;
  std::vector<xml::AttributeView> attributes;
  std::vector<std::string> mapped;
  std::string text;
  bool rootSeen = false;
  bool inPathURL = false;  // from a pathurl start tag to the next tag
  while (TRY(tokens.next(token))) {
    switch (token.kind) {
      case xml::Kind::start: {
        std::string_view name = token.name.local;
        if (!rootSeen && !is(name, "fcpxml") && !is(name, "xmeml"))
          return fail("Choose an FCPXML or FCP 7 timeline");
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
    TRY(output.write(token));
  }
  if (!rootSeen) return fail("Timeline is empty");
  return output.flush();
}

}  // namespace

Status mapReferences(const node& element, const Mapping& mapping) {
  TreeReader tokens(element);
  NoOutput nothing;
  return copy(tokens, nothing, mapping);
}

Status rewriteTree(const node& element, ByteSink& out, const Mapping& mapping) {
  TreeReader tokens(element);
  xml::Writer writer(out);
  return copy(tokens, writer, mapping);
}

Status rewrite(ByteSource& in, ByteSink& out, const Mapping& mapping) {
  xml::Reader tokens(in);
  xml::Writer writer(out);
  return copy(tokens, writer, mapping);
}

}  // namespace veltrix
