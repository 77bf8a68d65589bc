/*
 * Checks that raiseOpenFileLimit lifts the soft limit on open descriptors up to the hard one.
 */
#include "platform/open_files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace veltrix {
namespace {

TEST(OpenFiles, SoftLimitRisesToTheHardLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on open descriptors to raise";
#else
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves no room below it";
  struct rlimit lowered = before;
  // Only the soft limit is lowered; an unprivileged process could not raise the hard limit again,
  // and the last call must restore both.
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raiseOpenFileLimit();
  struct rlimit after;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
#endif
}

}  // namespace
}  // namespace veltrix
