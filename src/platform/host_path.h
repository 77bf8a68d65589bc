// Windows paths as the host names them: the one place where a path of a
// request, a manifest or a timeline becomes a host path, just before it
// reaches the system. With VELTRIX_DRIVES set to a folder, drives and shares
// are looked up under it on every host (on Windows a test hook); without it,
// on a POSIX host "X:\rest" is "/rest" and "\\server\share\rest" is
// "//server/share/rest". As on Windows, ".." never climbs above a drive's or
// a share's root. The whole table is in docs/drives.md.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrix {

// The Windows path as the host names it (see VELTRIX_DRIVES above).
std::string hostPath(std::string_view winPath);

// The folder that VELTRIX_DRIVES names, without trailing separators; empty
// when it is unset or empty.
std::string drivesFolder();

// Where a drive path (`X:\rest`, `X:rest`) or a share path
// (`\\server\share\rest`) lies under the drives folder `root`: `root`, then
// `X` (upper case) or `UNC\server\share`, then the rest, with `separator`
// between elements. Nothing for any other path.
std::optional<std::string> underDrives(std::string_view winPath, std::string_view root, char separator);

}  // namespace veltrix
