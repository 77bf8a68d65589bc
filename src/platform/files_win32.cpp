// Host files on Windows, through the wide-character API. Every path arrives
// as a Windows path in UTF-8; it goes to the system in UTF-16 and in the
// "\\?\" form, so that paths longer than MAX_PATH work as well as short ones.
// With VELTRIX_DRIVES set, drives and shares are looked up under that folder
// exactly as on other hosts (a test hook). Messages name the Windows path as
// the caller gave it.
//
// Files are opened with every sharing mode, as POSIX hosts behave: a file
// that another program has open can still be read, renamed or removed. Other
// programs are less kind: right after a file is written, antivirus scanners,
// the search indexer, sync clients and Explorer's thumbnailer open it, and
// Windows then refuses to rename a folder while a file inside is open
// without delete sharing (FAT: while any file inside is open), and leaves a
// deleted file "delete pending", so that its folder is not empty yet.
// Renames and removals therefore wait such refusals out for a while.
//
// Everything here is Win32 itself: the C runtime that mingw links (msvcrt)
// takes the "?" of a "\\?\" path for a wildcard in its stat and find
// functions, and std::filesystem is built on them.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/fault_injection.h"
#include "platform/files_shared.h"
#include "platform/reparse.h"
#include "platform/win32_text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(FileHandle::of(file)); }

Error lastError(std::string_view op, std::string_view path) {
  return win32::systemError(op, path, GetLastError());
}

}  // namespace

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

namespace {

// Whether an open is an operation of its own for the fault-injection seam,
// or part of one that has met the seam already.
enum class Faults { inject, skip };

Outcome<File> openHandle(std::string_view op, std::string_view path, DWORD access, DWORD disposition,
                         DWORD flags = FILE_ATTRIBUTE_NORMAL, Faults faults = Faults::inject) {
  TRY(refuseNul(op, path));
  if (faults == Faults::inject) TRY(faultPoint(op, path));
  HANDLE handle =
      CreateFileW(systemPath(path).c_str(), access, shareAll, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError(op, path));
  return FileHandle::adopt(reinterpret_cast<std::intptr_t>(handle), std::string(path));
}

// A time far outside the clock's range is clamped, not wrapped.
std::chrono::system_clock::time_point timePoint(const FILETIME& time) {
  using Clock = std::chrono::system_clock;
  // 100-nanosecond ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (seconds >= limit) return Clock::time_point::max();
  if (seconds <= -limit) return Clock::time_point::min();
  const auto since = std::chrono::seconds(seconds) + std::chrono::nanoseconds((ticks % 10000000) * 100);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

FileInfo fileInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  FileInfo out;
  out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.regular = !out.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  out.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  out.modified = timePoint(info.ftLastWriteTime);
  return out;
}

Outcome<FileInfo> infoOf(HANDLE handle, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(lastError("stat", path));
  FileInfo out = fileInfo(info);
  // A pipe or a console is no regular file, though it carries no attribute saying so.
  if (GetFileType(handle) != FILE_TYPE_DISK) out.regular = false;
  return out;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Error nameTaken(std::string_view op, std::string_view pattern) {
  return win32::systemError(op, pattern, ERROR_FILE_EXISTS);
}

std::expected<bool, Error> created(bool made, std::string_view op, std::string_view pattern) {
  if (made) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
  return std::unexpected(win32::systemError(op, pattern, error));
}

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

constexpr DWORD workAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A name of work in progress that reached its final name becomes an
// ordinary one; nothing is lost if that fails.
void makeOrdinary(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & workAttributes))
    SetFileAttributesW(path.c_str(), attributes & ~workAttributes);
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The entries of a folder (in "\\?\" form), "." and ".." left out, with
// the reparse tag of those that are reparse points.
struct Found {
  std::wstring name;
  DWORD attributes;
  DWORD tag = 0;
};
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
std::expected<FinalPath, DWORD> finalPath(const std::wstring& path, bool deviceForm = false) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  auto named = [handle](DWORD form) -> std::expected<std::wstring, DWORD> {
    if (form == VOLUME_NAME_DOS && driveNamesRefused()) return std::unexpected(ERROR_INVALID_FUNCTION);
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), form);
    if (length >= resolved.size()) {
      resolved.resize(length + 1);
      length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), form);
    }
    if (length == 0) return std::unexpected(GetLastError());
    if (length >= resolved.size()) return std::unexpected(ERROR_INSUFFICIENT_BUFFER);
    resolved.resize(length);
    return resolved;
  };
  std::expected<std::wstring, DWORD> resolved = std::unexpected(ERROR_INVALID_FUNCTION);
  if (!deviceForm) resolved = named(VOLUME_NAME_DOS);
  const bool inDeviceForm = !resolved;
  if (inDeviceForm) {
    auto device = named(VOLUME_NAME_NT);
    // Where neither form is given, the drive form's error is the one to tell.
    if (device || deviceForm) resolved = std::move(device);
  }
  CloseHandle(handle);
  if (!resolved) return std::unexpected(resolved.error());
  return FinalPath{std::move(*resolved), inDeviceForm};
}

