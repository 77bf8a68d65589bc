// The Windows path operations on two arbitrary paths (the input up to its
// first NUL byte, and the rest), held to the properties that the rest of the
// program builds on:
// - cleaning is idempotent, keeps the volume as written and neither makes
//   nor loses an absolute path;
// - join gives a clean path;
// - rel never gives a path that reads as having a volume;
// - a relative path joins back: when rel(base, target) succeeds, joining
//   base with it names target again (the volume compared as rel compares
//   it, ignoring ASCII letter case), unless base is an unfinished share
//   that the joined name would extend;
// - a local path joined to an absolute or rooted folder stays below that
//   folder, which is what opening a pack relies on;
// - dir gives a clean path and ext a suffix of its argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "require.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace {

using namespace veltrix;
using fuzz::require;

// What follows the volume; a share or device path alone stands for its root.
std::string afterVolume(const std::string& path, const std::string& volume) {
  std::string rest = path.substr(volume.size());
  if (rest.empty() && volume.size() > 2) rest = "\\";
  return rest;
}

// Two clean paths name the same place when their volumes agree ignoring
// ASCII letter case and the rest agrees exactly ("\\h\s" and "\\h\s\" do).
bool samePlace(const std::string& x, const std::string& y) {
  const std::string vx = winpath::volume(x);
  const std::string vy = winpath::volume(y);
  return text::equalsIgnoringAsciiCase(vx, vy) && afterVolume(x, vx) == afterVolume(y, vy);
}

void checkOne(std::string_view path) {
  const std::string cleaned = winpath::clean(path);
  require(winpath::clean(cleaned) == cleaned, "clean(clean(x)) == clean(x)", path);
  require(winpath::volume(cleaned) == winpath::volume(path), "volume(clean(x)) == volume(x)", path);
  require(winpath::isAbs(cleaned) == winpath::isAbs(path), "isAbs(clean(x)) == isAbs(x)", path);
  const std::string dir = winpath::dir(path);
  require(winpath::clean(dir) == dir, "clean(dir(x)) == dir(x)", path);
  require(path.ends_with(winpath::ext(path)), "x ends with ext(x)", path);
  (void)winpath::base(path);
  (void)winpath::isLocal(path);
}

void checkTwo(std::string_view a, std::string_view b) {
  const std::string joined = winpath::join(a, b);
  require(winpath::clean(joined) == joined || joined.empty(), "join(a, b) is clean", a, b);

  // On an unfinished share ("\\" or "\\server") a name joined to the base
  // becomes part of its volume, and "." makes it a device path.
  const bool completeVolume = winpath::volume(winpath::join(a, "x")) == winpath::volume(a);
  auto relative = winpath::rel(a, b);
  if (relative) {
    require(winpath::volume(*relative).empty(), "rel(a, b) has no volume", a, b);
  }
  if (relative && completeVolume) {
    require(samePlace(winpath::clean(winpath::join(a, *relative)), winpath::clean(b)),
            "join(a, rel(a, b)) names b", a, b);
  }

  const bool folder = (winpath::isAbs(a) || a.starts_with('\\') || a.starts_with('/')) && completeVolume;
  if (folder && winpath::isLocal(b)) {
    auto inside = winpath::rel(a, winpath::join(a, b));
    require(inside && winpath::isLocal(*inside), "a local b joined to a stays below a", a, b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  std::string_view a = input.substr(0, nul);
  std::string_view b = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
  checkOne(a);
  checkOne(b);
  checkTwo(a, b);
  checkTwo(b, a);
  return 0;
}
