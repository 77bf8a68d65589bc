// Volume facts on a POSIX system.
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_posix.h"
#include "platform/volumes.h"

namespace veltrix {
namespace {

// A mount point as mountinfo writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The type of the file system mounted at the deepest mount point that
// holds `resolved` (an absolute path without links), from mountinfo: FUSE
// file systems all share one statfs type, and only the mount says which
// ("fuse.fusefat", "fuseblk", "fuse.sshfs").
std::string mountedType(const std::string& resolved) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, best, type;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t end = rest.find(' ');
      fields.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
    const std::string point = unescapeMountField(fields[4]);
    const bool holds = point == "/" || resolved == point || resolved.starts_with(point + "/");
    if (holds && point.size() >= best.size()) {
      best = point;
      type = std::string(dash[1]);
    }
  }
  return type;
}


}  // namespace

VolumeInfo volumeInfo(std::string_view folder) {
  VolumeInfo info;
  auto host = toHost("statfs", folder);
  if (!host) return info;
  struct statvfs space;
  if (::statvfs(host->c_str(), &space) == 0 && space.f_blocks > 0)
    info.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  struct statfs system;
  if (::statfs(host->c_str(), &system) != 0) return info;
  constexpr long fatMagic = 0x4d44, fuseMagic = 0x65735546;
  if (system.f_type == fatMagic) info.fat = true;
  if (system.f_type == fuseMagic) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host->c_str(), nullptr), &std::free);
    if (resolved) {
      std::string type = mountedType(resolved.get());
      const bool disk = type == "fuseblk";  // a driver of a disk: exfat-fuse, ntfs-3g
      if (type.starts_with("fuse.")) type.erase(0, 5);
      info.fat = type == "vfat" || type == "msdos" || type == "fat" || type == "fusefat";
      // fusefat drives a disk's image too.
      info.servedInUserSpace = !type.empty() && !disk && !info.fat;
    }
  }
  return info;
}

Outcome<std::string> resolveLinks(std::string_view path) {
  const std::string host = TRY(toHost("resolve", path));
  TRY(faultPoint("resolve", path));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(systemError("resolve", path, errno));
  std::string out = resolved.get();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

Outcome<std::pair<std::string, std::string>> resolveLinksAlike(std::string_view first,
                                                               std::string_view second) {
  std::string a = TRY(resolveLinks(first));
  std::string b = TRY(resolveLinks(second));
  return std::pair{std::move(a), std::move(b)};
}


}  // namespace veltrix
