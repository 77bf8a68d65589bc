// Independent pieces of work on several threads, with the outcome of running
// them one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <utility>

#include "platform/error.h"

namespace veltrix {

// How many pieces run at once. Media copies alternate between hashing and
// waiting for the device; one more than the two cores we size for keeps
// both busy while a copy waits, and few enough that the device sees long
// runs of each file.
inline constexpr std::size_t inOrderLanes = 3;

// Runs work(0), work(1), ... work(count - 1), up to inOrderLanes at a time,
// and returns the first error in index order, or none. Once a failure has
// been seen no further work starts; work already started is waited for and
// its outcome dropped, so the caller must be able to discard what it did.
// Each call should touch only state of its own index; the caller reads that
// state after the return.
template <class Work>
Status inOrder(std::size_t count, Work work) {
  std::deque<std::future<Status>> running;
  Status first;
  std::size_t next = 0;
  while (!running.empty() || (first && next < count)) {
    if (first && next < count && running.size() < inOrderLanes) {
      // The default launch policy runs the work inline when no thread can be had.
      running.push_back(std::async([&work, i = next] { return work(i); }));
      ++next;
      continue;
    }
    Status done = running.front().get();
    running.pop_front();
    if (first && !done) first = std::move(done);
  }
  return first;
}

// One step of each piece of work that must run alone and in index order
// (inOrder runs the pieces around it side by side). Every index from 0 up
// must take its turn exactly once, as inOrder's work does when it takes the
// turn before anything that can fail; an index that never takes its turn
// leaves the later ones waiting.
class Turns {
 public:
  // Waits until every index below `index` has had its turn, runs `step` and
  // passes the turn on, whatever `step` returns.
  template <class Step>
  auto take(std::size_t index, Step step) {
    {
      std::unique_lock lock(mutex_);
      passed_.wait(lock, [&] { return next_ == index; });
    }
    const PassOn passOn{*this};
    return step();
  }

 private:
  struct PassOn {
    Turns& turns;
    ~PassOn() {
      {
        const std::lock_guard lock(turns.mutex_);
        ++turns.next_;
      }
      turns.passed_.notify_all();
    }
  };
  std::mutex mutex_;
  std::condition_variable passed_;
  std::size_t next_ = 0;
};

}  // namespace veltrix
