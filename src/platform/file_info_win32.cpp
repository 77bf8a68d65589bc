// What a file is, on Windows.
#include <windows.h>

#include <chrono>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/file_info.h"

namespace veltrix {
namespace {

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


}  // namespace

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


}  // namespace veltrix
