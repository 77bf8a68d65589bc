// What the Windows sources of the host files share, for the platform's own
// Windows sources only.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>
#include <string_view>

#include "platform/detail/file_handle.h"
#include "platform/detail/win32_text.h"
#include "platform/error.h"
#include "platform/file.h"

namespace veltrix {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(FileHandle::of(file)); }

inline Error lastError(std::string_view op, std::string_view path) {
  return win32::systemError(op, path, GetLastError());
}

inline bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// What marks a name of work in progress: hidden, and kept out of the search
// index.
constexpr DWORD workAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether an error says that a file or a folder on its path is missing.
inline bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The entries of a folder (in "\\?\" form), "." and ".." left out, with
// the reparse tag of those that are reparse points.
struct Found {
  std::wstring name;
  DWORD attributes;
  DWORD tag = 0;
};
std::expected<std::vector<Found>, DWORD> listFolder(const std::wstring& folder);


// The path the system resolves `path` to, links followed, or the system's
// error. It comes in the drive form ("\\?\C:\...", "\\?\UNC\...") where the
// volume has one, and in the system's own form ("\Device\<volume>\...") where
// it has not or `deviceForm` asks for it: volumes that the mount manager
// does not know (RAM disks such as ImDisk's and OSFMount's, some WinFsp file
// systems, drive letters made by DefineDosDevice) fail the drive form with
// ERROR_INVALID_FUNCTION or ERROR_PATH_NOT_FOUND.
struct FinalPath {
  std::wstring path;
  bool deviceForm = false;
};
std::expected<FinalPath, DWORD> finalPath(const std::wstring& path, bool deviceForm = false);

}  // namespace veltrix
