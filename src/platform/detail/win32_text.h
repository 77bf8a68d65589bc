// UTF-8 and UTF-16 at the Windows boundary, and the system's errors in the
// program's form; for the Windows sources of the platform layer only.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix::win32 {

// Invalid UTF-8 becomes U+FFFD, as everywhere else in the program.
std::wstring wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view utf16);

// "op path: reason" for a Windows error code: the common errors read as
// they do on every host ("no such file or directory"), others in the
// system's own words on one line, first letter in lower case.
Error systemError(std::string_view op, std::string_view path, unsigned long code);

// The reason alone, as systemError words it.
std::string reason(unsigned long code);
// The program's wording of an errno value, the same on every host, or null.
const char* errnoReason(int errnoValue);

}  // namespace veltrix::win32
