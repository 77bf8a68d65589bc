// The records of request mode: Request and its nested Rescue come in on
// standard input, Result goes out on standard output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "formats/json.h"

namespace veltrix {

// The defaults are no valid rescue: with FPS at 0, rescueTiming fails with the recorder-coverage
// message, which is also how exportRescue refuses a request without a Rescue.
struct Rescue {
  std::string Camera;
  std::string Recorder;
  std::string TC;
  // Must lie within 0.005 of N × 1000/1001 or 0.001 of a whole N, up to 240: 29.97 rounds to 30
  // and matches 30000/1001.
  double FPS = 0;
  double Duration = 0;
  double RecorderDuration = 0;
  // Seconds added to camera time to get recorder time; may be negative: Start 10 with Offset -2
  // reads the recorder from 8.
  double Offset = 0;
  double Start = 0;
  double End = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t Channels = 0;
  // Anything below 1 counts as one track.
  std::int64_t RecorderChannels = 0;
  // Number of the camera's first frame, in frames and not negative: at 25 fps, 90000 is written as
  // 90000/25s.
  std::int64_t Base = 0;
};

struct Request {
  std::string Action;
  std::string Timeline;
  std::string Destination;
  std::string Folder;
  std::optional<std::map<std::string, std::vector<std::string>>> Extras;
  // The type is qualified because the member's own name hides it in this struct.
  std::optional<veltrix::Rescue> Rescue;
  // Where pack, inspect and open write their progress (see progress.h);
  // empty: nowhere.
  std::string Progress;
};

struct Result {
  std::string Folder;
  std::string Timeline;
  // Stays unset after exportRescue, which fills only Folder and Timeline.
  std::optional<std::vector<std::string>> Files;
  std::int64_t Bytes = 0;
};

// The argument's type alone selects the overload, so no Rescue object is needed.
constexpr auto jsonFields(std::type_identity<Rescue>) {
  using R = Rescue;
  return std::tuple{
      json::field("Camera", &R::Camera),
      json::field("Recorder", &R::Recorder),
      json::field("TC", &R::TC),
      json::field("FPS", &R::FPS),
      json::field("Duration", &R::Duration),
      json::field("RecorderDuration", &R::RecorderDuration),
      json::field("Offset", &R::Offset),
      json::field("Start", &R::Start),
      json::field("End", &R::End),
      json::field("Width", &R::Width),
      json::field("Height", &R::Height),
      json::field("Channels", &R::Channels),
      json::field("RecorderChannels", &R::RecorderChannels),
      json::field("Base", &R::Base),
  };
}

constexpr auto jsonFields(std::type_identity<Request>) {
  using R = Request;
  return std::tuple{
      json::field("Action", &R::Action),           json::field("Timeline", &R::Timeline),
      json::field("Destination", &R::Destination), json::field("Folder", &R::Folder),
      json::field("Extras", &R::Extras),           json::field("Rescue", &R::Rescue),
      json::field("Progress", &R::Progress),
  };
}

constexpr auto jsonFields(std::type_identity<Result>) {
  using R = Result;
  return std::tuple{
      json::field("Folder", &R::Folder),
      json::field("Timeline", &R::Timeline),
      json::field("Files", &R::Files),
      json::field("Bytes", &R::Bytes),
  };
}

}  // namespace veltrix
