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

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/winpath.h"
#include "timeline/locations.h"

namespace veltrix {
namespace {

// A document template: literal text with {name} placeholders. It is a
// template argument, so that fill() checks at compile time that its values
// name exactly the template's placeholders, each once.
template <std::size_t N>
struct Pattern {
  char text[N];
  consteval Pattern(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The text of one placeholder's value.
template <Pattern Name>
struct Named {
  std::string text;
};

template <Pattern Name>
Named<Name> arg(std::string_view value) {
  return {std::string(value)};
}
template <Pattern Name, std::integral N>
Named<Name> arg(N number) {
  return {std::to_string(number)};
}

// The name of the placeholder that opens at pattern[at] ("{name}"), and
// where the text after it starts.
constexpr std::pair<std::string_view, std::size_t> placeholderAt(std::string_view pattern, std::size_t at) {
  const std::size_t close = pattern.find('}', at);
  return {pattern.substr(at + 1, close - at - 1), close + 1};
}

consteval bool namesPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> names) {
  for (auto a = names.begin(); a != names.end(); ++a)
    for (auto b = a + 1; b != names.end(); ++b)
      if (*a == *b) return false;
  std::size_t used = 0;
  for (std::string_view name : names) {
    bool found = false;
    for (std::size_t at = pattern.find('{'); at != std::string_view::npos;) {
      auto [placeholder, next] = placeholderAt(pattern, at);
      if (next == 0) return false;  // a "{" without its "}"
      found = found || placeholder == name;
      at = pattern.find('{', next);
    }
    used += found;
  }
  for (std::size_t at = pattern.find('{'); at != std::string_view::npos;) {
    auto [placeholder, next] = placeholderAt(pattern, at);
    if (std::find(names.begin(), names.end(), placeholder) == names.end()) return false;
    at = pattern.find('{', next);
  }
  return used == names.size();
}

// The template with every placeholder replaced by its value; values are not
// scanned for placeholders.
template <Pattern Text, Pattern... Names>
std::string fill(const Named<Names>&... values) {
  static_assert(namesPlaceholders(Text.view(), {Names.view()...}),
                "the values must name exactly the template's placeholders");
  constexpr std::string_view pattern = Text.view();
  const std::string_view names[] = {Names.view()...};
  const std::string_view texts[] = {values.text...};
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = pattern.find('{'); at != std::string_view::npos; at = pattern.find('{', from)) {
    out.append(pattern.substr(from, at - from));
    auto [placeholder, next] = placeholderAt(pattern, at);
    for (std::size_t i = 0; i < sizeof...(Names); ++i)
      if (names[i] == placeholder) out.append(texts[i]);
    from = next;
  }
  out.append(pattern.substr(from));
  return out;
}

constexpr Pattern fcpxmlHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><fcpxml version="1.10"><resources>)"
    R"(<format id="seq" frameDuration="{frameDuration}" width="{width}" height="{height}"/>)"
    R"(<asset id="cam" name="{cameraName}" start="{cameraStart}" duration="{duration}" format="seq" hasVideo="1" hasAudio="1" audioChannels="{channels}">)"
    R"(<media-rep kind="original-media" src="{cameraURL}"/></asset>)"
    R"(<asset id="scratch" name="{cameraName}" start="{cameraStart}" duration="{duration}" hasAudio="1" audioChannels="{channels}">)"
    R"(<media-rep kind="original-media" src="{cameraURL}"/></asset>)"
    R"(<asset id="rec" name="{recorderName}" start="0s" duration="{recorderDuration}" hasAudio="1">)"
    R"(<media-rep kind="original-media" src="{recorderURL}"/></asset></resources>)"
    R"(<library><event name="Quillmarsh"><project name="Rescued Take">)"
    R"(<sequence format="seq" duration="{duration}" tcStart="0s"><spine>)";
constexpr Pattern fcpxmlPrimaryClip =
    R"(<clip name="{cameraName}" format="seq" offset="0s" start="{cameraStart}" duration="{duration}">)"
    R"(<video ref="cam" offset="{cameraStart}" start="{cameraStart}" duration="{duration}"/>)";
constexpr Pattern fcpxmlScratchClip =
    R"(<clip name="{cameraName}" lane="{channel}" offset="{spanStart}" start="{spanStart}" duration="{spanDuration}">)"
    R"(<audio ref="scratch" srcCh="{channel}" offset="{cameraStart}" start="{cameraStart}" duration="{duration}"/></clip>)";
constexpr Pattern fcpxmlRecorderClip =
    R"(<asset-clip name="{recorderName}" ref="rec" lane="{lane}" offset="{repairStart}" start="{recorderStart}" duration="{repairDuration}"/>)";
constexpr std::string_view fcpxmlClose = R"(</clip></spine></sequence></project></event></library></fcpxml>)";

constexpr Pattern fcp7Rate = R"(<rate><timebase>{timebase}</timebase><ntsc>{ntsc}</ntsc></rate>)";
constexpr Pattern fcp7Sample =
    R"(<samplecharacteristics>{rate}<width>{width}</width><height>{height}</height></samplecharacteristics>)";
constexpr Pattern fcp7Timecode =
    R"(<timecode>{rate}<frame>{frame}</frame><displayformat>NDF</displayformat></timecode>)";
constexpr Pattern fcp7CameraFile =
    R"(<file id="cam"><name>{name}</name><pathurl>{url}</pathurl>{rate}<duration>{duration}</duration>{timecode})"
    R"(<media><video>{sample}</video><audio><channelcount>{channels}</channelcount></audio></media></file>)";
constexpr Pattern fcp7RecorderFile =
    R"(<file id="rec"><name>{name}</name><pathurl>{url}</pathurl>{rate}<duration>{duration}</duration>)"
    R"(<media><audio><channelcount>{channels}</channelcount></audio></media></file>)";
constexpr Pattern fcp7ClipItem =
    R"(<clipitem id="{id}"><name>{name}</name>{rate}<start>{start}</start><end>{end}</end><in>{in}</in><out>{out}</out>{file})"
    R"(<sourcetrack><mediatype>{mediaType}</mediatype><trackindex>{track}</trackindex></sourcetrack></clipitem>)";
constexpr Pattern fcp7Document =
    R"(<?xml version="1.0" encoding="UTF-8"?><xmeml version="4"><sequence id="rescue">)"
    R"(<name>Rescued Take</name><duration>{duration}</duration>{rate})"
    R"(<media><video><format>{sample}</format><track>{picture}</track></video><audio>{audio}</audio></media>)"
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
  std::string doc =
      fill<fcpxmlHead>(arg<"frameDuration">(T(1)), arg<"width">(rescue.Width), arg<"height">(rescue.Height),
                       arg<"cameraName">(n.cameraName), arg<"cameraStart">(T(B)), arg<"duration">(T(d)),
                       arg<"channels">(C), arg<"cameraURL">(n.cameraURL), arg<"recorderName">(n.recorderName),
                       arg<"recorderDuration">(T(t.RecorderFrames)), arg<"recorderURL">(n.recorderURL));
  doc += fill<fcpxmlPrimaryClip>(arg<"cameraName">(n.cameraName), arg<"cameraStart">(T(B)),
                                 arg<"duration">(T(d)));
  const ScratchSpans spans = scratchSpansOf(t);
  for (std::int64_t k = 1; k <= C; ++k) {
    for (const Span& span : {spans.before, spans.after}) {
      if (span.from == span.to) continue;
      doc += fill<fcpxmlScratchClip>(
          arg<"cameraName">(n.cameraName), arg<"channel">(k), arg<"spanStart">(T(B + span.from)),
          arg<"spanDuration">(T(span.to - span.from)), arg<"cameraStart">(T(B)), arg<"duration">(T(d)));
    }
  }
  doc += fill<fcpxmlRecorderClip>(arg<"recorderName">(n.recorderName), arg<"lane">(C + 1),
                                  arg<"repairStart">(T(B + s)), arg<"recorderStart">(T(o + s)),
                                  arg<"repairDuration">(T(e - s)));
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
  const std::string rate =
      fill<fcp7Rate>(arg<"timebase">(t.Timebase), arg<"ntsc">(t.NTSC ? "TRUE" : "FALSE"));
  const std::string sample =
      fill<fcp7Sample>(arg<"rate">(rate), arg<"width">(rescue.Width), arg<"height">(rescue.Height));
  const std::string timecode = fill<fcp7Timecode>(arg<"rate">(rate), arg<"frame">(rescue.Base));
  const std::string cameraFile = fill<fcp7CameraFile>(
      arg<"name">(n.cameraName), arg<"url">(n.cameraURL), arg<"rate">(rate), arg<"duration">(d),
      arg<"timecode">(timecode), arg<"sample">(sample), arg<"channels">(C));
  const std::string recorderFile =
      fill<fcp7RecorderFile>(arg<"name">(n.recorderName), arg<"url">(n.recorderURL), arg<"rate">(rate),
                             arg<"duration">(t.RecorderFrames), arg<"channels">(N));
  auto clipItem = [&](const ClipItem& c) {
    return fill<fcp7ClipItem>(arg<"id">(c.id), arg<"name">(c.name), arg<"rate">(rate), arg<"start">(c.start),
                              arg<"end">(c.end), arg<"in">(c.in), arg<"out">(c.out), arg<"file">(c.file),
                              arg<"mediaType">(c.mediaType), arg<"track">(c.trackIndex));
  };

