// Content types of served files: by file-name extension, else by content.
#pragma once

#include <optional>
#include <string_view>

namespace veltrix {

// How many leading bytes of a file mediaTypeByContent looks at.
inline constexpr std::size_t sniffLength = 512;

// The type for a file named by the Windows path `path`, from its extension
// (letter case ignored); nullopt for an extension not in the table.
std::optional<std::string_view> mediaTypeByExtension(std::string_view path);

// The type from `head`, the file's first bytes (up to sniffLength), by the
// signatures of common containers; plain text or application/octet-stream
// when none matches.
std::string_view mediaTypeByContent(std::string_view head);

}  // namespace veltrix
