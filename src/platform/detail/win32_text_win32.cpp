/*
 * Turns Windows error codes into message text and converts strings between UTF-8 and UTF-16. An
 * error code goes first through errnoFor and errnoReason, which give the program's own wording; a
 * code without an entry there gets the system's message, tidied by systemText. systemError puts
 * the operation and path in front of that reason. Nothing is kept between calls. winsock2.h has to
 * come before windows.h, which may otherwise pull in the older winsock.h, whose declarations clash
 * with it.
 */
#include <winsock2.h>
#include <windows.h>

#include <cerrno>

#include "platform/detail/win32_text.h"

namespace veltrix::win32 {
namespace {

// The errno value that reads the same as `code`, or 0.
int errnoFor(unsigned long code) {
  // Several codes share one errno value, so the finer cause is lost in the message: a sharing
  // violation, for instance, reads as "permission denied". Each value returned here needs a case
  // in errnoReason, because reason() builds a string from that result without a null check.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    // Winsock codes start at 10000, clear of the system codes above, so one switch can hold both.
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEACCES:
      return EACCES;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    default:
      return 0;
  }
}

}  // namespace

// The texts of the hosts' C libraries differ in places; these are the
// program's own, the same on every host.
const char* errnoReason(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EEXIST:
      return "file exists";
    case ENOTDIR:
      return "not a directory";
    case ENOSPC:
      return "no space left on device";
    case EINVAL:
      return "invalid argument";
    case ENOTEMPTY:
      return "directory not empty";
    case ENAMETOOLONG:
      return "file name too long";
    case ENOMEM:
      return "cannot allocate memory";
    case EMFILE:
      return "too many open files";
    case EXDEV:
      return "invalid cross-device link";
    case EPIPE:
      return "broken pipe";
    case EIO:
      return "input/output error";
    case EADDRNOTAVAIL:
      return "cannot assign requested address";
    case EADDRINUSE:
      return "address already in use";
    case EAFNOSUPPORT:
      return "address family not supported by protocol";
    case ECONNRESET:
      return "connection reset by peer";
    case ECONNABORTED:
      return "software caused connection abort";
    case ENOBUFS:
      return "no buffer space available";
    default:
      // Null lets a caller choose its own fallback, as systemReason does with code.message().
      return nullptr;
  }
}

namespace {

std::string systemText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? utf8(std::wstring_view(buffer, length)) : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  // Line breaks are already spaces and the tail is trimmed, so "The handle is invalid.\r\n" ends
  // as "the handle is invalid". Only an ASCII capital is changed; a localised text may begin with
  // other bytes.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::wstring wide(std::string_view utf8Text) {
  // The conversion call rejects a length of zero, so empty input is answered here.
  if (utf8Text.empty()) return {};
  const int size = static_cast<int>(utf8Text.size());
  // The first call only measures, the second fills. The explicit size means no terminator is
  // needed or counted: the two bytes of "é" give a length of 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), size, out.data(), length);
  return out;
}

std::string utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  // Both last arguments must be null for CP_UTF8, or the call fails.
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string reason(unsigned long code) {
  if (const int errnoValue = errnoFor(code); errnoValue != 0) return errnoReason(errnoValue);
  return systemText(code);
}

Error systemError(std::string_view op, std::string_view path, unsigned long code) {
  std::string message(op);
  message.append(" ").append(path).append(": ").append(reason(code));
  return Error{std::move(message)};
}

}  // namespace veltrix::win32
