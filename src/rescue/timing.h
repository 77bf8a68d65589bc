// Rescue timing: the checks of a rescue request and its times in whole frames
// at the camera's rate, which is all the two rescue timelines need of time.
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "platform/error.h"

namespace veltrix {

struct RescueTiming {
  std::int64_t Timebase = 0;    // FPS rounded, halves away from zero
  bool NTSC = false;            // the rate is Timebase × 1000/1001
  std::int64_t FrameTicks = 0;  // one frame lasts FrameTicks/TimeScale seconds
  std::int64_t TimeScale = 0;
  std::int64_t StartFrame = 0;
  std::int64_t EndFrame = 0;
  std::int64_t OffsetFrames = 0;
  std::int64_t DurationFrames = 0;
  std::int64_t RecorderFrames = 0;
};

// Checks `rescue` (its times, that Camera and then Recorder name regular
// files, the rate, the frames) and returns its timing. On success
// 0 <= StartFrame < EndFrame <= DurationFrames, OffsetFrames + StartFrame >= 0
// and OffsetFrames + EndFrame <= RecorderFrames; moreover Base + EndFrame,
// and every frame count the timelines write times FrameTicks, fit in 64
// signed bits, so building the timelines cannot fail. Fails, at the first
// problem found, with "Invalid rescue timing", "The approved recorder does not
// cover this camera interval", "Reconnect <path as given>", "Choose a standard
// integer or NTSC camera rate" or "Repair must cover at least one complete
// frame within both sources". Reads file information only; writes nothing.
Outcome<RescueTiming> rescueTiming(const Rescue& rescue);

// `seconds` × TimeScale / FrameTicks of `rate`, rounded half away from zero.
// Fails with the whole-frame message above when that is not a number that
// fits in 64 signed bits.
Outcome<std::int64_t> toFrames(double seconds, const RescueTiming& rate);

// The time of `frames` frames at `rate` as "<frames × FrameTicks>/<TimeScale>s",
// never reduced ("0/25s" for zero). Exact for any frame count.
std::string rationalTime(std::int64_t frames, const RescueTiming& rate);

}  // namespace veltrix
