/*
 * Checks both directions of HTTP dates: formatHttpDate writes the single preferred form from a
 * clock time, and parseHttpDate reads three forms into whole seconds or yields nothing.
 */
#include "phone/http_date.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

using namespace std::chrono;

TEST(HttpDate, FormatsThePreferredForm) {
  sys_seconds t = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  // The 999 ms are dropped, not rounded up to second 38.
  EXPECT_EQ(formatHttpDate(t + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(sys_days{2000y / February / 29}), "Tue, 29 Feb 2000 00:00:00 GMT");
  // A file's time far outside the clock is clamped to its ends.
  EXPECT_EQ(formatHttpDate(system_clock::time_point::max()), "Fri, 11 Apr 2262 23:47:16 GMT");
  // Fractions go down, not towards zero: this time lies between seconds 43 and 44, before 1970,
  // and must show 43.
  EXPECT_EQ(formatHttpDate(system_clock::time_point::min()), "Tue, 21 Sep 1677 00:12:43 GMT");
}

TEST(HttpDate, ReadsAllThreeFormsAndNothingElse) {
  sys_seconds expected = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  // The two-digit year 94 means 1994, and the last form pads the day with a space.
  for (const char* text :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    auto parsed = parseHttpDate(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, expected);
  }
  // Near misses fail too: an unpadded day, 31 November, hour 24, a trailing space.
  for (const char* text :
       {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Foo 1994 08:49:37 GMT",
        "1994-11-06T08:49:37Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseHttpDate(text));
  }
}

}  // namespace
}  // namespace veltrix
