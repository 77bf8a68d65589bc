// Windows path operations. Purely lexical and identical on every host: the
// file system is never consulted. A volume is a drive ("C:") or the server
// and share of a network path ("\\server\share"); it stays as written.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix::winpath {

// Slashes become backslashes, runs of separators collapse, "." elements go,
// ".." removes the element before it (dropped at the root), a trailing
// separator goes except right after the root. An empty path becomes ".".
// Where removing elements would bring a volume to the front ("a\..\c:"),
// a "." element stays before it (".\c:"). Cleaning a clean path changes
// nothing.
std::string clean(std::string_view path);

// `a` and `b` with a backslash between them, cleaned; after a drive alone
// ("C:") none, so that "C:x" stays relative to the drive's current folder.
// An empty part is left out; both empty give the empty text.
std::string join(std::string_view a, std::string_view b);

// The last element (the text after the last separator and after the volume);
// "." for an empty path, "\" for a path of separators only.
std::string base(std::string_view path);

// Everything but the last element, cleaned.
std::string dir(std::string_view path);

// From the last dot that no separator follows; empty when there is none.
std::string ext(std::string_view path);

// The volume name at the start of `path` ("C:", "\\server\share"), or empty.
std::string volume(std::string_view path);

// A drive and a separator ("C:\..."), or a path starting with two separators.
bool isAbs(std::string_view path);

// Relative, no colon, no reserved device name in any element, and not
// leading out with "..".
bool isLocal(std::string_view path);

// `target` relative to `base`, both taken as cleaned paths; fails when they
// lie on different volumes or one is absolute and the other not. The result
// never reads as having a volume, and joined to `base` it names `target`
// (unless `base` is an unfinished share, "\\" or "\\server", which the
// joined name would extend).
Outcome<std::string> rel(std::string_view base, std::string_view target);

}  // namespace veltrix::winpath
