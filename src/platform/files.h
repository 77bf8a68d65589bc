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
#include "platform/io.h"

namespace veltrix {

// The Windows path as the host names it (see VELTRIX_DRIVES in the README).
std::string hostPath(std::string_view winPath);

// An open file; closes itself on destruction (errors of that close are lost:
// call close() where they matter). Move-only.
class File final : public ByteSource, public ByteSink {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  Outcome<std::size_t> read(std::span<char> into) override;
  Status write(std::string_view bytes) override;
  // Reads up to into.size() bytes from `offset`, leaving the position of
  // read() where it was; 0 at or past the end.
  Outcome<std::size_t> readAt(std::span<char> into, std::uint64_t offset);
  // Forces written data to the storage device.
  Status sync();
  Status close();
  // sync() and close(), the file closed either way; the first error wins.
  Status syncAndClose();

  const std::string& path() const { return path_; }

 private:
  friend struct FileHandle;  // the platform's sources reach the handle through it
  static constexpr std::intptr_t closed = -1;
  File(std::intptr_t handle, std::string winPath) : handle_(handle), path_(std::move(winPath)) {}

  std::intptr_t handle_ = closed;  // a descriptor or a HANDLE, by host
  std::string path_;
};

// Why an open for reading failed, for callers that answer differently.
enum class OpenFault { missing, denied, other };
struct OpenError {
  OpenFault fault;
  Error error;
};

// Opens an existing file for reading; anything but a file or a folder (a
// FIFO, a device, a socket) is refused as not a regular file before
// anything is read.
Outcome<File> openForReading(std::string_view path);
// openForReading, failing with an OpenError that tells a missing file and a
// refused one from any other failure.
std::expected<File, OpenError> openForReadingWithFault(std::string_view path);

// Opens `path` for reading what the storage device holds for it rather than
// what the system's cache holds: the proof that written bytes really reached
// the device. Read it through a DeviceBuffer (or another buffer whose address
// and size are multiples of deviceBlock). The file's cached pages are dropped
// and the reads bypass the cache (POSIX: O_DIRECT asked for at the open, as
// network and FUSE file systems decide at the open, and posix_fadvise
// DONTNEED; Windows: FILE_FLAG_NO_BUFFERING). Where the file system offers
// neither (memory file systems, some network shares) this is an ordinary
// open for reading, and reads see the cache. Fails as openForReading does.
Outcome<File> openFromDevice(std::string_view path);

// The alignment of address and size that reads of a file opened with
// openFromDevice need: the largest logical sector of common disks.
inline constexpr std::size_t deviceBlock = 4096;

// Memory for reads from openFromDevice: `size` rounded up to whole
// deviceBlocks (at least one), at an address aligned to deviceBlock; never
// initialised.
class DeviceBuffer {
 public:
  explicit DeviceBuffer(std::size_t size)
      : size_(size <= deviceBlock ? deviceBlock : (size - 1) / deviceBlock * deviceBlock + deviceBlock),
        bytes_(static_cast<char*>(::operator new[](size_, std::align_val_t{deviceBlock}))) {}
  std::span<char> span() const { return {bytes_.get(), size_}; }

 private:
  struct Release {
    void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{deviceBlock}); }
  };
  std::size_t size_;
  std::unique_ptr<char[], Release> bytes_;
};

// Creates a new file for writing; fails if anything of that name exists.
Outcome<File> createExclusive(std::string_view path, unsigned mode = 0644);
// createExclusive for a file whose writes go straight to the storage device
// without a stay in the system's cache (POSIX: O_DIRECT; Windows:
// FILE_FLAG_NO_BUFFERING): no copy of the bytes into the cache and nothing
// left there to write back at sync(), which is still needed for the file's
// size and the device's own cache. Write from a DeviceBuffer in whole
// deviceBlocks; a write of any other size or address (the end of a file)
// and every later one go through the cache. Where the file system cannot
// write directly, every write does.
Outcome<File> createForDevice(std::string_view path, unsigned mode = 0644);
// createExclusive for a file that marks work in progress: open for reading
// and writing, and on Windows hidden and kept out of the search index (a
// leading dot hides it elsewhere).
Outcome<File> createHidden(std::string_view path);
// Opens an existing regular file for reading and writing; fails as openForReading does.
Outcome<File> openForUpdate(std::string_view path);

Outcome<std::string> readFile(std::string_view path);

struct FileInfo {
  bool regular = false;
  bool directory = false;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
// Follows symbolic links.
Outcome<FileInfo> stat(std::string_view path);
// What the file's server holds now, where the system caches attributes
// (POSIX: statx with AT_STATX_FORCE_SYNC).
Outcome<FileInfo> stat(const File& file);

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

// The path with every symbolic link resolved, in Windows form (on a POSIX
// host: the resolved host path with slashes turned into backslashes). On
// Windows a volume that the system's mount manager does not know (RAM disks,
// some user-mode file systems, drive letters made by DefineDosDevice) has no
// path by drive; its paths come in the system's own form,
// "\Device\<volume>\...".
Outcome<std::string> resolveLinks(std::string_view path);
// resolveLinks of two paths in one form, so that one can be found inside the
// other: on Windows both by drive where both have such a path, both in the
// system's own form otherwise.
Outcome<std::pair<std::string, std::string>> resolveLinksAlike(std::string_view first,
                                                               std::string_view second);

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

// What the file system that holds a folder offers a pack.
struct VolumeInfo {
  // The bytes this program may still write there; nothing where the system
  // cannot tell (no answer, or a file system that reports no size at all).
  std::optional<std::uint64_t> freeBytes;
  // FAT12, FAT16 or FAT32, which hold no file of 4 GiB or more.
  bool fat = false;
};
// Never fails: what cannot be read is left out.
VolumeInfo volumeInfo(std::string_view folder);

// The names in a folder, "." and ".." left out, in no particular order.
Outcome<std::vector<std::string>> folderEntries(std::string_view path);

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
