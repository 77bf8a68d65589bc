#include "pack/manifest.h"

#include "platform/winpath.h"

namespace veltrix {
namespace {

// With no backslash of its own, a Path turns back from its disk form
// unchanged exactly when cleaning leaves that disk form as it is.
bool isCanonical(std::string_view packPath) {
  if (packPath.find('\\') != std::string_view::npos) return false;
  const std::string path = diskPath(packPath);
  return winpath::isLocal(path) && winpath::clean(path) == path;
}

}  // namespace

Outcome<std::string> encodeManifest(const Manifest& manifest) { return json::writeIndented(manifest); }

std::string diskPath(std::string_view packPath) {
  std::string path(packPath);
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

Outcome<Manifest> decodeManifest(std::string_view content) {
  Manifest manifest;
  TRY(json::decodeBuffer(content, manifest));
  return manifest;
}

Status checkFormat(const Manifest& manifest) {
  const bool known = manifest.Timeline == "Timeline.fcpxml" || manifest.Timeline == "Timeline.xml";
  if (manifest.Version != 1 || !known) return fail("Unsupported Quillmarsh pack");
  return {};
}

Status checkEntryPath(const Manifest& manifest, const Entry& entry) {
  if (entry.Path != manifest.Timeline && !entry.Path.starts_with("Media/"))
    return fail("Unexpected pack entry");
  return checkPackPath(entry.Path);
}

Status checkPackPath(std::string_view packPath) {
  if (!isCanonical(packPath)) return fail("Invalid pack path");
  return {};
}

}  // namespace veltrix
