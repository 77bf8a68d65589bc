// An open file and its reads and writes: opened for reading (also from the
// device, past the system's cache), created exclusively, read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/io.h"

namespace veltrix {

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

// The whole of a file.
Outcome<std::string> readFile(std::string_view path);

}  // namespace veltrix
