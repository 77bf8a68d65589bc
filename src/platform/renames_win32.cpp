// Renames and removals on Windows.
//
// Files are opened with every sharing mode, as POSIX hosts behave: a file
// that another program has open can still be read, renamed or removed. Other
// programs are less kind: right after a file is written, antivirus scanners,
// the search indexer, sync clients and Explorer's thumbnailer open it, and
// Windows then refuses to rename a folder while a file inside is open
// without delete sharing (FAT: while any file inside is open), and leaves a
// deleted file "delete pending", so that its folder is not empty yet.
// Renames and removals therefore wait such refusals out for a while.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/detail/reparse.h"
#include "platform/renames.h"

namespace veltrix {
namespace {

// What an attempt waits out: another program's open handle, and for a
// folder being removed also its entries whose removal is still pending.
enum class WaitFor { handles, handlesAndEntries };

// What another program's open handle causes for a moment.
bool passing(DWORD error, WaitFor waitFor) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (waitFor == WaitFor::handlesAndEntries && error == ERROR_DIR_NOT_EMPTY);
}

// Runs `call` (a Win32 call) until it succeeds, fails for a lasting reason,
// or about 10 seconds of growing pauses have passed; returns ERROR_SUCCESS
// or the last error. An interruption ends the wait. `held` is what the
// system answers while another program holds the file (the fault-injection
// seam answers it in its place).
template <class Call>
DWORD patiently(Call call, WaitFor waitFor, DWORD held = ERROR_SHARING_VIOLATION) {
  constexpr DWORD patience = 10000, longestPause = 1000;
  long long inUse = inUseAttempts();
  DWORD pause = 10, waited = 0;
  for (;;) {
    DWORD error = held;
    if (inUse > 0)
      --inUse;
    else
      error = call() ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_SUCCESS || !passing(error, waitFor) || waited >= patience || interrupted())
      return error;
    Sleep(pause);
    waited += pause;
    pause = std::min(pause * 2, longestPause);
  }
}

// A sharing violation that outlasted the wait is another program's doing,
// which "permission denied" would hide.
Error heldError(std::string_view op, std::string_view path, DWORD error) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
    return win32::systemError(op, path, error);
  std::string message(op);
  message.append(" ").append(path).append(": in use by another program");
  return Error{std::move(message)};
}

// A name of work in progress that reached its final name becomes an
// ordinary one; nothing is lost if that fails.
void makeOrdinary(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & workAttributes))
    SetFileAttributesW(path.c_str(), attributes & ~workAttributes);
}

// Removes one file, link or empty folder, read-only or not.
DWORD removeOne(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A link to a folder (a symbolic link or a junction) is removed as a
  // folder, and only the link goes.
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  const DWORD error =
      patiently([&] { return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); },
                WaitFor::handlesAndEntries);
  return missing(error) ? ERROR_SUCCESS : error;
}

// Windows marks a link as a reparse point, and removing it removes the link
// alone. Wine presents a Linux symbolic link as what it points to, without
// that mark, and removing it removes what it points to; such a link is told
// by where it leads, and left alone.
bool unmarkedLink(const std::wstring& folderFinal, const std::wstring& path, const std::wstring& name) {
  if (folderFinal.empty()) return false;
  auto found = finalPath(path);
  if (!found) return false;
  const std::wstring& resolved = found->path;
  std::wstring expected = folderFinal;
  if (!expected.ends_with(L'\\')) expected += L'\\';
  return resolved != expected + name;
}

// The reparse tag of `path` itself, not of what a link leads to; a tag
// that cannot be read counts as a link's, whose removal never reaches
// further than the link.
DWORD reparseTag(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return IO_REPARSE_TAG_SYMLINK;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool read = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info);
  CloseHandle(handle);
  if (!read || !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return IO_REPARSE_TAG_SYMLINK;
  return info.ReparseTag;
}

