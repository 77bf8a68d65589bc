/*
 * Checks how a Rescue given in seconds becomes whole frames, and which message refuses one that
 * cannot be used. rescueTiming does the whole conversion, toFrames rounds a single time and
 * rationalTime writes a frame count as a fraction of a second. The fixture makes real camera and
 * recorder files and a valid example, which the table cases copy and change in a few fields. The
 * messages are compared exactly, so they also show which check came first when a case breaks
 * several rules.
 */
#include "rescue/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support.h"

namespace veltrix {
namespace {

using test::TempFolder;
using test::writeHostFile;

// The four fixed refusals, in the order the checks are made: finite numbers, plausible ranges,
// then the rate, then whole frames. The "Reconnect" refusal for a missing file comes between the
// ranges and the rate.
constexpr const char* invalidTiming = "Invalid rescue timing";
constexpr const char* notCovered = "The approved recorder does not cover this camera interval";
constexpr const char* oddRate = "Choose a standard integer or NTSC camera rate";
constexpr const char* noWholeFrame = "Repair must cover at least one complete frame within both sources";
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// A frame lasts FrameTicks / TimeScale seconds: 1/25 s here, and 1001/30000 s for the NTSC rate
// below. The frame counts are left out, since toFrames and rationalTime are given theirs
// separately.
constexpr RescueTiming at25{.Timebase = 25, .FrameTicks = 1, .TimeScale = 25};
constexpr RescueTiming at2997{.Timebase = 30, .NTSC = true, .FrameTicks = 1001, .TimeScale = 30000};
// One frame per second, so a time in seconds is its own frame count and the 64-bit limits can be
// tested without scaling.
constexpr RescueTiming perSecond{.Timebase = 1, .FrameTicks = 1, .TimeScale = 1};

class RescueTimingTest : public testing::Test {
 protected:
  // The integer-rate example: 25 fps, 8 s of camera, repair 0 to 6.5 s,
  // camera time zero at 42.25 s of a 120 s recording. Paths on this host
  // are used as they are, which is how a path without a drive is taken.
  Rescue integerExample() const {
    return Rescue{.Camera = camera,
                  .Recorder = recorder,
                  .FPS = 25,
                  .Duration = 8,
                  .RecorderDuration = 120,
                  .Offset = 42.25,
                  .Start = 0,
                  .End = 6.5,
                  .Width = 1920,
                  .Height = 1080,
                  .Channels = 1,
                  .Base = 0};
  }

  // Must stay declared before camera and recorder: members are initialised in declaration order,
  // and both paths are built from this folder.
  TempFolder folder;
  std::string camera = folder / "A001.mov";
  std::string recorder = folder / "T012.wav";

