// Volume facts: what the file system that holds a folder offers, and where
// a path really lies, links resolved, in a form that tells one volume from
// another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace veltrix {

// What the file system that holds a folder offers a pack.
struct VolumeInfo {
  // The bytes this program may still write there; nothing where the system
  // cannot tell (no answer, or a file system that reports no size at all).
  std::optional<std::uint64_t> freeBytes;
  // FAT12, FAT16 or FAT32, which hold no file of 4 GiB or more.
  bool fat = false;
  // Served by a program in user space (FUSE, other than a driver of a disk
  // such as exfat-fuse or ntfs-3g): a share reached through sshfs, rclone
  // and the like. Every read and write there is a request that waits for
  // the program's answer. Never on Windows.
  bool servedInUserSpace = false;
};
// Never fails: what cannot be read is left out.
VolumeInfo volumeInfo(std::string_view folder);

// The path with every symbolic link resolved, in Windows form (on a POSIX
// host: the resolved host path with slashes turned into backslashes). On
// Windows a volume that the system's mount manager does not know (RAM disks,
// some user-mode file systems, drive letters made by DefineDosDevice) has no
// path by drive; its paths come in the system's own form,
// "\Device\<volume>\...".
Outcome<std::string> resolveLinks(std::string_view path);
// resolveLinks of two paths in one form, so that one can be found inside the
// other: on Windows both by drive where both have such a path, both in the
// system's own form otherwise.
Outcome<std::pair<std::string, std::string>> resolveLinksAlike(std::string_view first,
                                                               std::string_view second);

}  // namespace veltrix
