/*
 * Runs many short pieces of work through inOrderPooled and checks what the pieces record about
 * themselves while running. The pieces overlap on several threads, so they write to atomics, and
 * the checks read these once the call is back. Slots is tested from inside such a pool, with more
 * lanes than places, so that its width is the limit that shows.
 */
#include "pack/in_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace veltrix {
namespace {

using namespace std::chrono_literals;

TEST(InOrderPooled, ReportsTheFirstErrorInIndexOrder) {
  constexpr std::size_t count = 64, lanes = 8;
  struct Case {
    const char* name;
    std::set<std::size_t> failing;
    std::string error;  // empty: success
  } cases[] = {
      {"all pass", {}, ""},
      {"one fails", {5}, "work 5"},
      // Work 40 fails at once, long before work 3 fails.
      {"an earlier one fails later", {3, 40}, "work 3"},
      {"the last fails", {count - 1}, "work 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<bool>> started(count);
    std::atomic<int> running = 0, mostRunning = 0;
    Status status = inOrderPooled(
        count,
        [&](std::size_t i) -> Status {
          started[i] = true;
          const int now = ++running;
          int most = mostRunning;
          // A failed exchange reloads most, so a thread gives up once another has recorded a
          // higher count: with now at 5 and most raised from 3 to 6, the loop ends and 6 stays.
          while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
          }
          // The sleep keeps pieces in flight long enough to overlap, without which mostRunning
          // might not reach the lane count.
          if (i != 40) std::this_thread::sleep_for(i == 3 ? 200ms : 20ms);
          --running;
          if (c.failing.contains(i)) return fail("work " + std::to_string(i));
          return {};
        },
        lanes);
    EXPECT_EQ(status.has_value() ? "" : status.error().message, c.error);
    // The set is sorted, so its first element is the lowest failing index: 3 for {3, 40}. With no
    // failure, count stands for "none".
    const std::size_t firstFailing = c.failing.empty() ? count : *c.failing.begin();
    for (std::size_t i = 0; i <= firstFailing && i < count; ++i) EXPECT_TRUE(started[i]) << i;
    // Nothing far beyond a failure starts once it is known.
    if (firstFailing + 2 * lanes < count) {
      // A first failure at 5 gives 5 + 16 = 21, below 64, so piece 63 must not have started. A
      // failure at 63 gives 79 and none gives 80, and the check is skipped.
      EXPECT_FALSE(started[count - 1]);
    }
    EXPECT_EQ(mostRunning, static_cast<int>(lanes));
  }
}

TEST(InOrderPooled, PassesMemoryRunningOutToTheCaller) {
  std::atomic<int> calls = 0;
  EXPECT_THROW(inOrderPooled(
                   100,
                   [&](std::size_t i) -> Status {
                     ++calls;
                     if (i == 10) throw std::bad_alloc();
                     // Slows the other lanes, so that the exception can stop the run before all
                     // 100 pieces have been called.
                     std::this_thread::sleep_for(1ms);
                     return {};
                   },
                   4),
               std::bad_alloc);
  EXPECT_LT(calls, 100);
}

// Work that keeps state per lane (its buffers) is told the lane's number:
// every number below the lane count, each number running one piece at a
// time.
TEST(InOrderPooled, EachLaneNumberRunsOnePieceAtATime) {
  constexpr std::size_t count = 200, lanes = 6;
  std::vector<std::atomic<bool>> busy(lanes), seen(lanes);
  std::atomic<int> clashes = 0, outOfRange = 0;
  Status status = inOrderPooled(
      count,
      [&](std::size_t, std::size_t lane) -> Status {
        // Checked before the number is used as an index, since a lane of 6 or more would reach
        // past both vectors.
        if (lane >= lanes) {
          ++outOfRange;
          return {};
        }
        seen[lane] = true;
        // The exchange returns the old value: true means another piece is running under this lane
        // number right now.
        if (busy[lane].exchange(true)) ++clashes;
        std::this_thread::sleep_for(1ms);
        busy[lane] = false;
        return {};
      },
      lanes);
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(clashes, 0);
  EXPECT_EQ(outOfRange, 0);
  for (std::size_t lane = 0; lane < lanes; ++lane) EXPECT_TRUE(seen[lane]) << lane;
}

TEST(Slots, StepsRunAtMostWidthAtOnceAndFailedOnesFreeTheirPlace) {
  for (const std::size_t width : {1u, 3u}) {
    SCOPED_TRACE(width);
    Slots slots(width);
    std::atomic<int> running = 0, mostRunning = 0, ran = 0;
    Status status = inOrderPooled(
        40,
        [&](std::size_t i) -> Status {
          const Status step = slots.take([&]() -> Status {
            const int now = ++running;
            int most = mostRunning;
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(2ms);
            // Lowered while the step still holds its place, so the count cannot pass the width
            // when the next step enters.
            --running;
            ++ran;
            return i % 2 ? fail("odd") : Status{};
          });
          // The step's failure is dropped here. Returned to the pool, the first odd index would
          // end the run and ran would not reach 40.
          std::ignore = step;
          return {};
        },
        8);
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(ran, 40);
    EXPECT_EQ(mostRunning, static_cast<int>(width));
  }
}

}  // namespace
}  // namespace veltrix
