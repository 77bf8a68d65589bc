// Checksums of files and the verified copy of media into a pack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pack/manifest.h"
#include "platform/error.h"
#include "platform/files.h"

namespace veltrix {

// Memory for the transfers of one file after another (a lane of copies):
// made on the first use and kept, grown only for a file that needs more, so
// that a pack of many files neither maps nor unmaps memory for each. It
// holds at most one device request (4 MiB).
class TransferBuffer {
 public:
  // Room for the transfers of a file of `fileSize` bytes: a whole device
  // request, or the file's size when that is less, in whole deviceBlocks.
  std::span<char> forFile(std::int64_t fileSize);

 private:
  std::optional<DeviceBuffer> buffer_;
};

// The SHA-256 checksum text (64 lower-case hexadecimal digits) of the whole
// file at `path`, read through a fresh handle in one streaming pass from the
// storage device where the file system allows (see openFromDevice): a file
// just copied onto a drive is checked against what the drive stored, not
// against what the system's cache still holds of what was sent.
Outcome<std::string> digest(std::string_view path);

// Copies `source` to `destination`, which must not exist yet; its missing
// parent folders are created (0755) and the file itself 0644. The bytes are
// checksummed on their way out, forced to the device, and read back from the
// device (see openFromDevice) through a fresh handle. On success the Entry
// holds SHA256 and Bytes, Path empty; its checksum is also that of the
// read-back. On failure a partly written destination stays for the caller to
// remove; an existing destination is never touched. A copy whose read-back
// differs fails with "Read-back verification failed for <source>".
//
// A source that is not what `examined` found (its size and modification
// time, as stat gave them when the source was sized), or that changes while
// it is copied (size or modification time, or a byte count other than its
// size), fails with "Media file changed while being copied: <source>",
// before the destination is created when the change came first.
Outcome<Entry> copyVerified(std::string_view source, std::string_view destination,
                            const std::optional<FileInfo>& examined = std::nullopt);

// Where the destination lies, for the way its bytes are written.
enum class Destination {
  // A disk of this machine: writes go through the system's cache, which
  // writes them back in large requests while the copy goes on.
  local,
  // A volume served by a program in user space (VolumeInfo::
  // servedInUserSpace): files of a whole request or more are written
  // straight through, where the system sends all pieces of a request at
  // once instead of waiting for each in turn, and are hashed beside their
  // transfers.
  served,
};

// copyVerified in its two halves: copyVerified is finishCopy(startCopy(...)).
// In between, the copy is written but neither forced to the device nor read
// back, which is where tests change it behind the copy's back.
class WrittenCopy {
 public:
  WrittenCopy(std::string source, File destination, std::string checksum, std::int64_t bytes,
              Destination lies)
      : source_(std::move(source)),
        destination_(std::move(destination)),
        checksum_(std::move(checksum)),
        bytes_(bytes),
        lies_(lies) {}

 private:
  friend Outcome<Entry> finishCopy(WrittenCopy copy, TransferBuffer& buffer);
  std::string source_;
  File destination_;  // still open
  std::string checksum_;
  std::int64_t bytes_;
  Destination lies_;
};

// Told the size of each piece of a copy once it is written, on the thread
// that copies.
using CopyCounter = std::function<void(std::int64_t bytes)>;

// Opens the source, creates the destination and copies every byte into it,
// hashing on the way, and checks the source against `examined` and for
// changes. On failure the destination (if created) is closed.
Outcome<WrittenCopy> startCopy(std::string_view source, std::string_view destination,
                               const std::optional<FileInfo>& examined = std::nullopt);

// Makes sure the destination's folder exists, where startCopy would create
// its missing parent folders; its error is the copy's.
using FolderReady = std::function<Status()>;


// startCopy through `buffer`, the destination's folder made ready by `folder`
// (someone else may be making it ahead of the copy) instead of by
// startCopy itself.
Outcome<WrittenCopy> startCopy(std::string_view source, std::string_view destination,
                               const std::optional<FileInfo>& examined, TransferBuffer& buffer,
                               const FolderReady& folder, const CopyCounter& counted = {},
                               Destination lies = Destination::local);

// Flushes and closes the destination, then reads it back from the device and
// compares.
Outcome<Entry> finishCopy(WrittenCopy copy);
// finishCopy, reading back through `buffer`.
Outcome<Entry> finishCopy(WrittenCopy copy, TransferBuffer& buffer);

}  // namespace veltrix
