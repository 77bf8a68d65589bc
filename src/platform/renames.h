// Renames with their fallbacks and waits, and removals.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace veltrix {

// Renames ask the system to write them through to the device before they
// return (Windows: MOVEFILE_WRITE_THROUGH, which it honours only for a move
// made as a copy and a delete); a rename is durable only once its folder,
// and on FAT a file inside, is flushed (syncFolder, syncFile). On Windows,
// renames and removals that another program's open handle refuses for a
// moment (an antivirus scanner, the search indexer, a sync client) are tried
// again for about 10 seconds; a refusal that outlasts the wait reads "in use
// by another program", also a folder's rename that a file held inside
// refuses.

// Renames, replacing an existing file at `to`.
Status renameReplace(std::string_view from, std::string_view to);
// Renames only if nothing exists at `to` (a file or folder there is never replaced).
Status renameNoReplace(std::string_view from, std::string_view to);

Status removeFile(std::string_view path);
// Removes a file or a folder with everything in it, read-only ones
// included; a missing path is fine. A link inside is removed itself, never
// what it points to.
Status removeAll(std::string_view path);

}  // namespace veltrix
