// The pack manifest, "Quillmarsh-Pack.json": the pack's table of contents and
// checksum list, written once by the pack action and read on every opening.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "formats/json.h"
#include "platform/error.h"

namespace veltrix {

inline constexpr std::string_view manifestName = "Quillmarsh-Pack.json";

// The timeline with media URLs of the pack's present place: this name plus
// the extension of Timeline, written anew on every opening.
inline constexpr std::string_view editorName = "Open in Editor";

// A pack URL is the file URL of this root followed by an entry's Path.
inline constexpr std::string_view packURLRoot = "/QuillmarshPack/";

// One checksummed file of a pack.
struct Entry {
  std::string Path;    // relative to the pack folder, forward slashes
  std::string SHA256;  // 64 lower-case hexadecimal digits
  std::int64_t Bytes = 0;
};

struct Manifest {
  // Media Path -> Paths of the dependent files packed with it; left out of
  // the file when it has no entries, absent when the file had none.
  std::optional<std::map<std::string, std::vector<std::string>>> Dependencies;
  std::int64_t Version = 0;
  std::string Timeline;
  std::vector<Entry> Files;  // media in pack order, the timeline last
};

// The manifest as written into a pack: indented by two spaces, no final newline.
Outcome<std::string> encodeManifest(const Manifest& manifest);

// An entry's Path as a path on disk below the pack folder: each forward
// slash becomes a backslash.
std::string diskPath(std::string_view packPath);

// Reads a whole manifest file's content; it must hold exactly one JSON value.
// Missing members leave their fields empty; nothing is checked here.
Outcome<Manifest> decodeManifest(std::string_view content);

// Version 1 and a Timeline of a known name, or "Unsupported Quillmarsh pack".
Status checkFormat(const Manifest& manifest);

// What an entry's Path must be before any file is looked up by it: under
// "Media/" unless it is the timeline ("Unexpected pack entry"), local and in
// canonical form ("Invalid pack path"). A Path that passes names a file below
// any pack folder it is joined to, never the folder itself or above it.
Status checkEntryPath(const Manifest& manifest, const Entry& entry);

// The second half of that check alone: local and in canonical form, or
// "Invalid pack path" (a device name such as "aux.mov" is not local).
Status checkPackPath(std::string_view packPath);

// ---------------------------------------------------------------------------

constexpr auto jsonFields(std::type_identity<Entry>) {
  using R = Entry;
  return std::tuple{
      json::field("Path", &R::Path),
      json::field("SHA256", &R::SHA256),
      json::field("Bytes", &R::Bytes),
  };
}

constexpr auto jsonFields(std::type_identity<Manifest>) {
  using R = Manifest;
  return std::tuple{
      json::field("Dependencies", &R::Dependencies, json::Omit::whenEmpty),
      json::field("Version", &R::Version),
      json::field("Timeline", &R::Timeline),
      json::field("Files", &R::Files),
  };
}

}  // namespace veltrix
