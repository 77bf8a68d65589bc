// Streaming rewrite of the media references of a timeline document: the src
// of media-rep and asset elements and the text of pathurl elements.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io.h"
#include "timeline/tree.h"

namespace veltrix {

// Called once per reference in document order; returns its replacement.
using Mapping = std::function<Outcome<std::string>(std::string_view reference)>;

// Copies the document from `in` to `out`, replacing each reference by what
// `mapping` returns. On failure `out` may have received part of the document;
// callers discard it.
Status rewrite(ByteSource& in, ByteSink& out, const Mapping& mapping);

// What rewrite of the document that `write` makes of this element would
// map, without writing or reading it: the same references, in the same
// order, with the same values (the tree's own, as the written document
// reads them back), and so the same first error.
Status mapReferences(const node& element, const Mapping& mapping);

// Writes the document of this element with every reference replaced: the
// bytes that rewrite gives for the document that `write` makes of it.
Status rewriteTree(const node& element, ByteSink& out, const Mapping& mapping);

}  // namespace veltrix