// A folder whose entries are its own: no link or junction, which removal
// leaves as it is, but a folder that a sync client or another driver marks
// with a reparse point of its own is one (see reparse.h).
bool isTree(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !reparseTagIsLink(tag));
}

// Removes `root` and, when it is a folder and no link, everything in it,
// without recursion: folders are listed top-down and removed bottom-up.
DWORD removeTree(const std::wstring& root) {
  const DWORD rootAttributes = GetFileAttributesW(root.c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return missing(error) ? ERROR_SUCCESS : error;
  }
  const DWORD rootTag = (rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? reparseTag(root) : 0;
  if (!isTree(rootAttributes, rootTag)) return removeOne(root, rootAttributes);
  std::vector<Found> folders{{root, rootAttributes, rootTag}};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::wstring folder = folders[i].name;
    auto entries = listFolder(folder);
    if (!entries) {
      if (missing(entries.error())) continue;
      return entries.error();
    }
    auto found = finalPath(folder);
    // A folder of a volume without a drive name is named in another form
    // than the entries' paths built from the folder's; the check is Wine's.
    const std::wstring folderFinal = found && !found->deviceForm ? found->path : L"";
    for (Found& entry : *entries) {
      std::wstring path = folder + L'\\' + entry.name;
      if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && unmarkedLink(folderFinal, path, entry.name))
        return ERROR_NOT_SUPPORTED;
      if (isTree(entry.attributes, entry.tag)) {
        folders.push_back({std::move(path), entry.attributes});
      } else if (const DWORD error = removeOne(path, entry.attributes); error != ERROR_SUCCESS) {
        return error;
      }
    }
  }
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    if (const DWORD error = removeOne(folder->name, folder->attributes); error != ERROR_SUCCESS) return error;
  return ERROR_SUCCESS;
}

// Windows refuses to rename a folder while another program holds a file
// inside with ERROR_ACCESS_DENIED, not a sharing violation. A folder that
// this process may delete (it opens with DELETE access) is then refused for
// what is held inside, not for want of rights; so is one that another
// program holds itself.
bool heldInside(const std::wstring& folder) {
  HANDLE handle = CreateFileW(folder.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return true;
}

Status renameWith(std::string_view from, std::string_view to, DWORD flags) {
  const std::string both = TRY(renamePaths(from, to));
  const std::wstring source = systemPath(from), target = systemPath(to);
  const bool folder = isFolder(source);
  // Written through where the system offers it: only for a move that it
  // makes as a copy and a delete. A rename within a volume is made durable
  // by the flushes that follow it (see StagedFolder and StagedFile).
  DWORD error =
      patiently([&] { return MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH); },
                WaitFor::handles, folder ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
  if (error == ERROR_ACCESS_DENIED && folder && heldInside(source)) error = ERROR_SHARING_VIOLATION;
  if (error != ERROR_SUCCESS) return std::unexpected(heldError("rename", both, error));
  makeOrdinary(target);
  return {};
}

}  // namespace

Status renameReplace(std::string_view from, std::string_view to) {
  return renameWith(from, to, MOVEFILE_REPLACE_EXISTING);
}

Status renameNoReplace(std::string_view from, std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING the system refuses any existing target
  // at once (ERROR_ALREADY_EXISTS), which is no passing refusal.
  return renameWith(from, to, 0);
}

Status removeFile(std::string_view path) {
  TRY(refuseNul("remove", path));
  const std::wstring file = systemPath(path);
  const DWORD error = patiently([&] { return DeleteFileW(file.c_str()); }, WaitFor::handles);
  if (error != ERROR_SUCCESS) return std::unexpected(heldError("remove", path, error));
  return {};
}

Status removeAll(std::string_view path) {
  TRY(refuseNul("remove", path));
  if (const DWORD error = removeTree(systemPath(path)); error != ERROR_SUCCESS)
    return std::unexpected(heldError("remove", path, error));
  return {};
}

}  // namespace veltrix