// A resolved path as the program writes paths: "C:\...", "\\server\share\..."
// or "\Device\<volume>\...".
std::string windowsForm(std::wstring resolved) {
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return win32::utf8(resolved);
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

// A handle opened without the system's cache takes only whole sectors from
// aligned memory, and refuses anything else with ERROR_INVALID_PARAMETER (the
// end of a file, a volume whose sectors are larger than our buffers' blocks,
// a file system that cannot read uncached). The file is then opened again,
// cached, at the same position, and the File goes on with that handle.
bool reopenCached(File& file, DWORD access) {
  HANDLE direct = handleOf(file);
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(direct, zero, &position, FILE_CURRENT)) return false;
  HANDLE cached = ReOpenFile(direct, access, shareAll, FILE_FLAG_SEQUENTIAL_SCAN);
  if (cached == INVALID_HANDLE_VALUE) return false;
  if (!SetFilePointerEx(cached, position, nullptr, FILE_BEGIN)) {
    CloseHandle(cached);
    return false;
  }
  std::string path = file.path();
  file = FileHandle::adopt(reinterpret_cast<std::intptr_t>(cached), std::move(path));
  return true;
}

}  // namespace

std::string defaultTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return "C:\\Windows\\Temp";
  return winpath::clean(win32::utf8(std::wstring_view(buffer, length)));
}

std::string hostPath(std::string_view winPath) {
  const std::string root = drivesFolder();
  std::string out(winPath);
  if (!root.empty())
    if (auto mapped = underDrives(winPath, root, '\\')) out = std::move(*mapped);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, closed)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != closed) CloseHandle(handleOf(*this));
    handle_ = std::exchange(other.handle_, closed);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != closed) CloseHandle(handleOf(*this));
}

Outcome<std::size_t> File::read(std::span<char> into) {
  TRY(beforeFileIO("read", path_));
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  DWORD got = 0;
  bool ok = ReadFile(handleOf(*this), into.data(), want, &got, nullptr);
  if (!ok && GetLastError() == ERROR_INVALID_PARAMETER && reopenCached(*this, GENERIC_READ))
    ok = ReadFile(handleOf(*this), into.data(), want, &got, nullptr);
  if (!ok) {
    // The writer of a pipe closing is its end, not a failure.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(lastError("read", path_));
  }
  return static_cast<std::size_t>(got);
}

