// Media are streamed through one buffer: each chunk goes to the
// destination and then into the hash, so the source is read exactly once and
// memory stays at one buffer whatever the file's size.
//
// The copy is forced to the device before it is read back. The read-back
// then checks the bytes that the system holds for the file after the flush,
// through a handle that never saw the writes, instead of trusting the hash
// of what was handed to write().
#include "pack/copy.h"

#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "platform/sha256.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

// Large enough that per-call costs vanish next to the device, and small
// enough to stay in the processor's cache between the read, the write and
// the hash: measured on our build machines, 1 MiB and 4 MiB buffers made
// writing into the system's cache three to nine times as costly.
constexpr std::size_t bufferSize = std::size_t{256} << 10;

struct Buffer {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(bufferSize);
  std::span<char> span() { return {bytes.get(), bufferSize}; }
};

// Copies every byte of `from` into `to` and returns the checksum and count.
Outcome<std::pair<std::string, std::int64_t>> pump(File& from, File& to) {
  Buffer buffer;
  Sha256 hash;
  std::int64_t bytes = 0;
  while (true) {
    const std::size_t n = TRY(from.read(buffer.span()));
    if (n == 0) break;
    const std::string_view chunk(buffer.bytes.get(), n);
    TRY(to.write(chunk));
    hash.update(chunk);
    bytes += static_cast<std::int64_t>(n);
  }
  return std::pair{hash.finishHex(), bytes};
}

}  // namespace

Outcome<std::string> digest(std::string_view path) {
  File file = TRY(openRead(path));
  Buffer buffer;
  Sha256 hash;
  while (true) {
    const std::size_t n = TRY(file.read(buffer.span()));
    if (n == 0) break;
    hash.update(std::string_view(buffer.bytes.get(), n));
  }
  std::ignore = file.close();
  return hash.finishHex();
}

Outcome<WrittenCopy> startCopy(std::string_view source, std::string_view destination) {
  File from = TRY(openRead(source));
  TRY(makeFolders(winpath::dir(destination)));
  File to = TRY(createExclusive(destination, 0644));
  // On a failed copy `to` closes on the way out; the copy's error wins.
  auto [checksum, bytes] = TRY(pump(from, to));
  return WrittenCopy(std::string(source), std::move(to), std::move(checksum), bytes);
}

Outcome<Entry> finishCopy(WrittenCopy copy) {
  File& to = copy.destination_;
  const std::string destination = to.path();
  Status flushed = to.sync();
  Status closed = to.close();
  TRY(flushed);
  TRY(closed);
  auto onDisk = digest(destination);
  if (!onDisk || *onDisk != copy.checksum_)
    return fail("Read-back verification failed for " + copy.source_);
  return Entry{.Path = "", .SHA256 = std::move(copy.checksum_), .Bytes = copy.bytes_};
}

Outcome<Entry> copyVerified(std::string_view source, std::string_view destination) {
  return finishCopy(TRY(startCopy(source, destination)));
}

}  // namespace veltrix
