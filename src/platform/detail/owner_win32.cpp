// Windows has no identifier for a start of the system that every program can
// read; the moment of the start, computed from the clock and the time since,
// serves, compared with some slack for the rounding of both.
#include <windows.h>

#include <charconv>
#include <cstdlib>
#include <optional>

#include "platform/detail/owner.h"
#include "platform/detail/win32_text.h"

namespace veltrix {
namespace {

constexpr std::string_view kind = "windows:";
constexpr long long slackSeconds = 120;

// Seconds since 1601 at which the system started.
long long bootSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000 - GetTickCount64() / 1000);
}

// When `process` (open with query rights) started: 100-nanosecond ticks
// since 1601, or nothing where the system does not say.
std::optional<std::uint64_t> startOf(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace

Owner currentOwner() {
  Owner owner;
  wchar_t name[256];
  DWORD size = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, name, &size))
    owner.host = win32::utf8(std::wstring_view(name, size));
  owner.boot = std::string(kind) + std::to_string(bootSeconds());
  owner.process = GetCurrentProcessId();
  owner.started = startOf(GetCurrentProcess()).value_or(0);
  return owner;
}

bool processRunning(std::uint64_t process, std::uint64_t started) {
  if (process == 0 || process > 0xFFFFFFFFu) return false;
  const DWORD id = static_cast<DWORD>(process);
  // The right to read a process's times is given to fewer callers than the
  // right to wait for it: without it, the number alone decides.
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!handle && GetLastError() == ERROR_ACCESS_DENIED) handle = OpenProcess(SYNCHRONIZE, FALSE, id);
  // A process that exists but refuses to be opened still runs.
  if (!handle) return GetLastError() == ERROR_ACCESS_DENIED;
  bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  if (running && started != 0)
    if (const std::optional<std::uint64_t> start = startOf(handle)) running = *start == started;
  CloseHandle(handle);
  return running;
}

bool sameBoot(std::string_view a, std::string_view b) {
  if (!a.starts_with(kind) || !b.starts_with(kind)) return false;
  long long x = 0, y = 0;
  a.remove_prefix(kind.size());
  b.remove_prefix(kind.size());
  if (std::from_chars(a.data(), a.data() + a.size(), x).ec != std::errc() ||
      std::from_chars(b.data(), b.data() + b.size(), y).ec != std::errc())
    return false;
  return std::llabs(x - y) <= slackSeconds;
}

}  // namespace veltrix
