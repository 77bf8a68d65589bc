// What the Windows sources of the host files share, for the platform's own
// Windows sources only.
#pragma once

#include <windows.h>

#include <string>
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

}  // namespace veltrix
