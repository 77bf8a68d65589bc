// The checks run in a fixed order and the first failure wins, so a request
// with several problems always gets the same message: bad values before
// missing media, missing media before an odd rate.
//
// Times stay in double precision until they become frame counts; from there
// on everything is 64-bit integer arithmetic. Huge but finite times are
// possible in a request, so every conversion and every sum or product that
// the timelines will need is checked here, and an overflow is refused like a
// repair that holds no whole frame. The timelines can then be built without
// any check of their own.
#include "rescue/timing.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "platform/files.h"

namespace veltrix {
namespace {

constexpr const char* invalidTiming = "Invalid rescue timing";
constexpr const char* notCovered = "The approved recorder does not cover this camera interval";
constexpr const char* oddRate = "Choose a standard integer or NTSC camera rate";
constexpr const char* noWholeFrame = "Repair must cover at least one complete frame within both sources";

// Ten microseconds of slack, so that a time that misses a boundary only by
// floating-point error still passes.
constexpr double slack = 0.00001;

Status checkFinite(const Rescue& r) {
  for (double value : {r.FPS, r.Duration, r.RecorderDuration, r.Offset, r.Start, r.End}) {
    if (!std::isfinite(value)) return fail(invalidTiming);
  }
  return {};
}

bool implausible(const Rescue& r) {
  return r.FPS <= 0 || r.FPS > 240 || r.Width <= 0 || r.Height <= 0 || r.Channels <= 0 || r.Base < 0 || r.Start < 0 ||
         r.End > r.Duration + slack || r.Start >= r.End || r.Start + r.Offset < -slack ||
         r.End + r.Offset > r.RecorderDuration + slack;
}

Status checkPresent(const std::string& path) {
  auto info = stat(path);
  if (!info || !info->regular) return fail("Reconnect " + path);
  return {};
}

Outcome<RescueTiming> chooseRate(double fps) {
  RescueTiming rate;
  rate.Timebase = static_cast<std::int64_t>(std::round(fps));
  // NTSC is tested first: exact rates 1 to 5 lie within its tolerance too.
  if (std::abs(fps - (1000.0 * rate.Timebase) / 1001.0) < 0.005) {
    rate.NTSC = true;
    rate.FrameTicks = 1001;
    rate.TimeScale = 1000 * rate.Timebase;
  } else if (std::abs(fps - static_cast<double>(rate.Timebase)) <= 0.001) {
    rate.FrameTicks = 1;
    rate.TimeScale = rate.Timebase;
  } else {
    return fail(oddRate);
  }
  return rate;
}

Status convertFrames(const Rescue& r, RescueTiming& t) {
  t.DurationFrames = TRY(toFrames(r.Duration, t));
  t.StartFrame = TRY(toFrames(r.Start, t));
  t.EndFrame = TRY(toFrames(r.End, t));
  t.OffsetFrames = TRY(toFrames(r.Offset, t));
  t.RecorderFrames = TRY(toFrames(r.RecorderDuration, t));
  return {};
}

bool fitsTimes(std::int64_t frames, const RescueTiming& t) {
  std::int64_t ticks;
  return !__builtin_mul_overflow(frames, t.FrameTicks, &ticks);
}

Status checkWholeFrames(const RescueTiming& t, std::int64_t base) {
  std::int64_t recorderIn, recorderOut, lastTimecode;
  if (t.EndFrame <= t.StartFrame || __builtin_add_overflow(t.OffsetFrames, t.StartFrame, &recorderIn) ||
      recorderIn < 0 || __builtin_add_overflow(t.OffsetFrames, t.EndFrame, &recorderOut) ||
      recorderOut > t.RecorderFrames || t.EndFrame > t.DurationFrames)
    return fail(noWholeFrame);
  // Every other count the timelines write is non-negative and at most one
  // of these three.
  if (__builtin_add_overflow(base, t.EndFrame, &lastTimecode) || !fitsTimes(lastTimecode, t) ||
      !fitsTimes(t.DurationFrames, t) || !fitsTimes(t.RecorderFrames, t))
    return fail(noWholeFrame);
  return {};
}

}  // namespace

Outcome<RescueTiming> rescueTiming(const Rescue& rescue) {
  TRY(checkFinite(rescue));
  if (implausible(rescue)) return fail(notCovered);
  TRY(checkPresent(rescue.Camera));
  TRY(checkPresent(rescue.Recorder));
  RescueTiming timing = TRY(chooseRate(rescue.FPS));
  TRY(convertFrames(rescue, timing));
  TRY(checkWholeFrames(timing, rescue.Base));
  return timing;
}

Outcome<std::int64_t> toFrames(double seconds, const RescueTiming& rate) {
  double frames =
      std::round(seconds * static_cast<double>(rate.TimeScale) / static_cast<double>(rate.FrameTicks));
  // Converting a double outside the int64 range is undefined; NaN fails here too.
  if (!(frames >= -0x1p63 && frames < 0x1p63)) return fail(noWholeFrame);
  return static_cast<std::int64_t>(frames);
}

std::string rationalTime(std::int64_t frames, const RescueTiming& rate) {
  char text[96];
  // 128 bits hold any 64-bit count times any 64-bit tick count.
  auto end = std::to_chars(text, text + 48, static_cast<__int128>(frames) * rate.FrameTicks).ptr;
  *end++ = '/';
  end = std::to_chars(end, text + sizeof text - 1, rate.TimeScale).ptr;
  *end++ = 's';
  return std::string(text, end);
}

}  // namespace veltrix
