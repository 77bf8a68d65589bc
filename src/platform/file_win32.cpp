// The open file on Windows, through the wide-character API. Files are opened
// with every sharing mode, as POSIX hosts behave: a file that another
// program has open can still be read, renamed or removed.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/detail/fault_injection.h"
#include "platform/detail/file_handle.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/detail/win32_text.h"
#include "platform/file.h"

namespace veltrix {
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

}  // namespace veltrix
