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

TEST(InOrder, ReportsTheFirstErrorInIndexOrder) {
  struct Case {
    const char* name;
    std::set<std::size_t> failing;
    std::chrono::milliseconds slowFailure;  // how long a failing piece takes
    std::string error;                      // empty: success
    std::size_t lastStarted;
  } cases[] = {
      {"all pass", {}, 0ms, "", 7},
      // Work started beside the failing one still runs; nothing starts later.
      {"one fails", {2}, 0ms, "work 2", 2 + inOrderLanes - 1},
      // Work 2 fails first in time, work 1 first in order.
      {"an earlier one fails later", {1, 2}, 50ms, "work 1", 1 + inOrderLanes - 1},
      {"the last fails", {7}, 0ms, "work 7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<bool>> started(8);
    std::atomic<int> running = 0, mostRunning = 0;
    Status status = inOrder(8, [&](std::size_t i) -> Status {
      started[i] = true;
      const int now = ++running;
      int most = mostRunning;
      while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
      }
      // Long enough that every lane is busy at once even on a loaded machine.
      std::this_thread::sleep_for(i == 1 ? c.slowFailure + 50ms : 50ms);
      --running;
      if (c.failing.contains(i)) return fail("work " + std::to_string(i));
      return {};
    });
    EXPECT_EQ(status.has_value() ? "" : status.error().message, c.error);
    for (std::size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i], i <= c.lastStarted) << i;
    EXPECT_EQ(mostRunning, static_cast<int>(inOrderLanes));
  }
}

TEST(InOrder, NothingToDoSucceeds) {
  int calls = 0;
  Status status = inOrder(0, [&](std::size_t) -> Status {
    ++calls;
    return {};
  });
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(calls, 0);
}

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
          while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
          }
          if (i != 40) std::this_thread::sleep_for(i == 3 ? 200ms : 20ms);
          --running;
          if (c.failing.contains(i)) return fail("work " + std::to_string(i));
          return {};
        },
        lanes);
    EXPECT_EQ(status.has_value() ? "" : status.error().message, c.error);
    const std::size_t firstFailing = c.failing.empty() ? count : *c.failing.begin();
    for (std::size_t i = 0; i <= firstFailing && i < count; ++i) EXPECT_TRUE(started[i]) << i;
    // Nothing far beyond a failure starts once it is known.
    if (firstFailing + 2 * lanes < count) {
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
        if (lane >= lanes) {
          ++outOfRange;
          return {};
        }
        seen[lane] = true;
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
            --running;
            ++ran;
            return i % 2 ? fail("odd") : Status{};
          });
          std::ignore = step;
          return {};
        },
        8);
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(ran, 40);
    EXPECT_EQ(mostRunning, static_cast<int>(width));
  }
}

TEST(Turns, StepsRunInIndexOrderAtMostWidthAtOnce) {
  for (const std::size_t width : {1u, 2u}) {
    SCOPED_TRACE(width);
    Turns turns(width);
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::atomic<int> running = 0, mostRunning = 0;
    // Later indices arrive first: each must wait for those before it.
    Status status = inOrder(8, [&](std::size_t i) -> Status {
      std::this_thread::sleep_for(std::chrono::milliseconds(8 - i));
      return turns.take(i, [&]() -> Status {
        const int now = ++running;
        {
          const std::lock_guard lock(mutex);
          order.push_back(i);
        }
        int most = mostRunning;
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(20ms);
        --running;
        // A failed step passes the turn on like any other: the pieces
        // already started behind it still run.
        return i == 3 ? fail("step 3") : Status{};
      });
    });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "step 3");
    EXPECT_EQ(mostRunning, static_cast<int>(width));
    ASSERT_EQ(order.size(), 3 + inOrderLanes);
    // Two steps that run side by side may record themselves either way round.
    if (width == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    }
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  }
}

}  // namespace
}  // namespace veltrix
