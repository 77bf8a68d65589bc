// The Windows halves of the test helpers. The Windows test programs run
// under Wine; the black-box tests start the Windows program from Linux.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "platform/detail/file_handle.h"
#include "platform/detail/win32_text.h"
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

struct PipeReader::Host {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::thread thread;
  std::string text;
};

PipeReader::PipeReader(bool leaving) : host_(std::make_unique<Host>()) {
  static std::atomic<int> made = 0;
  path_ = "\\\\.\\pipe\\veltrix-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
  host_->pipe = CreateNamedPipeW(win32::wide(path_).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 0, 1 << 16, 0, nullptr);
  if (host_->pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipe failed: " + path_);
  host_->thread = std::thread([this, leaving] {
    if (!ConnectNamedPipe(host_->pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char chunk[4096];
    DWORD n = 0;
    while (!leaving && ReadFile(host_->pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) host_->text.append(chunk, n);
    DisconnectNamedPipe(host_->pipe);
  });
}

PipeReader::~PipeReader() {
  finish();
  CloseHandle(host_->pipe);
}

std::string PipeReader::finish() {
  if (host_->thread.joinable()) {
    // A client of our own lets a reader that still waits for one go on;
    // there is none to be had once the reader has gone.
    HANDLE client = CreateFileW(win32::wide(path_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    host_->thread.join();
  }
  return host_->text;
}

}  // namespace veltrix::test
