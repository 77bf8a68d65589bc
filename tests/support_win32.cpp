// The Windows halves of the test helpers. The Windows test programs run
// under Wine; the black-box tests start the Windows program from Linux.
#include <windows.h>

#include <cstdint>
#include <tuple>

#include "platform/file_handle.h"
#include "platform/win32_text.h"
#include "support.h"

namespace veltrix::test {

// Windows counts no device reads per thread, so the tests that compare them
// treat its folders as they treat memory file systems: not measured.
std::uint64_t blocksReadByThisThread() { return 0; }
bool onMemoryFileSystem(const std::filesystem::path&) { return true; }

Outcome<File> createTruncate(std::string_view path, unsigned) {
  HANDLE handle = CreateFileW(win32::wide(hostPath(path)).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(win32::systemError("create", path, GetLastError()));
  return FileHandle::adopt(reinterpret_cast<std::intptr_t>(handle), std::string(path));
}

bool setModified(const std::filesystem::path& path, long long seconds, long nanoseconds) {
  // Backup semantics open folders too.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL +
                                   static_cast<unsigned long long>(nanoseconds / 100);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  return set;
}

void expectPosixMode(const std::filesystem::path& path, unsigned mode) {
  std::ignore = path, std::ignore = mode;  // Windows has no POSIX modes
}

bool targetIsWindows() { return true; }

void setEnvironment(const char* name, const std::optional<std::string>& value) {
  _putenv_s(name, value ? value->c_str() : "");
}

}  // namespace veltrix::test
