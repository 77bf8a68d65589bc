// One token in, one token out: the reader's token, views into its window, is
// handed to the writer as it is, so the document streams through two buffers
// with no copy of its own. Only a mapped value needs a place to live: the
// start tag's attributes are copied (views still) and point at it instead.
#include "timeline/rewrite.h"

#include <cstring>
#include <vector>

#include "formats/xml.h"
#include "platform/text.h"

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
    TRY(writer.write(token));
  }
  if (!rootSeen) return fail("Timeline is empty");
  return writer.flush();
}

// The same rewrite taken from a tree, as `write` would spell it out. A
// pathurl's text in the written document is the run of its text parts up
// to its first child element: the reader hands that run out as one token.
class TreeRewrite {
 public:
  TreeRewrite(const Mapping& mapping, xml::Writer* writer) : mapping_(mapping), writer_(writer) {}

  // Recurses once per level of the tree, as writing it does.
  Status visit(const node& element) {
    const Tag start = element.start();
    const xml::NameView name{start.prefix(), {}, start.local()};
    const bool media = is(name.local, "media-rep") || is(name.local, "asset");
    if (media) {
      mapped_.clear();
      Tag::Attribute a;
      for (Tag::Cursor c = start.attributes(); c.next(a);)
        if (is(a.local, "src")) mapped_.push_back(TRY(map(a.value)));
    }
    if (writer_) {
      attributes_.clear();
      std::size_t nextMapped = 0;
      Tag::Attribute a;
      for (Tag::Cursor c = start.attributes(); c.next(a);) {
        const std::string_view value = media && is(a.local, "src") ? mapped_[nextMapped++] : a.value;
        attributes_.push_back({.name = {a.prefix, {}, a.local}, .value = value});
      }
      TRY(writer_->write(xml::TokenView{.kind = xml::Kind::start, .name = name, .attributes = attributes_}));
    }
    bool inPathURL = is(name.local, "pathurl");
    std::string text;
    for (const Part& part : element.parts) {
      if (const node* child = part.element()) {
        if (inPathURL) TRY(pathURL(text));
        inPathURL = false;
        TRY(visit(*child));
      } else if (inPathURL) {
        xml::appendAsReadBack(text, part.text());
      } else if (writer_) {
        TRY(writer_->write(xml::TokenView{.kind = xml::Kind::text, .data = part.text()}));
      }
    }
    if (inPathURL) TRY(pathURL(text));
    if (writer_) TRY(writer_->write(xml::TokenView{.kind = xml::Kind::end, .name = name}));
    return {};
  }

 private:
  // A value as the written document would give it to the mapping.
  Outcome<std::string> map(std::string_view value) {
    readBack_.clear();
    xml::appendAsReadBack(readBack_, value);
    return mapping_(readBack_);
  }

  Status pathURL(std::string_view text) {
    if (text.empty()) return {};
    const std::string mapped = TRY(mapping_(text::trimWhiteSpace(text)));
    if (writer_) TRY(writer_->write(xml::TokenView{.kind = xml::Kind::text, .data = mapped}));
    return {};
  }

  const Mapping& mapping_;
  xml::Writer* writer_;              // null: references are only mapped
  std::vector<std::string> mapped_;  // the src values of the start tag at hand
  std::vector<xml::AttributeView> attributes_;
  std::string readBack_;
};

}  // namespace

Status mapReferences(const node& element, const Mapping& mapping) {
  return TreeRewrite(mapping, nullptr).visit(element);
}

Status rewriteTree(const node& element, ByteSink& out, const Mapping& mapping) {
  xml::Writer writer(out);
  TRY(TreeRewrite(mapping, &writer).visit(element));
  return writer.flush();
}

Status rewrite(ByteSource& in, ByteSink& out, const Mapping& mapping) {
  xml::Writer writer(out);
  return copy(in, writer, mapping);
}

}  // namespace veltrix
