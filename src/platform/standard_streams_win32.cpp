// The standard streams as raw bytes: WriteFile on the handles, so that no
// C library text mode ever turns a line feed into CR LF. A console is the
// exception: it would show UTF-8 bytes in its own code page, so text for it
// goes through WriteConsoleW as UTF-16.
#include <windows.h>

#include <algorithm>

#include "platform/standard_streams.h"
#include "platform/win32_text.h"

namespace veltrix {
namespace {

void writeConsole(HANDLE console, std::string_view text) {
  const std::wstring wide = win32::wide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 14));
    if (!WriteConsoleW(console, rest.data(), want, &wrote, nullptr) || wrote == 0) return;
    rest.remove_prefix(wrote);
  }
}

void writeAll(DWORD which, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (DWORD mode = 0; GetConsoleMode(handle, &mode)) return writeConsole(handle, text);
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), want, &wrote, nullptr) || wrote == 0) return;
    text.remove_prefix(wrote);
  }
}

// The end of input: 0 bytes from a file, a closed pipe, or Ctrl+Z on a console.
Outcome<std::size_t> readInput(std::span<char> into) {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
  if (!ReadFile(handle, into.data(), want, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(win32::systemError("read", "standard input", error));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace

// Windows has no broken-pipe signal: a write to a closed pipe or a send to a
// closed peer fails.
void ignoreBrokenPipes() {}

Outcome<std::size_t> StandardInput::read(std::span<char> into) { return readInput(into); }

void writeStandardOutput(std::string_view text) { writeAll(STD_OUTPUT_HANDLE, text); }

void writeStandardError(std::string_view text) { writeAll(STD_ERROR_HANDLE, text); }

void drainStandardInput() {
  char buffer[65536];
  for (;;) {
    auto got = readInput(buffer);
    if (!got || *got == 0) return;
  }
}

}  // namespace veltrix
