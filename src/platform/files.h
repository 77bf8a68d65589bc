// Host files. Every path given here is a Windows path; hostPath() turns it
// into the host's form just before it reaches the system, and nowhere else.
// Errors read "op path: reason" with the Windows path as the caller gave it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/host_path.h"
#include "platform/io.h"
#include "platform/locks.h"
#include "platform/volumes.h"

namespace veltrix {

// Creates the folder and every missing ancestor (0755); an existing folder is fine.
Status makeFolders(std::string_view path);

// Creates `folder\<prefix><n>` exclusively, n being the decimal form of a
// random unsigned 32-bit number, drawing again while the name is taken (up
// to 10000 times). Folders get 0700; files 0600 and are open for reading and
// writing. The returned path is `folder` joined with the new name. These are
// names of work in progress: on Windows, where a leading dot hides nothing,
// they are hidden and kept out of the search index, and a rename gives what
// it moves back the ordinary attributes.
Outcome<std::string> makeTempFolder(std::string_view folder, std::string_view prefix);
struct TempFile {
  File file;
  std::string path;
};
Outcome<TempFile> makeTempFile(std::string_view folder, std::string_view prefix);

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

// Forces a folder's entries (names created or renamed in it) to the device
// where the system offers it. A folder that cannot be opened or flushed is
// one whose system does not: journaling file systems refuse the flush as
// meaningless, Samba and other redirectors in several ways (an invalid
// handle, an unsupported call, an invalid parameter, an I/O error). That
// is no failure, for no caller could do better than go on. Only a folder
// that is missing fails, and an interruption ("Interrupted").
Status syncFolder(std::string_view path);

// Opens the file at `path` and forces it to the device: after a rename, what
// makes the new name durable where a folder's flush does not (FAT on Windows
// writes no folder but the root for a folder's flush, and every folder above
// a file for the file's). Called only once the work is done, whose success
// its failure never takes back: the fault-injection seam passes it by.
Status syncFile(std::string_view path);

// The names in a folder, "." and ".." left out, in no particular order.
Outcome<std::vector<std::string>> folderEntries(std::string_view path);

}  // namespace veltrix
