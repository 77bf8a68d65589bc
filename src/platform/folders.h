// Folders and temporary names: folders made, listed and flushed, names of
// work in progress drawn in a folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace veltrix {

// Creates the folder and every missing ancestor (0755); an existing folder is fine.
Status makeFolders(std::string_view path);
// Creates the folder (0755) in its existing parent with one call, asking
// nothing first (a question that costs a round trip on a share); an
// existing folder is fine. Fails as makeFolders does.
Status makeFolder(std::string_view path);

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

// The names in a folder, "." and ".." left out, in no particular order.
Outcome<std::vector<std::string>> folderEntries(std::string_view path);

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
// its failure never takes back: nothing is reported, and the
// fault-injection seam passes it by.
void syncFile(std::string_view path);

}  // namespace veltrix
