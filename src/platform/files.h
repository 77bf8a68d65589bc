// Host files. Every path given here is a Windows path; hostPath() turns it
// into the host's form just before it reaches the system, and nowhere else.
// Errors read "op path: reason" with the Windows path as the caller gave it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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

std::expected<File, OpenError> openForReading(std::string_view path);
Outcome<File> openRead(std::string_view path);

// Creates a new file for writing; fails if anything of that name exists.
Outcome<File> createExclusive(std::string_view path, unsigned mode = 0644);
// Creates or truncates a file for writing.
Outcome<File> createTruncate(std::string_view path, unsigned mode = 0644);

Outcome<std::string> readFile(std::string_view path);
// Creates or truncates `path` and writes `data` whole; no flush to the device.
Status writeFile(std::string_view path, std::string_view data, unsigned mode = 0644);

struct FileInfo {
  bool regular = false;
  bool directory = false;
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified;
};
// Follows symbolic links.
Outcome<FileInfo> stat(std::string_view path);
Outcome<FileInfo> stat(const File& file);

// Creates the folder and every missing ancestor (0755); an existing folder is fine.
Status makeFolders(std::string_view path);

// Creates `folder\<prefix><n>` exclusively, n being the decimal form of a
// random unsigned 32-bit number, drawing again while the name is taken (up
// to 10000 times). Folders get 0700; files 0600 and are open for reading and
// writing. The returned path is `folder` joined with the new name.
Outcome<std::string> makeTempFolder(std::string_view folder, std::string_view prefix);
struct TempFile {
  File file;
  std::string path;
};
Outcome<TempFile> makeTempFile(std::string_view folder, std::string_view prefix);

// Renames, replacing an existing file at `to`.
Status renameReplace(std::string_view from, std::string_view to);
// Renames only if nothing exists at `to` (a file or folder there is never replaced).
Status renameNoReplace(std::string_view from, std::string_view to);

Status removeFile(std::string_view path);
// Removes a file or a folder with everything in it; a missing path is fine.
Status removeAll(std::string_view path);

// The path with every symbolic link resolved, in Windows form (on a POSIX
// host: the resolved host path with slashes turned into backslashes).
Outcome<std::string> resolveLinks(std::string_view path);

// Forces a folder's entries (names created or renamed in it) to the device.
Status syncFolder(std::string_view path);

// The names in a folder, "." and ".." left out, in no particular order.
Outcome<std::vector<std::string>> folderEntries(std::string_view path);

// Marks a folder as in use by this process for as long as it lives; the
// system drops the mark when the process ends, however it ends, and no
// other process can take it meanwhile. The folder can still be renamed,
// written to and removed by its holder. Move-only.
class FolderLock {
 public:
  // Whether the locked folder is still the one at `path`: it may have been
  // removed, or another made in its place, before the lock was taken.
  bool stillAt(std::string_view path) const;

 private:
  friend Outcome<std::optional<FolderLock>> lockFolder(std::string_view path);
  friend Status removeLockedFolder(FolderLock lock, std::string_view path);
  explicit FolderLock(File held) : held_(std::move(held)) {}
  File held_;
};

// Takes the mark on the folder at `path` without waiting: nullopt when
// another process holds it.
Outcome<std::optional<FolderLock>> lockFolder(std::string_view path);

// Removes the marked folder at `path` with everything in it and drops the
// mark: after the removal where the host allows, just before it on Windows,
// which cannot remove a folder that is held open.
Status removeLockedFolder(FolderLock lock, std::string_view path);

}  // namespace veltrix
