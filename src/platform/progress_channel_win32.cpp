// Files are opened for appending only (FILE_APPEND_DATA), so that each line
// lands at the end even when another program appends to the same file. A
// named pipe is opened as its client with GENERIC_WRITE: on a pipe the
// append right means the right to make new instances of it.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/files.h"
#include "platform/detail/files_shared.h"
#include "platform/progress_channel.h"
#include "platform/text.h"
#include "platform/detail/win32_text.h"

namespace veltrix {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isNamedPipe(std::string_view path) {
  constexpr std::string_view prefix = "\\\\.\\pipe\\";
  return path.size() > prefix.size() && path.substr(0, 4) == prefix.substr(0, 4) &&
         text::lowerAscii(path.substr(4, 5)) == "pipe\\";
}

// A pipe whose server has no free instance at the moment answers "busy";
// the client then waits for one, as a parent that serves one client after
// the other expects.
HANDLE openPipe(const std::wstring& name) {
  for (;;) {
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return handle;
    if (!WaitNamedPipeW(name.c_str(), NMPWAIT_WAIT_FOREVER) && GetLastError() != ERROR_SEM_TIMEOUT)
      return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

void ProgressChannel::close() {
  if (handle_ != closed) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, closed)));
}

Outcome<ProgressChannel> ProgressChannel::open(std::string_view path) {
  TRY(refuseNul("open", path));
  HANDLE handle = isNamedPipe(path)
                      ? openPipe(win32::wide(path))
                      : CreateFileW(systemPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, shareAll,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(win32::systemError("open", path, GetLastError()));
  return ProgressChannel(reinterpret_cast<std::intptr_t>(handle), path);
}

Status ProgressChannel::write(std::string_view line) {
  while (!line.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(line.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), line.data(), want, &wrote, nullptr))
      return std::unexpected(win32::systemError("write", path_, GetLastError()));
    line.remove_prefix(wrote);
  }
  return {};
}

}  // namespace veltrix
