// Media are streamed through one buffer: each piece read goes into the hash
// and then, a buffer at a time, to the destination, so the source is read
// exactly once and memory stays at one buffer whatever the file's size.
// On a machine of two cores, large copies are written straight to the
// device, not into the system's cache: next to a fast device the two cores
// are the scarcer resource, and copying into the cache and writing it back
// cost them a tenth of the pack. With cores to spare they go through the
// cache, which the system writes back in large requests while the copies
// go on: each lane's direct writes wait for the device one request at a
// time, and packing 2 GB in 30 files took 1.4 to 1.6 times as long so on
// 15 cores. Onto a share served in user space (FUSE) it is the other way
// round: there every write through the cache waits for the server's answer
// to each of its pieces (1 MiB) in turn, while a direct write of a 4 MiB
// buffer has all of them in flight at once; 4 files of 256 MiB onto a
// share answering after 0.5 ms were sent in 0.38 s instead of 0.63 s, and
// in 0.27 s with each piece hashed beside its transfer. (The kernel's own
// network clients keep a write-back cache of their own and are left to it.)
//
// The copy is forced to the device before it is read back, and the read-back
// asks for what the device holds, not for pages left in the system's cache:
// a cable, card or drive that lost or bent the bytes on their way down would
// otherwise pass. Its checksum is the one that opening the pack checks
// against the manifest, so the copy is not read a third time.
//
// A source that changes while it is copied (a recorder still writing, a file
// being replaced) would give a pack whose bytes match no moment of the
// source; its size and modification time on the open handle are compared
// before and after the copy, and with what the caller found when sizing it.
#include "pack/copy.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/interruptions.h"
#include "platform/sha256.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

// Reads through the system's cache: large enough that per-call costs
// vanish, small enough to stay in the processor's cache between the read
// and the hash (1 MiB and 4 MiB pieces cost the copy half as much time
// again here).
constexpr std::size_t bufferSize = std::size_t{256} << 10;

// Direct reads and writes wait for the device one request at a time; 4 MiB
// requests (the largest our test machines' disks take whole) moved 1.3 to
// 1.5 times as many bytes a second as 1 MiB ones.
constexpr std::size_t deviceChunk = std::size_t{4} << 20;

struct Buffer {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(bufferSize);
  std::span<char> span() { return {bytes.get(), bufferSize}; }
};

// The bytes of one file's transfers to or from the device: a whole chunk,
// or the file's size when that is less, in whole device blocks.
std::size_t transferSize(std::int64_t fileSize) {
  const std::size_t wanted = std::min(deviceChunk, static_cast<std::size_t>(std::max<std::int64_t>(fileSize, 0)));
  return wanted <= deviceBlock ? deviceBlock : (wanted - 1) / deviceBlock * deviceBlock + deviceBlock;
}

// Hashes one piece at a time on a thread of its own, while its owner moves
// the next bytes: onto a share, a transfer waits for the server, and the
// hash of the piece beside it costs nothing more. Pieces are hashed in the
// order given; the piece must stay untouched until wait() returns.
class HashBeside {
 public:
  // Fails with std::system_error where no thread can be had.
  HashBeside() : thread_([this] { run(); }) {}
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;
  ~HashBeside() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void start(std::string_view piece) {
    {
      const std::lock_guard lock(mutex_);
      piece_ = piece;
      pending_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
  }
  std::string finishHex() {
    wait();
    return hash_.finishHex();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      lock.unlock();
      hash_.update(piece_);
      lock.lock();
      pending_ = false;
      changed_.notify_all();
    }
  }

  Sha256 hash_;
  std::string_view piece_;
  bool pending_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;  // last: it starts once the rest is made
};

// A HashBeside, or nothing where no thread can be had (the caller then
// hashes in turn).
std::unique_ptr<HashBeside> hashBeside() {
  try {
    return std::make_unique<HashBeside>();
  } catch (const std::system_error&) {
    return nullptr;
  }
}

