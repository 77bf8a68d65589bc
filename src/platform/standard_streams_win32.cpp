// The standard streams as raw bytes: WriteFile and ReadFile on the handles,
// so that no C library text mode ever turns a line feed into CR LF. A
// console is the exception: it would show UTF-8 bytes in its own code page
// and give typed text in it, so text for it and from it goes through
// WriteConsoleW and ReadConsoleW as UTF-16.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/interruptions.h"
#include "platform/standard_streams.h"
#include "platform/detail/win32_text.h"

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

// A console gives typed text in its own code page to ReadFile, so that
// anything beyond it arrives as "?" or U+FFFD: it is read as UTF-16 and
// handed on in UTF-8, a typed line at a time. Ctrl+Z typed in a line ends
// the input there, as it ends ReadFile's; Ctrl+C cuts the read short with
// ERROR_OPERATION_ABORTED, which is the interruption, not a read error.
class ConsoleInput {
 public:
  Outcome<std::size_t> read(HANDLE console, std::span<char> into) {
    while (pending_.empty() && !ended_) TRY(readLine(console));
    const std::size_t n = std::min(into.size(), pending_.size());
    std::copy_n(pending_.begin(), n, into.begin());
    pending_.erase(0, n);
    return n;
  }

 private:
  Status readLine(HANDLE console) {
    wchar_t typed[4096];
    DWORD got = 0;
    const bool ok = ReadConsoleW(console, typed, static_cast<DWORD>(std::size(typed)), &got, nullptr);
    // Some versions of Windows report the abort as a read of nothing.
    const DWORD error = ok && got > 0 ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_OPERATION_ABORTED || (got == 0 && interrupted())) return fail("Interrupted");
    if (!ok) return std::unexpected(win32::systemError("read", "standard input", error));
    std::wstring_view text(typed, got);
    if (const std::size_t end = text.find(L'\x1a'); end != std::wstring_view::npos || got == 0) {
      text = text.substr(0, end);
      ended_ = true;
    }
    std::wstring whole = std::exchange(highSurrogate_, L"");
    whole.append(text);
    // A character of two UTF-16 units may be cut between two reads.
    if (!ended_ && !whole.empty() && whole.back() >= 0xD800 && whole.back() <= 0xDBFF) {
      highSurrogate_ = whole.back();
      whole.pop_back();
    }
    pending_ += win32::utf8(whole);
    return {};
  }

  std::string pending_;
  std::wstring highSurrogate_;
  bool ended_ = false;
};

// The end of input: 0 bytes from a file, a closed pipe, or Ctrl+Z on a console.
Outcome<std::size_t> readInput(std::span<char> into) {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  if (DWORD mode = 0; GetConsoleMode(handle, &mode)) {
    static ConsoleInput console;
    return console.read(handle, into);
  }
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
