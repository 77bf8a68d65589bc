// Answers from the system's memory alone. Phone mode's serving threads must
// never wait for a device or a server: a board or a take on a share that
// stops answering would hold up every connection of the thread. Yet nearly
// every request finds all it needs in memory already, and handing it to a
// thread that may wait costs more than the answer itself. These calls do the
// work where the system can do it from memory and give up at once otherwise,
// leaving it to the ordinary calls on a thread that may wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace veltrix {

// Whether work may wait for a device or a server, or must be done from the
// system's memory alone or not at all (on a thread that serves others).
enum class Access { mayWait, fromMemory };

// Finds out, once for each path, whether `path` lies on a file system that
// answers opens and attribute reads from memory once its names are cached:
// a local disk's or the memory's own (ext4, XFS, Btrfs, FAT, exFAT, tmpfs
// and the like), not a network or FUSE one, which may ask a server at every
// open. Asks the system the first time and may wait then: call it only where
// waiting is allowed. Never fails; what cannot be found out counts as "no".
void learnWhereFileLies(std::string_view path);

struct CachedFile {
  File file;
  FileInfo info;  // as the open found it
};

// Opens the regular file `path` for reading without waiting: only for a path
// that learnWhereFileLies found on such a file system, still on the same one,
// and only where every name on the way is in the system's cache. Nothing
// otherwise, whatever the reason: the ordinary open then decides, and words
// any error. Windows: always nothing.
std::optional<CachedFile> openCached(std::string_view path);

// What tells one content of a file from another without reading it: which
// file it is, its size and its modification and change times. Two equal
// stamps that are both settled mean the same bytes. A stamp is settled when
// the file had not changed for longer than its file system's clock takes
// to move on: any later change then shows in the times. A file changed a
// moment ago, or on a file system whose change time is only the
// modification time (FAT, exFAT), never gets a settled stamp.
struct ContentStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool settled = false;
  bool operator==(const ContentStamp&) const = default;
};

struct CachedContent {
  ContentStamp stamp;
  std::optional<std::string> content;  // nothing when the stamp showed `known`
};

// readFile without waiting: a file that openCached opens and whose bytes are
// all in the page cache; nothing otherwise. When the file's stamp is
// `known` and both are settled, its bytes are not read again and `content`
// is empty.
std::optional<CachedContent> readFileCached(std::string_view path, const ContentStamp& known);

// Whether bytes [offset, offset + count) of `file` are all in the system's
// page cache now, so that sending them reads nothing from a device. False
// where the system cannot tell (Linux before 6.5, Windows).
bool bytesCached(const File& file, std::uint64_t offset, std::uint64_t count);

}  // namespace veltrix