// Fills `buffer` from `from` as far as the file goes; the count is less
// than the buffer's size only at the end.
Outcome<std::size_t> fill(File& from, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = TRY(from.read(buffer.subspan(filled, std::min(bufferSize, buffer.size() - filled))));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// pump for a destination answered by a server: each buffer is hashed
// beside its write instead of before it.
Outcome<std::pair<std::string, std::int64_t>> pumpBeside(File& from, File& to, std::span<char> buffer,
                                                         const CopyCounter& counted, HashBeside& hash) {
  std::int64_t bytes = 0;
  while (true) {
    const std::size_t filled = TRY(fill(from, buffer));
    const std::string_view piece(buffer.data(), filled);
    hash.start(piece);
    const Status written = to.write(piece);
    hash.wait();
    TRY(written);
    bytes += static_cast<std::int64_t>(filled);
    if (counted && filled) counted(static_cast<std::int64_t>(filled));
    if (filled < buffer.size()) break;
  }
  return std::pair{hash.finishHex(), bytes};
}

// Copies every byte of `from` into `to` and returns the checksum and count.
// The source is read in pieces that stay in the processor's cache until
// they are hashed, and written in whole buffers: direct writes need whole
// blocks, and the device takes large requests best.
Outcome<std::pair<std::string, std::int64_t>> pump(File& from, File& to, std::span<char> buffer,
                                                   const CopyCounter& counted) {
  Sha256 hash;
  std::int64_t bytes = 0;
  bool atEnd = false;
  while (!atEnd) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const std::size_t n =
          TRY(from.read(buffer.subspan(filled, std::min(bufferSize, buffer.size() - filled))));
      if (n == 0) {
        atEnd = true;
        break;
      }
      hash.update(std::string_view(buffer.data() + filled, n));
      filled += n;
    }
    TRY(to.write(std::string_view(buffer.data(), filled)));
    bytes += static_cast<std::int64_t>(filled);
    if (counted && filled) counted(static_cast<std::int64_t>(filled));
  }
  return std::pair{hash.finishHex(), bytes};
}

Outcome<std::string> hashAll(File& file, std::span<char> buffer) {
  Sha256 hash;
  while (true) {
    const std::size_t n = TRY(file.read(buffer));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), n));
  }
  return hash.finishHex();
}

// hashAll for a file read from a server, through the two halves of
// `buffer` in turn: one is hashed while the other is read.
Outcome<std::string> hashAllBeside(File& file, std::span<char> buffer, HashBeside& hash) {
  const std::size_t half = buffer.size() / 2 / deviceBlock * deviceBlock;
  const std::span<char> halves[2] = {buffer.first(half), buffer.subspan(half, half)};
  std::size_t n = TRY(file.read(halves[0]));
  for (int turn = 0; n != 0; turn ^= 1) {
    hash.start(std::string_view(halves[turn].data(), n));
    auto next = file.read(halves[turn ^ 1]);
    hash.wait();
    n = TRY(next);
  }
  return hash.finishHex();
}

// Two cores or fewer (or a count the system does not tell).
bool coresAreScarce() {
  static const bool scarce = std::thread::hardware_concurrency() <= 2;
  return scarce;
}

bool sameState(const FileInfo& a, const FileInfo& b) { return a.size == b.size && a.modified == b.modified; }

std::unexpected<Error> changed(std::string_view source) {
  return fail("Media file changed while being copied: " + std::string(source));
}

}  // namespace

std::span<char> TransferBuffer::forFile(std::int64_t fileSize) {
  const std::size_t size = transferSize(fileSize);
  if (!buffer_ || buffer_->span().size() < size) {
    buffer_.reset();  // the old one goes before the new one is made
    buffer_.emplace(size);
  }
  return buffer_->span().first(size);
}

