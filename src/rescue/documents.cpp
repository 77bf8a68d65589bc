// Both documents are filled-in templates rather than element trees: their
// shape is fixed, and text assembly keeps every byte under our control. The
// file names and URLs are escaped once, up front, and inserted unchanged in
// attribute values and element text alike; nothing else needs escaping since
// every other value is a number or a fixed word.
//
// Every time in the FCPXML document is a whole number of frames at the
// camera's rate (see rationalTime); the FCP 7 XML document counts frames.
// The scratch audio of each camera channel is cut into the span before the
// repair and the span after it; an empty span is left out.
#include "rescue/documents.h"

#include <cassert>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/winpath.h"
#include "timeline/locations.h"

namespace veltrix {
namespace {

// One value for a %s or %d of a template.
struct Arg {
  Arg(std::string value) : text(std::move(value)) {}
  Arg(std::string_view value) : text(value) {}
  Arg(const char* value) : text(value) {}
  template <std::integral N>
  Arg(N number) : text(std::to_string(number)) {}
  std::string text;
};

// `pattern` with its %s and %d replaced by `args` in order; values are not
// scanned for placeholders.
std::string fill(std::string_view pattern, std::initializer_list<Arg> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      assert(arg != args.end());
      out += (arg++)->text;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  assert(arg == args.end());
  return out;
}

constexpr std::string_view fcpxmlHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><fcpxml version="1.10"><resources>)"
    R"(<format id="seq" frameDuration="%s" width="%d" height="%d"/>)"
    R"(<asset id="cam" name="%s" start="%s" duration="%s" format="seq" hasVideo="1" hasAudio="1" audioChannels="%d">)"
    R"(<media-rep kind="original-media" src="%s"/></asset>)"
    R"(<asset id="scratch" name="%s" start="%s" duration="%s" hasAudio="1" audioChannels="%d">)"
    R"(<media-rep kind="original-media" src="%s"/></asset>)"
    R"(<asset id="rec" name="%s" start="0s" duration="%s" hasAudio="1">)"
    R"(<media-rep kind="original-media" src="%s"/></asset></resources>)"
    R"(<library><event name="Quillmarsh"><project name="Rescued Take">)"
    R"(<sequence format="seq" duration="%s" tcStart="0s"><spine>)";
constexpr std::string_view fcpxmlPrimaryClip =
    R"(<clip name="%s" format="seq" offset="0s" start="%s" duration="%s">)"
    R"(<video ref="cam" offset="%s" start="%s" duration="%s"/>)";
constexpr std::string_view fcpxmlScratchClip =
    R"(<clip name="%s" lane="%d" offset="%s" start="%s" duration="%s">)"
    R"(<audio ref="scratch" srcCh="%d" offset="%s" start="%s" duration="%s"/></clip>)";
constexpr std::string_view fcpxmlRecorderClip =
    R"(<asset-clip name="%s" ref="rec" lane="%d" offset="%s" start="%s" duration="%s"/>)";
constexpr std::string_view fcpxmlClose =
    R"(</clip></spine></sequence></project></event></library></fcpxml>)";

constexpr std::string_view fcp7Rate = R"(<rate><timebase>%d</timebase><ntsc>%s</ntsc></rate>)";
constexpr std::string_view fcp7Sample =
    R"(<samplecharacteristics>%s<width>%d</width><height>%d</height></samplecharacteristics>)";
constexpr std::string_view fcp7Timecode =
    R"(<timecode>%s<frame>%d</frame><displayformat>NDF</displayformat></timecode>)";
constexpr std::string_view fcp7CameraFile =
    R"(<file id="cam"><name>%s</name><pathurl>%s</pathurl>%s<duration>%d</duration>%s)"
    R"(<media><video>%s</video><audio><channelcount>%d</channelcount></audio></media></file>)";
constexpr std::string_view fcp7RecorderFile =
    R"(<file id="rec"><name>%s</name><pathurl>%s</pathurl>%s<duration>%d</duration>)"
    R"(<media><audio><channelcount>%d</channelcount></audio></media></file>)";
constexpr std::string_view fcp7ClipItem =
    R"(<clipitem id="%s"><name>%s</name>%s<start>%d</start><end>%d</end><in>%d</in><out>%d</out>%s)"
    R"(<sourcetrack><mediatype>%s</mediatype><trackindex>%d</trackindex></sourcetrack></clipitem>)";
constexpr std::string_view fcp7Document =
    R"(<?xml version="1.0" encoding="UTF-8"?><xmeml version="4"><sequence id="rescue">)"
    R"(<name>Rescued Take</name><duration>%d</duration>%s)"
    R"(<media><video><format>%s</format><track>%s</track></video><audio>%s</audio></media>)"
    R"(</sequence></xmeml>)";

// The names and URLs of both files, escaped for XML.
struct Sources {
  std::string cameraName, cameraURL, recorderName, recorderURL;
};

Sources sources(const Rescue& rescue) {
  return {escape(winpath::base(rescue.Camera)), escape(fileURL(rescue.Camera)),
          escape(winpath::base(rescue.Recorder)), escape(fileURL(rescue.Recorder))};
}

// Camera frames [from, to).
struct Span {
  std::int64_t from, to;
};

struct ScratchSpans {
  Span before, after;
};

// Either span may be empty: before when the repair starts at the first frame,
// after when it ends at the last.
ScratchSpans scratchSpansOf(const RescueTiming& t) {
  return {{0, t.StartFrame}, {t.EndFrame, t.DurationFrames}};
}

std::string buildFCPXML(const Rescue& rescue, const RescueTiming& t, const Sources& n) {
  auto T = [&](std::int64_t frames) { return rationalTime(frames, t); };
  const std::int64_t B = rescue.Base, C = rescue.Channels, d = t.DurationFrames;
  const std::int64_t s = t.StartFrame, e = t.EndFrame, o = t.OffsetFrames;
  std::string doc = fill(fcpxmlHead, {T(1), rescue.Width, rescue.Height, n.cameraName, T(B), T(d),
                                      C, n.cameraURL, n.cameraName, T(B), T(d), C, n.cameraURL,
                                      n.recorderName, T(t.RecorderFrames), n.recorderURL, T(d)});
  doc += fill(fcpxmlPrimaryClip, {n.cameraName, T(B), T(d), T(B), T(B), T(d)});
  const ScratchSpans spans = scratchSpansOf(t);
  for (std::int64_t k = 1; k <= C; ++k) {
    for (const Span& span : {spans.before, spans.after}) {
      if (span.from == span.to) continue;
      doc += fill(fcpxmlScratchClip, {n.cameraName, k, T(B + span.from), T(B + span.from),
                                      T(span.to - span.from), k, T(B), T(B), T(d)});
    }
  }
  doc += fill(fcpxmlRecorderClip, {n.recorderName, C + 1, T(B + s), T(o + s), T(e - s)});
  doc += fcpxmlClose;
  return doc;
}

struct ClipItem {
  std::string id;
  std::string_view name;
  std::int64_t start, end, in, out;
  std::string_view file;
  std::string_view mediaType;
  std::int64_t trackIndex;
};

std::string buildFCP7(const Rescue& rescue, const RescueTiming& t, const Sources& n) {
  const std::int64_t C = rescue.Channels, d = t.DurationFrames;
  const std::int64_t s = t.StartFrame, e = t.EndFrame, o = t.OffsetFrames;
  // The recorder's channel count is not checked: anything below 1 is one track.
  const std::int64_t N = rescue.RecorderChannels > 1 ? rescue.RecorderChannels : 1;
  const std::string rate = fill(fcp7Rate, {t.Timebase, t.NTSC ? "TRUE" : "FALSE"});
  const std::string sample = fill(fcp7Sample, {rate, rescue.Width, rescue.Height});
  const std::string timecode = fill(fcp7Timecode, {rate, rescue.Base});
  const std::string cameraFile = fill(
      fcp7CameraFile, {n.cameraName, n.cameraURL, rate, d, timecode, sample, C});
  const std::string recorderFile =
      fill(fcp7RecorderFile, {n.recorderName, n.recorderURL, rate, t.RecorderFrames, N});
  auto clipItem = [&](const ClipItem& c) {
    return fill(fcp7ClipItem, {c.id, c.name, rate, c.start, c.end, c.in, c.out, c.file,
                               c.mediaType, c.trackIndex});
  };

  std::string audio;
  const ScratchSpans spans = scratchSpansOf(t);
  for (std::int64_t k = 1; k <= C; ++k) {
    audio += "<track>";
    for (const Span& span : {spans.before, spans.after}) {
      if (span.from == span.to) continue;
      audio += clipItem({.id = fill("original-%d-%d", {k, span.from}), .name = n.cameraName,
                         .start = span.from, .end = span.to, .in = span.from, .out = span.to,
                         .file = R"(<file id="cam"/>)", .mediaType = "audio", .trackIndex = k});
    }
    audio += "</track>";
  }
  for (std::int64_t l = 1; l <= N; ++l) {
    // The first clip item carries the whole file element; later ones refer to it.
    audio += "<track>";
    audio += clipItem({.id = fill("repair-%d", {l}), .name = n.recorderName, .start = s,
                       .end = e, .in = o + s, .out = o + e,
                       .file = l == 1 ? std::string_view(recorderFile) : R"(<file id="rec"/>)",
                       .mediaType = "audio", .trackIndex = l});
    audio += "</track>";
  }
  const std::string picture =
      clipItem({.id = "picture", .name = n.cameraName, .start = 0, .end = d, .in = 0, .out = d,
                .file = cameraFile, .mediaType = "video", .trackIndex = 1});
  return fill(fcp7Document, {d, rate, sample, picture, audio});
}

}  // namespace

RescueDocuments rescueDocuments(const Rescue& rescue, const RescueTiming& timing) {
  const Sources names = sources(rescue);
  return {buildFCPXML(rescue, timing, names), buildFCP7(rescue, timing, names)};
}

}  // namespace veltrix
