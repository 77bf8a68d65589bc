// Volume facts on Windows.
#include <windows.h>

#include <utility>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/volumes.h"

namespace veltrix {
namespace {

// A resolved path as the program writes paths: "C:\...", "\\server\share\..."
// or "\Device\<volume>\...".
std::string windowsForm(std::wstring resolved) {
  // The UNC prefix must be tested first, because it also begins with the shorter one.
  // "\\?\UNC\srv\data" loses 8 characters and gets "\\" back, giving "\\srv\data"; "\\?\C:\x"
  // loses 4 and gives "C:\x". A "\Device\..." path matches neither and passes unchanged.
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return win32::utf8(resolved);
}


}  // namespace

std::expected<FinalPath, DWORD> finalPath(const std::wstring& path, bool deviceForm) {
  // Access 0 is enough to ask for a name and needs no right to read the contents. Backup semantics
  // lets a folder be opened too. Links are followed because the flag for opening a reparse point
  // itself is not given.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  auto named = [handle](DWORD form) -> std::expected<std::wstring, DWORD> {
    if (form == VOLUME_NAME_DOS && driveNamesRefused()) return std::unexpected(ERROR_INVALID_FUNCTION);
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), form);
    // On success the length leaves out the closing null; when the buffer is too small it is the
    // size needed, null included. A name of 300 characters gives 301 against 260, so the buffer
    // grows to 302 and the second call returns 300.
    if (length >= resolved.size()) {
      resolved.resize(length + 1);
      length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), form);
    }
    if (length == 0) return std::unexpected(GetLastError());
    // The name can grow between the two calls, by a rename for instance; that ends as an error,
    // not as a cut-off path.
    if (length >= resolved.size()) return std::unexpected(ERROR_INSUFFICIENT_BUFFER);
    resolved.resize(length);
    return resolved;
  };
  // Starting as an error lets a request for the device form skip the drive query and fall into the
  // same branch as a failed one.
  std::expected<std::wstring, DWORD> resolved = std::unexpected(ERROR_INVALID_FUNCTION);
  if (!deviceForm) resolved = named(VOLUME_NAME_DOS);
  const bool inDeviceForm = !resolved;
  if (inDeviceForm) {
    auto device = named(VOLUME_NAME_NT);
    // Where neither form is given, the drive form's error is the one to tell.
    if (device || deviceForm) resolved = std::move(device);
  }
  // Any error code is already stored in `resolved`, so closing the handle cannot overwrite it.
  CloseHandle(handle);
  if (!resolved) return std::unexpected(resolved.error());
  return FinalPath{std::move(*resolved), inDeviceForm};
}


VolumeInfo volumeInfo(std::string_view folder) {
  VolumeInfo info;
  if (!refuseNul("statfs", folder)) return info;
  std::wstring path = systemPath(folder);
  // GetDiskFreeSpaceExW requires the trailing backslash on a network path.
  if (!path.ends_with(L'\\')) path += L'\\';
  ULARGE_INTEGER available, total;
  // `available` is what the caller may use, quotas included. A full disk reports 0, while a total
  // of 0 leaves the field empty.
  if (GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr) && total.QuadPart > 0)
    info.freeBytes = available.QuadPart;
  HANDLE handle =
      CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return info;
  wchar_t system[MAX_PATH + 1] = {};
  if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
    const std::wstring_view name = system;
    // Whole names are compared, so "exFAT" does not count.
    info.fat = name == L"FAT" || name == L"FAT12" || name == L"FAT16" || name == L"FAT32";
  }
  CloseHandle(handle);
  return info;
}

Outcome<std::string> resolveLinks(std::string_view path) {
  TRY(refuseNul("resolve", path));
  TRY(faultPoint("resolve", path));
  auto found = finalPath(systemPath(path));
  if (!found) return std::unexpected(win32::systemError("resolve", path, found.error()));
  return windowsForm(std::move(found->path));
}

Outcome<std::pair<std::string, std::string>> resolveLinksAlike(std::string_view first,
                                                               std::string_view second) {
  const std::string_view paths[] = {first, second};
  std::expected<FinalPath, DWORD> found[2];
  for (int i = 0; i < 2; ++i) {
    TRY(refuseNul("resolve", paths[i]));
    TRY(faultPoint("resolve", paths[i]));
    found[i] = finalPath(systemPath(paths[i]));
    if (!found[i]) return std::unexpected(win32::systemError("resolve", paths[i], found[i].error()));
  }
  // Containment needs one form: where either has no drive form, both get
  // the system's own.
  if (found[0]->deviceForm != found[1]->deviceForm) {
    // With the first path on C: and the second in device form, `drive` is 0 and only the first is
    // resolved again. That opens the file anew, so it can fail even though the first pass
    // succeeded.
    const int drive = found[0]->deviceForm ? 1 : 0;
    found[drive] = finalPath(systemPath(paths[drive]), true);
    if (!found[drive])
      return std::unexpected(win32::systemError("resolve", paths[drive], found[drive].error()));
  }
  return std::pair{windowsForm(std::move(found[0]->path)), windowsForm(std::move(found[1]->path))};
}


}  // namespace veltrix
