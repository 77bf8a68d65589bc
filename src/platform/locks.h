// Locks and marks: what tells a live piece of work in progress from a
// leftover (see StagedFolder).
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace veltrix {

// Takes a lock on the whole of `file` without waiting: `held` when another
// open of the file holds it, in this process or any other; `unsupported`
// when the file system keeps no locks at all (an NFS share whose server runs
// no lock manager, FUSE file systems that refuse them, redirectors that do
// not offer them). Other machines see it where the file system passes locks
// on to its server (NFS and SMB do; many FUSE file systems do not). The
// system drops it when the file is closed or its process ends, however it
// ends. POSIX: an open-file description lock; Windows: LockFileEx. `file`
// must be open for writing.
enum class Locking { taken, held, unsupported };
Outcome<Locking> tryLock(File& file);

// Whether `path` still names the file that `file` has open: it may have been
// removed, or another made in its place, since it was opened.
bool sameFile(const File& file, std::string_view path);

}  // namespace veltrix
