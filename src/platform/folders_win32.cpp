// Folders and temporary names on Windows.
#include <windows.h>

#include <tuple>
#include <vector>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/detail/win32_text.h"
#include "platform/folders.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

Error nameTaken(std::string_view op, std::string_view pattern) {
  return win32::systemError(op, pattern, ERROR_FILE_EXISTS);
}

std::expected<bool, Error> created(bool made, std::string_view op, std::string_view pattern) {
  if (made) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
  return std::unexpected(win32::systemError(op, pattern, error));
}


}  // namespace

std::expected<std::vector<Found>, DWORD> listFolder(const std::wstring& folder) {
  std::wstring pattern = folder;
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<Found> found;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's root can be entirely empty, without "." and "..".
    if (error == ERROR_FILE_NOT_FOUND && isFolder(folder)) return found;
    return std::unexpected(error);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
    found.push_back({std::wstring(name), data.dwFileAttributes, tag});
  } while (FindNextFileW(search, &data));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return std::unexpected(error);
  return found;
}


std::string defaultTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return "C:\\Windows\\Temp";
  return winpath::clean(win32::utf8(std::wstring_view(buffer, length)));
}

Status makeFolders(std::string_view path) {
  TRY(refuseNul("mkdir", path));
  TRY(faultPoint("mkdir", path));
  const std::wstring full = systemPath(path);
  // The ancestors from the deepest existing one down; "\\?\C:\" and
  // "\\?\UNC\server\share\" are never created.
  std::size_t root = 6;  // "\\?\C:"
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    root = full.find(L'\\', 8);
    root = root == std::wstring::npos ? full.size() : full.find(L'\\', root + 1);
    if (root == std::wstring::npos) root = full.size();
  }
  // One reading of each level decides: a folder, something else, or nothing
  // yet. Another thread or program may make a level at any moment, which
  // two readings could see half of.
  std::vector<std::wstring> missingLevels;
  std::wstring at = full;
  while (!at.empty() && at.back() == L'\\' && at.size() > root) at.pop_back();
  while (at.size() > root) {
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) break;
      return std::unexpected(win32::systemError("mkdir", path, ERROR_DIRECTORY));
    }
    if (const DWORD error = GetLastError(); !missing(error))
      return std::unexpected(win32::systemError("mkdir", path, error));
    missingLevels.push_back(at);
    const std::size_t slash = at.find_last_of(L'\\');
    if (slash == std::wstring::npos) break;
    at.resize(slash);
  }
  for (auto folder = missingLevels.rbegin(); folder != missingLevels.rend(); ++folder) {
    if (CreateDirectoryW(folder->c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    // Made by someone else in the meantime.
    if (error == ERROR_ALREADY_EXISTS && isFolder(*folder)) continue;
    return std::unexpected(
        win32::systemError("mkdir", path, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
  }
  return {};
}

Status makeFolder(std::string_view path) {
  TRY(refuseNul("mkdir", path));
  TRY(faultPoint("mkdir", path));
  const std::wstring full = systemPath(path);
  if (CreateDirectoryW(full.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && isFolder(full)) return {};
  return std::unexpected(
      win32::systemError("mkdir", path, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error));
}

Outcome<std::string> makeTempFolder(std::string_view folder, std::string_view prefix) {
  static constexpr std::string_view op = "mkdirtemp";
  return createTempName(
      op, folder, prefix,
      [](const std::string& path, std::string_view pattern) -> std::expected<bool, Error> {
        const std::wstring host = systemPath(path);
        const bool made = TRY(created(CreateDirectoryW(host.c_str(), nullptr), op, pattern));
        if (made) SetFileAttributesW(host.c_str(), workAttributes);
        return made;
      },
      nameTaken);
}

Outcome<TempFile> makeTempFile(std::string_view folder, std::string_view prefix) {
  constexpr std::string_view op = "createtemp";
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path = TRY(createTempName(
      op, folder, prefix,
      [&](const std::string& candidate, std::string_view pattern) {
        handle = CreateFileW(systemPath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, shareAll, nullptr,
                             CREATE_NEW, workAttributes, nullptr);
        return created(handle != INVALID_HANDLE_VALUE, op, pattern);
      },
      nameTaken));
  return TempFile{FileHandle::adopt(reinterpret_cast<std::intptr_t>(handle), path), path};
}

Outcome<std::vector<std::string>> folderEntries(std::string_view path) {
  TRY(refuseNul("list", path));
  auto found = listFolder(systemPath(path));
  if (!found) return std::unexpected(win32::systemError("list", path, found.error()));
  std::vector<std::string> names;
  names.reserve(found->size());
  for (const Found& entry : *found) names.push_back(win32::utf8(entry.name));
  return names;
}

Status syncFolder(std::string_view path) {
  TRY(refuseNul("open", path));
  if (interrupted()) return fail("Interrupted");
  // A folder's entries are flushed through a handle to the folder itself,
  // which needs write access and the backup-semantics flag. What the system
  // answers past a missing folder changes nothing (see files.h): NTFS refuses
  // the flush as meaningless (its journal holds the entries), Samba answers
  // STATUS_INVALID_HANDLE, other redirectors ERROR_NOT_SUPPORTED or
  // ERROR_INVALID_PARAMETER, and a share may refuse write access to a folder.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (const DWORD error = GetLastError(); missing(error))
      return std::unexpected(win32::systemError("open", path, error));
    return {};
  }
  // The fault-injection seam stands in for a refusing share.
  if (!folderFlushRefused()) std::ignore = FlushFileBuffers(handle);
  CloseHandle(handle);
  return {};
}

void syncFile(std::string_view path) {
  if (!refuseNul("open", path)) return;
  // Past the point where anything could still fail the work: no seam here.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(handle);
  CloseHandle(handle);
}


}  // namespace veltrix
