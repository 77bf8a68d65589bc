// Windows path operations, worked out on the text alone so that every host
// reads a path the way Windows would. Both separators are accepted on input;
// results use the backslash.
//
// Everything hangs on the length of the volume at the front of a path: a
// drive ("C:", the first character is not checked), a share
// ("\\server\share"), or a device path ("\\.\COM1", "\\?\C:", "\??\C:",
// "\\.\UNC\server\share"). The volume is copied as written and the rest is
// cleaned like a rooted or relative path. Letter case is ignored only in
// drive letters, share names and reserved device names (ASCII letters).
#include "platform/winpath.h"

#include <cstddef>

#include "platform/text.h"

namespace veltrix::winpath {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

using text::toUpperAscii;

bool sameFold(std::string_view a, std::string_view b) { return text::equalsIgnoringAsciiCase(a, b); }

bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSep(prefix[i]) ? !isSep(path[i]) : toUpperAscii(path[i]) != toUpperAscii(prefix[i])) return false;
  }
  return path.size() == prefix.size() || isSep(path[prefix.size()]);
}

std::string fromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The volume after `prefixLen` bytes holds two more elements (server, share).
std::size_t uncLength(std::string_view path, std::size_t prefixLen) {
  int separators = 0;
  for (std::size_t i = prefixLen; i < path.size(); ++i) {
    if (isSep(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSep(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    // The element after the device prefix belongs to the volume, so that
    // the root of "\\?\C:\" keeps its separator.
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i)
      if (isSep(path[i])) return i;
    return path.size();
  }
  if (path.size() >= 2 && isSep(path[1])) return uncLength(path, 2);
  return 0;
}

// Cleans the part after the volume onto the end of `out`, which holds the
// volume. `rooted` parts start with a separator.
void cleanRest(std::string& out, std::string_view path) {
  const bool rooted = !path.empty() && isSep(path[0]);
  const std::size_t origin = out.size();
  std::size_t r = 0;
  std::size_t dotdot = origin;  // `out` before this index cannot be backed out of
  if (rooted) {
    out.push_back('\\');
    r = 1;
    dotdot = origin + 1;
  }
  const std::size_t n = path.size();
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() != origin) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != origin + (rooted ? 1u : 0u)) out.push_back('\\');
      const std::size_t first = r;
      while (r < n && !isSep(path[r])) ++r;
      out.append(path.substr(first, r - first));
    }
  }
}

