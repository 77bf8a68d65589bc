// Windows answers none of these from memory alone without a handle of its
// own open already: every open and read may reach a server, so all of phone
// mode's file work stays on the threads that may wait.
#include "platform/cached_files.h"

namespace veltrix {

void learnWhereFileLies(std::string_view) {}

std::optional<CachedFile> openCached(std::string_view) { return std::nullopt; }

std::optional<CachedContent> readFileCached(std::string_view, const ContentStamp&) { return std::nullopt; }

bool bytesCached(const File&, std::uint64_t, std::uint64_t) { return false; }

}  // namespace veltrix
