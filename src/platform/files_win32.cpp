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
#include "platform/win32_text.h"
#include "platform/winpath.h"

namespace veltrix {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(FileHandle::of(file)); }

Error lastError(std::string_view op, std::string_view path) {
  return win32::systemError(op, path, GetLastError());
}

// The host path in the form the wide API takes whatever its length.
std::wstring systemPath(std::string_view winPath) {
  std::wstring path = win32::wide(hostPath(winPath));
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

Outcome<File> openHandle(std::string_view op, std::string_view path, DWORD access, DWORD disposition,
                         DWORD flags = FILE_ATTRIBUTE_NORMAL, bool injectFaults = true) {
  TRY(refuseNul(op, path));
  if (injectFaults) TRY(faultPoint(op, path));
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

// What another program's open handle causes for a moment.
bool passing(DWORD error, bool removing) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (removing && error == ERROR_DIR_NOT_EMPTY);
}

// Runs `call` (a Win32 call) until it succeeds, fails for a lasting reason,
// or about 10 seconds of growing pauses have passed; returns ERROR_SUCCESS
// or the last error. An interruption ends the wait.
template <class Call>
DWORD patiently(Call call, bool removing) {
  constexpr DWORD patience = 10000, longestPause = 1000;
  long long inUse = inUseAttempts();
  DWORD pause = 10, waited = 0;
  for (;;) {
    DWORD error = ERROR_SHARING_VIOLATION;
    if (inUse > 0)
      --inUse;
    else
      error = call() ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_SUCCESS || !passing(error, removing) || waited >= patience || interrupted())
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

// The entries of a folder (in "\\?\" form), "." and ".." left out.
struct Found {
  std::wstring name;
  DWORD attributes;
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
    if (name != L"." && name != L"..") found.push_back({std::wstring(name), data.dwFileAttributes});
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
      patiently([&] { return folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()); }, true);
  return missing(error) ? ERROR_SUCCESS : error;
}

// The path the system resolves `path` to, links followed ("\\?\" form), or
// the system's error.
std::expected<std::wstring, DWORD> finalPath(const std::wstring& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (length >= resolved.size()) {
    resolved.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0 || length >= resolved.size()) return std::unexpected(error);
  resolved.resize(length);
  return resolved;
}

// Windows marks a link as a reparse point, and removing it removes the link
// alone. Wine presents a Linux symbolic link as what it points to, without
// that mark, and removing it removes what it points to; such a link is told
// by where it leads, and left alone.
bool unmarkedLink(const std::wstring& folderFinal, const std::wstring& path, const std::wstring& name) {
  if (folderFinal.empty()) return false;
  const std::wstring resolved = finalPath(path).value_or(L"");
  std::wstring expected = folderFinal;
  if (!expected.ends_with(L'\\')) expected += L'\\';
  return !resolved.empty() && resolved != expected + name;
}

// Removes `root` and, when it is a folder and no link, everything in it,
// without recursion: folders are listed top-down and removed bottom-up.
DWORD removeTree(const std::wstring& root) {
  const DWORD rootAttributes = GetFileAttributesW(root.c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return missing(error) ? ERROR_SUCCESS : error;
  }
  auto isTree = [](DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  if (!isTree(rootAttributes)) return removeOne(root, rootAttributes);
  std::vector<Found> folders{{root, rootAttributes}};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::wstring folder = folders[i].name;
    auto entries = listFolder(folder);
    if (!entries) {
      if (missing(entries.error())) continue;
      return entries.error();
    }
    const std::wstring folderFinal = finalPath(folder).value_or(L"");
    for (Found& entry : *entries) {
      std::wstring path = folder + L'\\' + entry.name;
      if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && unmarkedLink(folderFinal, path, entry.name))
        return ERROR_NOT_SUPPORTED;
      if (isTree(entry.attributes)) {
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

Status renameWith(std::string_view from, std::string_view to, DWORD flags) {
  const std::string both = TRY(renamePaths(from, to));
  const std::wstring source = systemPath(from), target = systemPath(to);
  // Written through: the rename is on the device when the call returns.
  const DWORD error = patiently(
      [&] { return MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH); }, false);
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
std::expected<File, OpenError> openReadingWith(std::string_view path, DWORD flags, bool injectFaults) {
  if (auto refused = refuseNul("open", path); !refused)
    return std::unexpected(OpenError{OpenFault::other, std::move(refused.error())});
  auto file = openHandle("open", path, GENERIC_READ, OPEN_EXISTING, flags, injectFaults);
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
    auto folder = openHandle("open", path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, false);
    if (folder) return std::move(*folder);
  }
  OpenFault fault = OpenFault::other;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) fault = OpenFault::missing;
  if (error == ERROR_ACCESS_DENIED) fault = OpenFault::denied;
  return std::unexpected(OpenError{fault, std::move(file.error())});
}

}  // namespace

std::expected<File, OpenError> openForReadingWithFault(std::string_view path) {
  return openReadingWith(path, FILE_FLAG_SEQUENTIAL_SCAN, true);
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
    auto file = openReadingWith(path, FILE_FLAG_SEQUENTIAL_SCAN, false);
    if (!file) return std::unexpected(std::move(file.error().error));
    return std::move(*file);
  };
  auto direct = openHandle("open", path, GENERIC_READ, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, false);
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
  const DWORD error = patiently([&] { return DeleteFileW(file.c_str()); }, false);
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
  std::wstring& resolved = *found;
  if (resolved.starts_with(L"\\\\?\\UNC\\"))
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.starts_with(L"\\\\?\\"))
    resolved = resolved.substr(4);
  return win32::utf8(resolved);
}

Outcome<bool> tryLock(File& file) {
  TRY(faultPoint("lock", file.path()));
  // The whole of any length: from 0, as many bytes as a lock can cover. The
  // system and SMB servers enforce it on every program.
  OVERLAPPED from{};
  if (LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &from))
    return true;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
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

Status syncFolder(std::string_view path) {
  TRY(refuseNul("open", path));
  TRY(faultPoint("open", path));
  // A folder's entries are flushed through a handle to the folder itself,
  // which needs write access and the backup-semantics flag.
  HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", path));
  const bool flushed = FlushFileBuffers(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  // File systems that keep folder entries in their journal refuse the call
  // as meaningless; their entries are already as durable as they get.
  if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED)
    return std::unexpected(win32::systemError("sync", path, error));
  return {};
}

}  // namespace veltrix