namespace {

// Files of a whole request or more onto a server: hashed beside their
// transfers.
bool besideTransfers(Destination lies, std::int64_t bytes) {
  return lies == Destination::served && bytes >= static_cast<std::int64_t>(deviceChunk);
}

// The checksum of what the device holds for `path`, through a buffer sized
// for `bytes` (asked of the file when not known).
Outcome<std::string> deviceDigest(std::string_view path, std::optional<std::int64_t> bytes,
                                  TransferBuffer& buffer, Destination lies = Destination::local) {
  File file = TRY(openFromDevice(path));
  if (!bytes) bytes = TRY(stat(file)).size;
  const std::span<char> room = buffer.forFile(*bytes);
  std::unique_ptr<HashBeside> beside = besideTransfers(lies, *bytes) ? hashBeside() : nullptr;
  const std::string sum = TRY(beside ? hashAllBeside(file, room, *beside) : hashAll(file, room));
  std::ignore = file.close();
  return sum;
}

}  // namespace

Outcome<std::string> digest(std::string_view path) {
  TransferBuffer buffer;
  return deviceDigest(path, std::nullopt, buffer);
}

Outcome<WrittenCopy> startCopy(std::string_view source, std::string_view destination,
                               const std::optional<FileInfo>& examined) {
  TransferBuffer buffer;
  return startCopy(source, destination, examined, buffer,
                   [destination] { return makeFolders(winpath::dir(destination)); });
}

Outcome<WrittenCopy> startCopy(std::string_view source, std::string_view destination,
                               const std::optional<FileInfo>& examined, TransferBuffer& buffer,
                               const FolderReady& folder, const CopyCounter& counted, Destination lies) {
  File from = TRY(openForReading(source));
  const FileInfo before = TRY(stat(from));
  if (examined && !sameState(*examined, before)) return changed(source);
  TRY(folder());
  // A file smaller than one request goes through the cache: a direct write
  // would hold its copy up until the device is done, whereas the flush that
  // writes it from the cache overlaps with other files' copies.
  const bool direct = (coresAreScarce() || lies == Destination::served) &&
                      before.size >= static_cast<std::int64_t>(deviceChunk);
  File to = TRY(direct ? createForDevice(destination, 0644) : createExclusive(destination, 0644));
  // On a failed copy `to` closes on the way out; the copy's error wins.
  const std::span<char> room = buffer.forFile(before.size);
  std::unique_ptr<HashBeside> beside = besideTransfers(lies, before.size) ? hashBeside() : nullptr;
  auto [checksum, bytes] =
      TRY(beside ? pumpBeside(from, to, room, counted, *beside) : pump(from, to, room, counted));
  const FileInfo after = TRY(stat(from));
  if (!sameState(before, after) || bytes != before.size) return changed(source);
  return WrittenCopy(std::string(source), std::move(to), std::move(checksum), bytes, lies);
}

Outcome<Entry> finishCopy(WrittenCopy copy) {
  TransferBuffer buffer;
  return finishCopy(std::move(copy), buffer);
}

Outcome<Entry> finishCopy(WrittenCopy copy, TransferBuffer& buffer) {
  File& to = copy.destination_;
  const std::string destination = to.path();
  TRY(to.syncAndClose());
  // The copy's size is known: no second look at the file's attributes.
  auto onDevice = deviceDigest(destination, copy.bytes_, buffer, copy.lies_);
  // An interruption is no fault of the drive's.
  if (!onDevice && interrupted()) return fail("Interrupted");
  if (!onDevice || *onDevice != copy.checksum_)
    return fail("Read-back verification failed for " + copy.source_);
  return Entry{.Path = "", .SHA256 = std::move(copy.checksum_), .Bytes = copy.bytes_};
}

Outcome<Entry> copyVerified(std::string_view source, std::string_view destination,
                            const std::optional<FileInfo>& examined) {
  return finishCopy(TRY(startCopy(source, destination, examined)));
}

}  // namespace veltrix