Outcome<std::size_t> File::readAt(std::span<char> into, std::uint64_t offset) {
  TRY(beforeFileIO("read", path_));
  // A positioned read moves the file pointer of a synchronous handle; it is
  // put back so that read() goes on where it was.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(handleOf(*this), zero, &position, FILE_CURRENT))
    return std::unexpected(lastError("read", path_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  DWORD got = 0;
  const bool ok = ReadFile(handleOf(*this), into.data(), want, &got, &at);
  const DWORD error = GetLastError();
  SetFilePointerEx(handleOf(*this), position, nullptr, FILE_BEGIN);
  if (!ok && error != ERROR_HANDLE_EOF) return std::unexpected(win32::systemError("read", path_, error));
  return static_cast<std::size_t>(ok ? got : 0);
}

Status File::write(std::string_view bytes) {
  TRY(beforeFileIO("write", path_));
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    bool ok = WriteFile(handleOf(*this), bytes.data(), want, &wrote, nullptr);
    if (!ok && GetLastError() == ERROR_INVALID_PARAMETER && reopenCached(*this, GENERIC_WRITE))
      ok = WriteFile(handleOf(*this), bytes.data(), want, &wrote, nullptr);
    if (!ok) return std::unexpected(lastError("write", path_));
    bytes.remove_prefix(wrote);
  }
  return {};
}

Status File::sync() {
  TRY(beforeFileIO("sync", path_));
  if (!FlushFileBuffers(handleOf(*this))) return std::unexpected(lastError("sync", path_));
  return {};
}

Status File::close() {
  if (handle_ == closed) return {};
  HANDLE handle = handleOf(*this);
  handle_ = closed;
  if (!CloseHandle(handle)) return std::unexpected(lastError("close", path_));
  return {};
}

namespace {

// Opens for reading with `flags`; `injectFaults` off for an open that
// stands in for one that already met the fault-injection seam.
std::expected<File, OpenError> openReadingWith(std::string_view path, DWORD flags, Faults faults) {
  if (auto refused = refuseNul("open", path); !refused)
    return std::unexpected(OpenError{OpenFault::other, std::move(refused.error())});
  auto file = openHandle("open", path, GENERIC_READ, OPEN_EXISTING, flags, faults);
  if (file) {
    // A pipe, a console or a device could block a read or never end.
    if (GetFileType(handleOf(*file)) != FILE_TYPE_DISK)
      return std::unexpected(OpenError{OpenFault::other, notRegular(path)});
    return std::move(*file);
  }
  const DWORD error = GetLastError();
  // A folder opens only with backup semantics; opened that way it behaves as
  // on other hosts, where the open succeeds and the caller's check on the
  // handle finds no regular file.
  if (error == ERROR_ACCESS_DENIED && isFolder(systemPath(path))) {
    auto folder =
        openHandle("open", path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, Faults::skip);
    if (folder) return std::move(*folder);
  }
  OpenFault fault = OpenFault::other;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) fault = OpenFault::missing;
  if (error == ERROR_ACCESS_DENIED) fault = OpenFault::denied;
  return std::unexpected(OpenError{fault, std::move(file.error())});
}

}  // namespace

std::expected<File, OpenError> openForReadingWithFault(std::string_view path) {
  return openReadingWith(path, FILE_FLAG_SEQUENTIAL_SCAN, Faults::inject);
}

Outcome<File> openForReading(std::string_view path) {
  auto file = openForReadingWithFault(path);
  if (!file) return std::unexpected(std::move(file.error().error));
  return std::move(*file);
}

Outcome<File> openFromDevice(std::string_view path) {
  // Without the system's cache, reads come from the device; they must be
  // whole sectors into aligned memory, which DeviceBuffer gives where the
  // volume's sectors divide its blocks. A volume with larger sectors, or a
  // file system that refuses the flag, gets an ordinary open, which counts
  // as the same operation for the fault-injection seam.
  TRY(refuseNul("open", path));
  TRY(faultPoint("open", path));
  auto ordinary = [&]() -> Outcome<File> {
    auto file = openReadingWith(path, FILE_FLAG_SEQUENTIAL_SCAN, Faults::skip);
    if (!file) return std::unexpected(std::move(file.error().error));
    return std::move(*file);
  };
  auto direct = openHandle("open", path, GENERIC_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, Faults::skip);
  if (!direct) return ordinary();
  FILE_STORAGE_INFO storage{};
  if (GetFileInformationByHandleEx(handleOf(*direct), FileStorageInfo, &storage, sizeof storage)) {
    const ULONG sector =
        std::max(storage.LogicalBytesPerSector, storage.PhysicalBytesPerSectorForPerformance);
    if (sector == 0 || deviceBlock % sector != 0) return ordinary();
  }
  FILE_ALIGNMENT_INFO alignment{};
  if (GetFileInformationByHandleEx(handleOf(*direct), FileAlignmentInfo, &alignment, sizeof alignment) &&
      alignment.AlignmentRequirement >= deviceBlock)
    return ordinary();
  return direct;
}