  std::string audio;
  const ScratchSpans spans = scratchSpansOf(t);
  for (std::int64_t k = 1; k <= C; ++k) {
    audio += "<track>";
    for (const Span& span : {spans.before, spans.after}) {
      if (span.from == span.to) continue;
      audio += clipItem({.id = fill<"original-{track}-{frame}">(arg<"track">(k), arg<"frame">(span.from)),
                         .name = n.cameraName,
                         .start = span.from,
                         .end = span.to,
                         .in = span.from,
                         .out = span.to,
                         .file = R"(<file id="cam"/>)",
                         .mediaType = "audio",
                         .trackIndex = k});
    }
    audio += "</track>";
  }
  for (std::int64_t l = 1; l <= N; ++l) {
    // The first clip item carries the whole file element; later ones refer to it.
    audio += "<track>";
    audio += clipItem({.id = fill<"repair-{track}">(arg<"track">(l)),
                       .name = n.recorderName,
                       .start = s,
                       .end = e,
                       .in = o + s,
                       .out = o + e,
                       .file = l == 1 ? std::string_view(recorderFile) : R"(<file id="rec"/>)",
                       .mediaType = "audio",
                       .trackIndex = l});
    audio += "</track>";
  }
  const std::string picture = clipItem({.id = "picture",
                                        .name = n.cameraName,
                                        .start = 0,
                                        .end = d,
                                        .in = 0,
                                        .out = d,
                                        .file = cameraFile,
                                        .mediaType = "video",
                                        .trackIndex = 1});
  return fill<fcp7Document>(arg<"duration">(d), arg<"rate">(rate), arg<"sample">(sample),
                            arg<"picture">(picture), arg<"audio">(audio));
}

}  // namespace

