// Reduction of a timeline to its one approved sequence or project.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/io.h"
#include "timeline/tree.h"

namespace veltrix {

// Reads a whole FCPXML or FCP 7 XML document from `in` and returns the
// reduced document, written by the XML writer's rules, in a new buffer.
Outcome<std::string> editOnly(ByteSource& in);

// The same reduction, left as a tree: what editOnly writes out.
Outcome<Tree> reducedTree(ByteSource& in);

}  // namespace veltrix