  void SetUp() override {
    // Written before each test because rescueTiming looks for both files; without them every case
    // that gets past the range checks would end in "Reconnect".
    writeHostFile(camera, "picture");
    writeHostFile(recorder, "sound");
  }
};

// Traces two full examples from seconds to frames to text. At 29.97, 95.3 s is 95.3 * 30000 / 1001
// = 2856.1, so 2856 frames, and the clip length is 2856 * 1001 = 2858856 over 30000.
TEST_F(RescueTimingTest, WorkedExamples) {
  struct Expected {
    // All five are frame counts. The recorder value is the length of the whole recording, not the
    // in-point, which is recorderIn below.
    std::int64_t duration, start, end, offset, recorder;
    const char *oneFrame, *clipLength, *startTimecode, *repairLength, *recorderIn;
  };
  Rescue ntsc = integerExample();
  ntsc.FPS = 29.97;
  ntsc.Duration = 95.3;
  ntsc.RecorderDuration = 1800;
  ntsc.Offset = 312.48;
  ntsc.Start = 40.04;
  ntsc.End = 52.5;
  // Base is already in frames, not seconds: 108000 is one hour counted at 30 frames a second. Its
  // time text multiplies it by 1001.
  ntsc.Base = 108000;
  const struct {
    const char* name;
    Rescue rescue;
    RescueTiming rate;
    Expected expected;
  } cases[] = {
      {"NTSC",
       ntsc,
       at2997,
       {2856, 1200, 1573, 9365, 53946, "1001/30000s", "2858856/30000s", "108108000/30000s", "373373/30000s",
        "10575565/30000s"}},
      {"integer",
       integerExample(),
       at25,
       {200, 0, 163, 1056, 3000, "1/25s", "200/25s", "0/25s", "163/25s", "1056/25s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timing = rescueTiming(c.rescue);
    ASSERT_TRUE(timing) << timing.error().message;
    const Expected& x = c.expected;
    EXPECT_EQ(timing->Timebase, c.rate.Timebase);
    EXPECT_EQ(timing->NTSC, c.rate.NTSC);
    EXPECT_EQ(timing->FrameTicks, c.rate.FrameTicks);
    EXPECT_EQ(timing->TimeScale, c.rate.TimeScale);
    EXPECT_EQ(timing->DurationFrames, x.duration);
    EXPECT_EQ(timing->StartFrame, x.start);
    EXPECT_EQ(timing->EndFrame, x.end);
    EXPECT_EQ(timing->OffsetFrames, x.offset);
    EXPECT_EQ(timing->RecorderFrames, x.recorder);
    EXPECT_EQ(rationalTime(1, *timing), x.oneFrame);
    EXPECT_EQ(rationalTime(timing->DurationFrames, *timing), x.clipLength);
    EXPECT_EQ(rationalTime(c.rescue.Base, *timing), x.startTimecode);
    EXPECT_EQ(rationalTime(timing->EndFrame - timing->StartFrame, *timing), x.repairLength);
    // The in-point is the sum of two counts rounded separately, not the rounded sum of the
    // seconds: 9365 + 1200 = 10565 frames, and 10565 * 1001 = 10575565.
    EXPECT_EQ(rationalTime(timing->OffsetFrames + timing->StartFrame, *timing), x.recorderIn);
  }
}

// Shows how a decimal rate is matched to a standard one. 23.98 lies 0.004 from 24000/1001 and is
// taken as that exact rate, while 29.976 lies 0.006 from 30000/1001 and is refused. The same
// tolerance explains 5 and 6: 5000/1001 is 0.004995 below 5, but 6000/1001 is 0.005994 below 6.
TEST_F(RescueTimingTest, RateTable) {
  const struct {
    double fps;
    std::int64_t timebase;
    bool ntsc;
    const char* oneFrame;  // or the message
  } cases[] = {
      {23.976, 24, true, "1001/24000s"},
      {23.98, 24, true, "1001/24000s"},
      {24, 24, false, "1/24s"},
      {25, 25, false, "1/25s"},
      {29.97, 30, true, "1001/30000s"},
      {30, 30, false, "1/30s"},
      {47.952, 48, true, "1001/48000s"},
      {50, 50, false, "1/50s"},
      {59.94, 60, true, "1001/60000s"},
      {60, 60, false, "1/60s"},
      {119.88, 120, true, "1001/120000s"},
      {239.76, 240, true, "1001/240000s"},
      {240, 240, false, "1/240s"},
      // Exact rates up to 5 are within the NTSC tolerance, which is tested first.
      {5, 5, true, "1001/5000s"},
      {6, 6, false, "1/6s"},
      {24.5, 0, false, oddRate},
      {29.976, 0, false, oddRate},
      {5.5, 0, false, oddRate},
      {0.3, 0, false, oddRate},
      {240.001, 0, false, notCovered},
      // Rounds to timebase 0, which passes as NTSC but leaves no whole frame.
      {0.004, 0, false, noWholeFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    Rescue rescue = integerExample();
    rescue.FPS = c.fps;
    auto timing = rescueTiming(rescue);
    // Timebase 0 marks a refused rate in this table; oneFrame then holds the expected message.
    if (c.timebase == 0) {
      ASSERT_FALSE(timing);
      EXPECT_EQ(timing.error().message, c.oneFrame);
      continue;
    }
    ASSERT_TRUE(timing) << timing.error().message;
    EXPECT_EQ(timing->Timebase, c.timebase);
    EXPECT_EQ(timing->NTSC, c.ntsc);
    EXPECT_EQ(rationalTime(1, *timing), c.oneFrame);
  }
}

// Each case changes the integer example; an empty message means it still passes.
// "Reconnect camera" stands for "Reconnect " and the Camera path as given.
TEST_F(RescueTimingTest, ChecksAndTheirOrder) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; inf, nan and the
    // limits are constants at namespace scope.
    void (*change)(Rescue&);
    const char* message;
  } cases[] = {
      {"FPS NaN", [](Rescue& r) { r.FPS = nan; }, invalidTiming},
      {"Duration infinite", [](Rescue& r) { r.Duration = inf; }, invalidTiming},
      {"RecorderDuration -infinite", [](Rescue& r) { r.RecorderDuration = -inf; }, invalidTiming},
      {"Offset NaN", [](Rescue& r) { r.Offset = nan; }, invalidTiming},
      {"Start -infinite", [](Rescue& r) { r.Start = -inf; }, invalidTiming},
      {"End infinite before FPS 0",
       [](Rescue& r) {
         // Breaks two rules at once: the finite check has to answer before the range check sees
         // the zero rate.
         r.End = inf;
         r.FPS = 0;
       },
       invalidTiming},

      {"FPS 0", [](Rescue& r) { r.FPS = 0; }, notCovered},
      {"FPS negative", [](Rescue& r) { r.FPS = -25; }, notCovered},
      {"Width 0", [](Rescue& r) { r.Width = 0; }, notCovered},
      {"Height -1", [](Rescue& r) { r.Height = -1; }, notCovered},
      {"Channels 0", [](Rescue& r) { r.Channels = 0; }, notCovered},
      {"Channels 1024", [](Rescue& r) { r.Channels = 1024; }, ""},
      // Channel counts are not bounded here: what they cost is memory.
      {"Channels 1025", [](Rescue& r) { r.Channels = 1025; }, ""},
      {"Channels the largest", [](Rescue& r) { r.Channels = int64Max; }, ""},
      {"RecorderChannels 1025", [](Rescue& r) { r.RecorderChannels = 1025; }, ""},
      {"RecorderChannels negative", [](Rescue& r) { r.RecorderChannels = int64Min; }, ""},
      {"Base -1", [](Rescue& r) { r.Base = -1; }, notCovered},
      {"Start below 0", [](Rescue& r) { r.Start = -1e-300; }, notCovered},
      {"End at Duration + 0.00001", [](Rescue& r) { r.End = r.Duration + 0.00001; }, ""},
      {"End past Duration + 0.00001", [](Rescue& r) { r.End = std::nextafter(r.Duration + 0.00001, inf); },
       notCovered},
      {"Start equal to End", [](Rescue& r) { r.Start = r.End; }, notCovered},
      {"Start + Offset at -0.00001",
       [](Rescue& r) {
         r.Start = 0;
         r.Offset = -0.00001;
       },
       ""},
      {"Start + Offset below -0.00001",
       [](Rescue& r) {
         r.Start = 0;
         // The next double below the limit, so this case and the one above pin the tolerance to
         // the exact value, with the limit itself still accepted.
         r.Offset = std::nextafter(-0.00001, -inf);
       },
       notCovered},
      {"End + Offset at RecorderDuration + 0.00001",
       [](Rescue& r) {
         r.Offset = 0.00001;
         // End + Offset and RecorderDuration + 0.00001 are now the same sum, 6.5 + 0.00001, so the
         // comparison is made at equality with no rounding difference between the sides.
         r.RecorderDuration = r.End;
       },
       ""},
      {"End + Offset past RecorderDuration + 0.00001",
       [](Rescue& r) {
         r.Offset = 0.00001;
         r.RecorderDuration = std::nextafter(r.End, 0.0);
       },
       notCovered},
      {"implausible before missing",
       [](Rescue& r) {
         r.Base = -1;
         r.Camera += ".missing";
       },
       notCovered},

      {"both files missing",
       [](Rescue& r) {
         r.Camera += ".missing";
         // With both files gone the message names the camera, so the camera is looked for first.
         r.Recorder += ".missing";
       },
       "Reconnect camera"},
      {"recorder missing", [](Rescue& r) { r.Recorder += ".missing"; }, "Reconnect recorder"},
      {"camera is a folder", [](Rescue& r) { r.Camera.erase(r.Camera.find_last_of("/\\")); },
       "Reconnect camera"},
      {"missing before an odd rate",
       [](Rescue& r) {
         r.FPS = 24.5;
         // The file check answers before the rate check, although 24.5 would be refused too.
         r.Recorder += ".missing";
       },
       "Reconnect recorder"},

      {"odd rate before a repair without frames",
       [](Rescue& r) {
         r.FPS = 24.5;
         r.End = 0.001;
       },
       oddRate},

      {"1.0 to 1.01 s rounds to no frame",
       [](Rescue& r) {
         r.Start = 1.0;
         // 25 and 25.25 frames both round to 25, which leaves a repair of zero frames even though
         // End is after Start.
         r.End = 1.01;
       },
       noWholeFrame},
      {"start and offset round apart by halves",
       [](Rescue& r) {
         r.Start = 0.1;    // frame 3 (2.5)
         // The frames add up to 0, the first frame of the recording, so the repair is still
         // covered.
         r.Offset = -0.1;  // frame -3 (-2.5)
       },
       ""},
      {"recorder in-point rounds before the recording",
       [](Rescue& r) {
         r.Start = 0.019999;  // frame 0
         // In seconds the sum is -0.000001, inside the tolerance, so only the check on frames
         // catches the in-point at 0 + -1 = -1.
         r.Offset = -0.02;    // frame -1 (-0.5)
       },
       noWholeFrame},
      {"recorder ends inside the last frame",
       [](Rescue& r) {
         r.Offset = 0;
         // In seconds the recording is 0.000005 short, which the tolerance allows. The refusal
         // comes from comparing frames, 163 against 162.
         r.RecorderDuration = 6.499995;  // frame 162, the repair ends at 163
       },
       noWholeFrame},
      {"end rounds past the clip's last frame",
       [](Rescue& r) { r.Duration = 6.4999999; },  // frame 162, the repair ends at 163
       noWholeFrame},

      // Counts that would not fit in 64 bits are refused rather than wrapped.
      {"frame count beyond 64 bits",
       [](Rescue& r) {
         // Both durations grow with End so that the range checks pass and the conversion to frames
         // is reached.
         r.Duration = r.End = 1e300;
         r.RecorderDuration = 2e300;
       },
       noWholeFrame},
      {"Base + EndFrame at the 64-bit limit", [](Rescue& r) { r.Base = int64Max - 163; }, ""},
      {"Base + EndFrame past the 64-bit limit", [](Rescue& r) { r.Base = int64Max - 162; }, noWholeFrame},
      // 1e15 s is about 3e16 frames at 29.97, which fits; its time text's
      // numerator, 1001 times that, does not.
      {"NTSC clip length text beyond 64 bits",
       [](Rescue& r) {
         r.FPS = 29.97;
         r.Duration = 1e15;
       },
       noWholeFrame},
      {"NTSC recording length text beyond 64 bits",
       [](Rescue& r) {
         r.FPS = 29.97;
         r.RecorderDuration = 1e15;
       },
       noWholeFrame},
      {"NTSC timecode text beyond 64 bits",
       [](Rescue& r) {
         r.FPS = 29.97;
         // Base * 1001 alone still fits in 64 bits. EndFrame adds 195 frames (6.5 s at 29.97), and
         // 1001 times that sum does not fit.
         r.Base = int64Max / 1001;
       },
       noWholeFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rescue rescue = integerExample();
    c.change(rescue);
    auto timing = rescueTiming(rescue);
    std::string message = c.message;
    // The path in the message is the request's text, unchanged.
    if (message == "Reconnect camera") message = "Reconnect " + rescue.Camera;
    if (message == "Reconnect recorder") message = "Reconnect " + rescue.Recorder;
    if (message.empty()) {
      EXPECT_TRUE(timing) << timing.error().message;
    } else {
      ASSERT_FALSE(timing);
      EXPECT_EQ(timing.error().message, message);
    }
  }
}

// The halves 162.5 and -2.5 become 163 and -3; rounding to even would give 162 and -2. The last
// two rows are the ends of the accepted range: -2^63 fits exactly, and doubles just below 2^63 are
// 1024 apart.
TEST(ToFrames, RoundsHalvesAwayFromZero) {
  const struct {
    double seconds;
    RescueTiming rate;
    std::int64_t frames;
  } cases[] = {
      {6.5, at25, 163},  // 162.5
      {-0.1, at25, -3},  // -2.5
      {1.0, at25, 25},
      {1.01, at25, 25},     // 25.25
      {42.25, at25, 1056},  // 1056.25
      {40.04, at2997, 1200},
      {52.5, at2997, 1573},
      {-0x1p63, perSecond, int64Min},
      {0x1p63 - 1024, perSecond, int64Max - 1023},  // the largest double below 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto frames = toFrames(c.seconds, c.rate);
    ASSERT_TRUE(frames) << frames.error().message;
    EXPECT_EQ(*frames, c.frames);
  }
}

// 2^63 itself is one more than int64Max. As a double int64Max also becomes 2^63, so an upper bound
// written with it must exclude equality. NaN has to be refused as well, though it compares false
// with both limits.
TEST(ToFrames, RefusesWhatDoesNotFit64Bits) {
  for (double seconds : {0x1p63, -0x1p64, 1e300, inf, -inf, nan}) {
    SCOPED_TRACE(seconds);
    auto frames = toFrames(seconds, perSecond);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error().message, noWholeFrame);
  }
}

// The fraction stays over TimeScale even where it could be shortened: 5/25s does not become 1/5s,
// and zero keeps its denominator. The last case has a numerator beyond 64 bits, so the product
// with FrameTicks needs wider arithmetic here, while rescueTiming refuses such counts.
TEST(RationalTime, IsNeverReduced) {
  const struct {
    std::int64_t frames;
    RescueTiming rate;
    const char* text;
  } cases[] = {
      {1, at2997, "1001/30000s"}, {0, at2997, "0/30000s"},
      {0, at25, "0/25s"},         {5, at25, "5/25s"},
      {-3, at25, "-3/25s"},       {int64Max, at2997, "9232595408891630582807/30000s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rationalTime(c.frames, c.rate), c.text);
  }
}

}  // namespace
}  // namespace veltrix
