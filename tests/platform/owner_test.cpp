#include "platform/detail/owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrix {
namespace {

// Linux's record of a process: the start is the 22nd field, counted after a
// name that may hold spaces and parentheses of its own.
TEST(Owner, StartFromStatCountsFieldsAfterTheName) {
  const std::string tail = " 1 1 0 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 ";
  const struct {
    std::string stat;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"4242 (veltrix) S" + tail + "987654 1 2 3\n", 987654},
      {"4242 (a b) c) d) R" + tail + "55 1 2 3\n", 55},
      {"4242 (()) S" + tail + "7", 7},
      {"4242 (veltrix) S" + tail, std::nullopt},  // ends before the start
      {"4242 (veltrix) S" + tail + "12x 1\n", std::nullopt},
      {"4242 (veltrix) S" + tail + "-5 1\n", std::nullopt},
      {"4242 veltrix S" + tail + "5 1\n", std::nullopt},  // no name in parentheses
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(startFromStat(c.stat), c.start);
  }
}

// A process's number is given to a new process once the old one has ended:
// a recorded start other than the running process's names an ended one.
TEST(Owner, AReusedNumberIsNoRunningMaker) {
  const Owner self = currentOwner();
  ASSERT_NE(self.started, 0u) << "the start of this process cannot be read";
  EXPECT_TRUE(processRunning(self.process));
  EXPECT_TRUE(processRunning(self.process, self.started));
  EXPECT_FALSE(processRunning(self.process, self.started + 1));
  EXPECT_FALSE(processRunning(self.process, self.started - 1));
  EXPECT_EQ(currentOwner().started, self.started);
}

}  // namespace
}  // namespace veltrix
