// The writing thread samples the numbers rather than being told of every
// change: the copy lanes change them many times a second, and a line for
// each would cost them a wake-up of this thread each time.
#include "records/progress.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/progress_channel.h"

namespace veltrix {

namespace {

using Clock = std::chrono::steady_clock;

// About four lines a second.
constexpr auto interval = std::chrono::milliseconds(250);
// How long finish() waits for the last line: a reader that keeps up takes
// it at once; one that does not read at all must not hold the result up.
constexpr auto lastLineWait = std::chrono::seconds(3);

}  // namespace

struct ProgressReport::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  ProgressLine line;
  std::uint64_t version = 0;  // counts the changes of `line`
  bool finished = false;
  bool over = false;  // the thread has written its last line or given up
};

namespace {

// Tells finish() that no further line will come.
void endLines(ProgressReport::Shared& shared) {
  {
    const std::lock_guard lock(shared.mutex);
    shared.over = true;
  }
  shared.changed.notify_all();
}

// The first line is the action as it started, whatever it has done by the
// time the channel opens: a parent sees where it began even of an action
// that failed at once.
void writeLines(const std::shared_ptr<ProgressReport::Shared>& shared, const std::string& path,
                const ProgressLine& start) {
  auto channel = ProgressChannel::open(path);
  if (!channel) return endLines(*shared);
  std::uint64_t written = 0;
  Clock::time_point next;  // when another line may go
  for (bool first = true;; first = false) {
    std::unique_lock lock(shared->mutex);
    // After the first line: the rest of the interval since the last one,
    // then the next change; the last line goes at once.
    while (!first && !shared->finished) {
      const Clock::time_point now = Clock::now();
      if (now >= next && shared->version != written) break;
      shared->changed.wait_until(lock, now >= next ? now + interval : next);
    }
    const ProgressLine line = first ? start : shared->line;
    const bool last = !first && shared->finished;
    if (!first) written = shared->version;
    lock.unlock();
    const Outcome<std::string> text = json::writeLine(line);
    if (!text || !channel->write(*text) || last) return endLines(*shared);
    next = Clock::now() + interval;
  }
}

}  // namespace

ProgressReport::ProgressReport(std::string_view path, std::string_view action, std::string_view stage) {
  if (path.empty()) return;
  auto shared = std::make_shared<Shared>();
  shared->line.Action = action;
  shared->line.Stage = stage;
  shared->line.State = "working";
  try {
    // Detached: a reader that never comes leaves the thread waiting in its
    // open, and the process ends without it.
    std::thread([shared, path = std::string(path), start = shared->line] {
      // Memory running out here ends the lines, not the process.
      try {
        writeLines(shared, path, start);
      } catch (const std::bad_alloc&) {
        endLines(*shared);
      }
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread to be had: no progress
  }
  shared_ = std::move(shared);
}

ProgressReport::~ProgressReport() {
  if (shared_) finish(false);
}

namespace {

template <class Change>
void update(const std::shared_ptr<ProgressReport::Shared>& shared, Change change) {
  if (!shared) return;
  const std::lock_guard lock(shared->mutex);
  change(shared->line);
  ++shared->version;
}

}  // namespace

void ProgressReport::stage(std::string_view stage) {
  update(shared_, [&](ProgressLine& line) {
    line.Stage = stage;
    line.File.clear();
  });
}

void ProgressReport::files(std::int64_t files) {
  update(shared_, [&](ProgressLine& line) { line.Files = files; });
}

void ProgressReport::bytes(std::int64_t bytes) {
  update(shared_, [&](ProgressLine& line) { line.Bytes = bytes; });
}

void ProgressReport::atFile(std::string_view file) {
  update(shared_, [&](ProgressLine& line) { line.File = file; });
}

void ProgressReport::fileDone() {
  update(shared_, [](ProgressLine& line) { ++line.FilesDone; });
}

void ProgressReport::bytesDone(std::int64_t bytes) {
  // A count from outside (a manifest's sizes) stops at the largest number
  // rather than wrapping round.
  update(shared_, [&](ProgressLine& line) {
    if (bytes > 0 && __builtin_add_overflow(line.BytesDone, bytes, &line.BytesDone))
      line.BytesDone = INT64_MAX;
  });
}

void ProgressReport::finish(bool done) {
  if (!shared_) return;
  const std::shared_ptr<Shared> shared = std::exchange(shared_, nullptr);
  std::unique_lock lock(shared->mutex);
  shared->line.State = done ? "done" : "failed";
  shared->line.File.clear();
  shared->finished = true;
  ++shared->version;
  lock.unlock();
  shared->changed.notify_all();
  lock.lock();
  shared->changed.wait_for(lock, lastLineWait, [&] { return shared->over; });
}

}  // namespace veltrix
