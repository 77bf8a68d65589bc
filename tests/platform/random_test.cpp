#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>

namespace veltrix {
namespace {

// Two draws of 24 bytes (the size of a review token) agree only if the
// generator is not random at all.
TEST(RandomTest, DrawsDiffer) {
  std::array<unsigned char, 24> first{}, second{};
  ASSERT_TRUE(randomBytes(first));
  ASSERT_TRUE(randomBytes(second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
}

}  // namespace
}  // namespace veltrix
