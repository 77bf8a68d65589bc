// Independent pieces of work on several threads, with the outcome of running
// them one after the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace veltrix {

// Runs work(0), work(1), ... work(count - 1) on up to `lanes` threads that
// take the indices in order, and returns the first error in index order, or
// none. Its threads live for the whole run, so it suits many short pieces
// that mostly wait (a question each to a file server) as well as a few long
// ones. Once a piece has failed no piece of a later index starts; every piece of an earlier index runs to its end, so the error
// returned is the one that running them one after the other would meet.
// The calling thread is one of the lanes, and when no further thread can be
// had the work goes on with fewer. Each call should touch only state of its
// own index; the caller reads that state after the return. Work that takes
// a second argument is also told its lane's number (below `lanes`, one lane
// at a time for each number), for state that a lane keeps from piece to
// piece, such as its buffers.
template <class Work>
Status inOrderPooled(std::size_t count, Work work, std::size_t lanes) {
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> failedAt = count;  // the lowest failed index so far
  std::mutex mutex;
  Status first;
  std::exception_ptr thrown;  // memory running out, passed on to the caller
  auto lane = [&](std::size_t number) {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= failedAt.load()) return;
        Status done;
        if constexpr (std::is_invocable_v<Work&, std::size_t, std::size_t>)
          done = work(i, number);
        else
          done = work(i);
        if (done) continue;
        const std::lock_guard lock(mutex);
        if (i < failedAt.load()) {
          failedAt = i;
          first = std::move(done);
        }
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      failedAt = 0;
      if (!thrown) thrown = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min(lanes, count) - (lanes > 0 && count > 0 ? 1 : 0);
  for (std::size_t k = 0; k < extra; ++k) {
    try {
      threads.emplace_back(lane, k + 1);
    } catch (const std::system_error&) {
      break;
    }
  }
  lane(0);
  for (std::thread& thread : threads) thread.join();
  if (thrown) std::rethrow_exception(thrown);
  return first;
}

// Places for a step that only so many pieces of work may run at once, in
// whatever order they come (a counting semaphore).
class Slots {
 public:
  explicit Slots(std::size_t width) : free_(width) {}

  // Waits for a free place, runs `step` and frees the place whatever `step`
  // returns.
  template <class Step>
  auto take(Step step) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return free_ > 0; });
      --free_;
    }
    const Leave leave{*this};
    return step();
  }

 private:
  struct Leave {
    Slots& slots;
    ~Leave() {
      {
        const std::lock_guard lock(slots.mutex_);
        ++slots.free_;
      }
      slots.changed_.notify_one();
    }
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t free_;
};

}  // namespace veltrix
