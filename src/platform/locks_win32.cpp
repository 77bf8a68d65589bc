// Locks and marks on Windows.
#include <windows.h>

#include "platform/detail/fault_injection.h"
#include "platform/detail/files_shared.h"
#include "platform/detail/files_win32.h"
#include "platform/locks.h"

namespace veltrix {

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


}  // namespace veltrix
