#include "pack/in_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
