// One token in, one token out: the reader's token is changed in place and
// handed to the writer, so the document streams through two fixed buffers
// and the few strings of one token.
#include "timeline/rewrite.h"

#include "platform/text.h"
#include "platform/xml.h"

namespace veltrix {

Status rewrite(ByteSource& in, ByteSink& out, const Mapping& mapping) {
  using namespace std::literals;
  xml::Reader reader(in);
  xml::Writer writer(out);
  xml::Token token;
  bool rootSeen = false;
  bool inPathURL = false;  // from a pathurl start tag to the next tag
  while (TRY(reader.next(token))) {
    switch (token.kind) {
      case xml::Kind::start: {
        const std::string& name = token.name.local;
        if (!rootSeen && name != "fcpxml"sv && name != "xmeml"sv) return fail("Choose an FCPXML or FCP 7 timeline");
        rootSeen = true;
        inPathURL = name == "pathurl"sv;
        if (name == "media-rep"sv || name == "asset"sv) {
          for (xml::Attribute& a : token.attributes)
            if (a.name.local == "src"sv) a.value = TRY(mapping(a.value));
        }
        break;
      }
      case xml::Kind::end:
        inPathURL = false;
        break;
      case xml::Kind::text:
        if (inPathURL) token.data = TRY(mapping(text::trimWhiteSpace(token.data)));
        break;
      default:
        break;
    }
    TRY(writer.write(token));
  }
  if (!rootSeen) return fail("Timeline is empty");
  return writer.flush();
}

}  // namespace veltrix
