// What a long action tells a parent that asked to follow it (the request's
// Progress): one JSON line per update on a channel of its own, never on the
// standard streams.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "formats/json.h"

namespace veltrix {

// One line of the channel.
struct ProgressLine {
  std::string Action;
  // What the action is doing: "timeline", "examining", "copying", "writing"
  // or "verifying" (see docs/progress.md).
  std::string Stage;
  // "working" on every line but the last, which says "done" or "failed".
  std::string State;
  // The files and bytes that the action goes through, absent (null) until
  // they are known.
  std::optional<std::int64_t> Files;
  std::int64_t FilesDone = 0;
  std::optional<std::int64_t> Bytes;
  std::int64_t BytesDone = 0;
  // The file at work, empty when none is.
  std::string File;
};

constexpr auto jsonFields(std::type_identity<ProgressLine>) {
  using R = ProgressLine;
  return std::tuple{
      json::field("Action", &R::Action),       json::field("Stage", &R::Stage),
      json::field("State", &R::State),         json::field("Files", &R::Files),
      json::field("FilesDone", &R::FilesDone), json::field("Bytes", &R::Bytes),
      json::field("BytesDone", &R::BytesDone), json::field("File", &R::File),
  };
}

// The progress of one action. Lines are written by a thread of the report's
// own: a first one as soon as the channel is open, then one for what has
// changed at most every quarter of a second, and a last one at finish(). The
// action's threads only change numbers in memory, so a slow or stuck reader
// never holds the work up, and a channel that cannot be opened or written
// is given up without a word: progress never changes what the action does.
// A report made without a path (or with an empty one) does nothing at all.
// Every call may come from any thread.
class ProgressReport {
 public:
  ProgressReport() = default;
  ProgressReport(std::string_view path, std::string_view action, std::string_view stage);
  // Finishes as failed when finish() was not called (an exception on its way out).
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // A new stage; the counts stay as they are.
  void stage(std::string_view stage);
  // The totals, once known.
  void files(std::int64_t files);
  void bytes(std::int64_t bytes);
  void atFile(std::string_view file);
  // Work done: a file finished with, and bytes gone through.
  void fileDone();
  void bytesDone(std::int64_t bytes);
  // The last line, "done" or "failed", once the work has ended (no other
  // call may come during or after it). It waits a moment for the line to
  // reach a reader that is slow to take it, never longer.
  void finish(bool done);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace veltrix
