// Windows paths as the system takes them: as they are, or under
// VELTRIX_DRIVES (a test hook), and for the wide API in the "\\?\" form.
#include <windows.h>

#include <algorithm>

#include "platform/detail/files_shared.h"
#include "platform/detail/win32_text.h"
#include "platform/host_path.h"
#include "platform/winpath.h"

namespace veltrix {

std::string hostPath(std::string_view winPath) {
  const std::string root = drivesFolder();
  std::string out(winPath);
  if (!root.empty())
    if (auto mapped = underDrives(winPath, root, '\\')) out = std::move(*mapped);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The host path in the form the wide API takes whatever its length. A path
// whose volume is known is cleaned by its text alone: GetFullPathNameW would
// also trim dots and spaces from the end of its last element and take a
// device name for the device, so that "clip." (a name a Mac may write to a
// share) would open "clip". A rooted path ("\x") takes only its volume from
// the current folder, a relative one the whole of it.
std::wstring systemPath(std::string_view winPath) {
  std::string host = hostPath(winPath);
  const bool device =
      host.starts_with("\\\\?\\") || host.starts_with("\\\\.\\") || host.starts_with("\\??\\");
  if (!device && host.starts_with('\\') && !host.starts_with("\\\\")) {
    wchar_t root[MAX_PATH];
    const DWORD length = GetFullPathNameW(L"\\", MAX_PATH, root, nullptr);
    if (length > 0 && length < MAX_PATH)
      host = winpath::volume(win32::utf8(std::wstring_view(root, length))) + host;
  }
  if (!device && winpath::isAbs(host)) {
    const std::string cleaned = winpath::clean(host);
    if (cleaned.starts_with("\\\\"))
      return L"\\\\?\\UNC\\" + win32::wide(std::string_view(cleaned).substr(2));
    return L"\\\\?\\" + win32::wide(cleaned);
  }
  std::wstring path = win32::wide(host);
  if (path.starts_with(L"\\\\?\\")) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace veltrix
