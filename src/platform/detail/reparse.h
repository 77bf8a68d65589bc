// Which Windows reparse points are links. A reparse point carries a tag that
// names the driver that owns it. Symbolic links, junctions and mount points
// name another file or folder; their tags carry the name-surrogate bit
// (what IsReparseTagNameSurrogate reads), and removing one removes the link
// alone. Cloud-files placeholders (OneDrive and other sync clients, tags such
// as 0x9000701a), deduplicated files and the like keep their own content, so
// a folder with such a tag is an ordinary folder with everything in it.
#pragma once

#include <cstdint>

namespace veltrix {

inline constexpr bool reparseTagIsLink(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

}  // namespace veltrix
