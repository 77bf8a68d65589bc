#include "pack/manifest.h"

namespace veltrix {

Outcome<std::string> encodeManifest(const Manifest& manifest) {
  return json::writeIndented(manifest);
}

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

}  // namespace veltrix
