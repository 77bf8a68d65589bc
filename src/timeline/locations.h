// Conversions between Windows paths, file URLs, pack file names and XML text.
// All are pure functions and safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

// file:// URL of a Windows path (or a pack-relative path); never fails.
std::string fileURL(std::string_view path);

// The absolute, cleaned Windows path that a media URL names. Fails with
// "Unsupported media URL %q" or "An absolute media path is required".
Outcome<std::string> sourcePath(std::string_view url);

// A file name with control characters and < > : " / \ | ? * replaced by "_".
std::string safeName(std::string_view name);

// Text escaped for hand-built XML, safe in attribute values and in text.
std::string escape(std::string_view text);

}  // namespace veltrix