// Large copies go straight to the device, as on other hosts and as the fast
// Windows copy tools write them: whole sectors from aligned memory, with no
// stay in the cache. The end of a file, which is no whole sector, goes
// through a cached handle (see reopenCached). A file system that refuses the
// flag at the open gets an ordinary file.
Outcome<File> createForDevice(std::string_view path, unsigned mode) {
  TRY(refuseNul("create", path));
  TRY(faultPoint("create", path));
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    return FileHandle::adopt(reinterpret_cast<std::intptr_t>(handle), std::string(path));
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER) return createExclusive(path, mode);
  return std::unexpected(win32::systemError("create", path, error));
}

Outcome<File> createExclusive(std::string_view path, unsigned) {
  return openHandle("create", path, GENERIC_WRITE, CREATE_NEW);
}

Outcome<File> createHidden(std::string_view path) {
  return openHandle("create", path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, workAttributes);
}

Outcome<File> openForUpdate(std::string_view path) {
  File file = TRY(openHandle("open", path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  if (GetFileType(handleOf(file)) != FILE_TYPE_DISK) return std::unexpected(notRegular(path));
  return file;
}

Outcome<FileInfo> stat(std::string_view path) {
  TRY(refuseNul("stat", path));
  TRY(faultPoint("stat", path));
  // Opened without access rights, which follows links and works on folders.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), 0, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError("stat", path));
  auto info = infoOf(handle, path);
  CloseHandle(handle);
  return info;
}

Outcome<FileInfo> stat(const File& file) { return infoOf(handleOf(file), file.path()); }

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

VolumeInfo volumeInfo(std::string_view folder) {
  VolumeInfo info;
  if (!refuseNul("statfs", folder)) return info;
  std::wstring path = systemPath(folder);
  if (!path.ends_with(L'\\')) path += L'\\';
  ULARGE_INTEGER available, total;
  if (GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr) && total.QuadPart > 0)
    info.freeBytes = available.QuadPart;
  HANDLE handle =
      CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return info;
  wchar_t system[MAX_PATH + 1] = {};
  if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
    const std::wstring_view name = system;
    info.fat = name == L"FAT" || name == L"FAT12" || name == L"FAT16" || name == L"FAT32";
  }
  CloseHandle(handle);
  return info;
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
    const int drive = found[0]->deviceForm ? 1 : 0;
    found[drive] = finalPath(systemPath(paths[drive]), true);
    if (!found[drive])
      return std::unexpected(win32::systemError("resolve", paths[drive], found[drive].error()));
  }
  return std::pair{windowsForm(std::move(found[0]->path)), windowsForm(std::move(found[1]->path))};
}

Outcome<Locking> tryLock(File& file) {
  TRY(faultPoint("lock", file.path()));
  // The whole of any length: from 0, as many bytes as a lock can cover. The
  // system and SMB servers enforce it on every program.
  OVERLAPPED from{};
  if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &from))
    return Locking::taken;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Locking::held;
  // Redirectors and file systems that offer no byte-range locks.
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER)
    return Locking::unsupported;
  return std::unexpected(win32::systemError("lock", file.path(), error));
}

bool sameFile(const File& file, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION held, named;
  if (!GetFileInformationByHandle(handleOf(file), &held)) return false;
  HANDLE handle = CreateFileW(systemPath(path).c_str(), 0, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, &named);
  CloseHandle(handle);
  return ok && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

Status syncFile(std::string_view path) {
  TRY(refuseNul("open", path));
  // Past the point where anything could still fail the work: no seam here.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", path));
  const bool flushed = FlushFileBuffers(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!flushed) return std::unexpected(win32::systemError("sync", path, error));
  return {};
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

}  // namespace veltrix