RescueDocuments rescueDocuments(const Rescue& rescue, const RescueTiming& timing) {
  const Sources names = sources(rescue);
  return {buildFCPXML(rescue, timing, names), buildFCP7(rescue, timing, names)};
}

std::uint64_t rescueDocumentsSize(const Rescue& rescue, const RescueTiming& timing) {
  // Each channel adds the same stretch of text but for the digits of its
  // number, which appear a few times in it: measured on documents of one and
  // two channels, with room for every such number to take twenty digits.
  constexpr std::uint64_t digitRoom = 8 * 20;
  auto sizeWith = [&](std::int64_t channels, std::int64_t recorderChannels) -> std::uint64_t {
    Rescue small = rescue;
    small.Channels = channels;
    small.RecorderChannels = recorderChannels;
    const RescueDocuments documents = rescueDocuments(small, timing);
    return documents.fcpxml.size() + documents.fcp7.size();
  };
  const std::uint64_t one = sizeWith(1, 1);
  const std::uint64_t perCamera = sizeWith(2, 1) - one + digitRoom;
  const std::uint64_t perRecorder = sizeWith(1, 2) - one + digitRoom;
  const auto cameras = static_cast<unsigned __int128>(std::max<std::int64_t>(rescue.Channels, 1));
  const auto recorders = static_cast<unsigned __int128>(std::max<std::int64_t>(rescue.RecorderChannels, 1));
  const unsigned __int128 total = one + digitRoom + (cameras - 1) * perCamera + (recorders - 1) * perRecorder;
  return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

}  // namespace veltrix
