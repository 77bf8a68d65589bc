// A manifest file's content, read and checked the way opening a pack does
// before it touches any file. Whatever decodes must encode, read back and
// encode again to the same text. Every entry goes through the checks on its
// Path; a Path that passes must name a file strictly below the pack folder
// on every kind of volume, lexically and with no help from the file system,
// since it is joined to the folder before anything else is known about it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "require.h"
#include "pack/manifest.h"
#include "platform/winpath.h"

namespace {

using namespace veltrix;
using fuzz::require;

constexpr std::string_view packFolders[] = {
    "C:\\Packs\\Packed Edit 1",
    "\\\\server\\share\\Packed Edit 1",
    "\\\\?\\C:\\Packs\\Packed Edit 1",
    "/tmp/packs/Packed Edit 1",
};

void checkAcceptedPath(const std::string& packPath) {
  const std::string disk = diskPath(packPath);
  require(winpath::isLocal(disk) && winpath::clean(disk) == disk, "an accepted Path is local and clean",
          packPath);
  for (std::string_view folder : packFolders) {
    const std::string file = winpath::join(folder, disk);
    auto inside = winpath::rel(folder, file);
    require(inside && *inside == disk, "an accepted Path joins below the pack folder", packPath);
  }
}

// Opening checks the entries only after the format; here every entry is
// checked whatever the format, which reaches more of the checks.
void checkEntries(const Manifest& manifest) {
  (void)checkFormat(manifest);
  for (const Entry& entry : manifest.Files) {
    if (checkEntryPath(manifest, entry)) checkAcceptedPath(entry.Path);
  }
}

void checkRoundTrip(const Manifest& manifest) {
  Outcome<std::string> written = encodeManifest(manifest);
  require(written.has_value(), "a decoded manifest encodes", manifest.Timeline);
  Outcome<Manifest> again = decodeManifest(*written);
  require(again.has_value(), "an encoded manifest decodes", *written);
  require(encodeManifest(*again).value_or("") == *written, "an encoded manifest reads back the same",
          *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Outcome<Manifest> manifest = decodeManifest(input);
  if (!manifest) return 0;
  checkRoundTrip(*manifest);
  checkEntries(*manifest);
  return 0;
}