bool isReservedBaseName(std::string_view name) {
  if (name.size() == 3) {
    for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL"})
      if (sameFold(name, reserved)) return true;
  }
  if (name.size() >= 4 && (sameFold(name.substr(0, 3), "COM") || sameFold(name.substr(0, 3), "LPT"))) {
    std::string_view number = name.substr(3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
    return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
  }
  return sameFold(name, "CONIN$") || sameFold(name, "CONOUT$");
}

// Windows opens a device for such an element whatever follows it.
bool isReservedName(std::string_view element) {
  std::string_view name = element.substr(0, element.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return isReservedBaseName(name);
}

Error relError(std::string_view base, std::string_view target) {
  std::string message = "rel ";
  message.append(target).append(": cannot be made relative to ").append(base);
  return Error{std::move(message)};
}

}  // namespace

std::string clean(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // The empty path and a drive alone mean the current folder (of that
    // drive); a share or a device path alone is complete, and a "." after
    // it would become part of its name.
    if (volLen == 0 || (volLen == 2 && path[1] == ':')) return fromSlash(path) + ".";
    return fromSlash(path);
  }
  std::string out = fromSlash(path.substr(0, volLen));
  out.reserve(path.size() + 2);
  cleanRest(out, rest);
  if (out.size() == volLen) out += '.';
  if (volLen == 0 && volumeLength(out) != 0) {
    // Cleaning must not make a volume of what follows a removed element: a
    // drive of "a\..\c:" or of the rooted "\a\..\:", a device prefix of
    // "\a\..\??\x". A "." element in front keeps each what it was, and
    // cleaning again puts it back. Nothing else gets one, so every path has
    // one clean form, whichever separators it was written with.
    out.insert(0, out[0] == '\\' ? "\\." : ".\\");
  }
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : clean(b);
  std::string joined(a);
  const char last = a.back();
  if (isSep(last)) {
    // Leading separators of `b` would otherwise turn "\" + "\x" into a share.
    while (!b.empty() && isSep(b.front())) b.remove_prefix(1);
    if (a.size() == 1 && b.starts_with("??") && (b.size() == 2 || isSep(b[2]))) joined += ".\\";
  } else if (a.size() != 2 || last != ':') {
    // "C:" + "x" stays relative to the drive's current folder: "C:x". Any
    // other colon at the end is part of a name and takes a separator.
    joined.push_back('\\');
  }
  joined.append(b);
  return clean(joined);
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

std::string dir(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::size_t i = path.size();
  while (i > volLen && !isSep(path[i - 1])) --i;
  // Cleaned together with its volume: on its own, what follows a drive
  // could read as a volume of its own ("C:\\x\y" as the share "\\x\y").
  return clean(path.substr(0, i));
}

std::string ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && !isSep(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string volume(std::string_view path) { return fromSlash(path.substr(0, volumeLength(path))); }

bool isAbs(std::string_view path) {
  if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && isSep(path[2]);
}

bool isLocal(std::string_view path) {
  if (path.empty() || isSep(path[0])) return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::string_view rest = path;
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    if (isReservedName(rest.substr(0, end))) return false;
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
  }
  std::string cleaned = clean(path);
  return cleaned != ".." && !cleaned.starts_with("..\\");
}

Outcome<std::string> rel(std::string_view basePath, std::string_view targetPath) {
  const std::string baseVol = volume(basePath);
  const std::string targetVol = volume(targetPath);
  std::string b = clean(basePath);
  std::string t = clean(targetPath);
  if (t == b) return ".";
  b.erase(0, baseVol.size());
  t.erase(0, targetVol.size());
  // The ".\" that keeps a cleaned path from reading as a drive is no
  // element of its own: counted as one, it would cost a "..".
  if (b.starts_with(".\\")) b.erase(0, 2);
  if (t.starts_with(".\\")) t.erase(0, 2);
  if (b == ".")
    b.clear();
  else if (b.empty() && baseVol.size() > 2)
    b = "\\";  // the root of a share
  const bool baseRooted = !b.empty() && b[0] == '\\';
  const bool targetRooted = !t.empty() && t[0] == '\\';
  if (baseRooted != targetRooted || !sameFold(baseVol, targetVol))
    return std::unexpected(relError(basePath, targetPath));

  // Step over the elements both share; [b0, bi) and [t0, ti) are the first
  // that differ.
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < b.size() && b[bi] != '\\') ++bi;
    while (ti < t.size() && t[ti] != '\\') ++ti;
    // Elements compare exactly: containment is decided on resolved paths,
    // which carry the names' real letter case, and a case-sensitive host
    // may hold both "pack" and "PACK".
    if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0)) break;
    if (bi == b.size() && ti == t.size()) return ".";  // "\\h\s" against "\\h\s\"
    if (bi < b.size()) ++bi;
    if (ti < t.size()) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Climbing out of a ".." of the base would need the name it stands for.
  if (std::string_view(b).substr(b0, bi - b0) == "..") return std::unexpected(relError(basePath, targetPath));
  if (b0 == b.size()) {
    std::string out = t.substr(t0);
    // A relative path that would read as a drive ("a:b") keeps a "." in front.
    if (volumeLength(out) != 0) out.insert(0, ".\\");
    return out;
  }
  std::string out = "..";
  for (std::size_t i = b0; i < b.size(); ++i)
    if (b[i] == '\\') out += "\\..";
  if (t0 != t.size()) out.append("\\").append(t, t0);
  return out;
}

}  // namespace veltrix::winpath
