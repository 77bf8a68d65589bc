// What the hosts' file sources share, for the platform's own sources only:
// the checks and wordings of every file operation and the drawing of
// temporary names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/detail/fault_injection.h"
#include "platform/interruptions.h"
#include "platform/random.h"
#include "platform/winpath.h"

namespace veltrix {

// Fails with "op path: invalid argument" when `path` holds a NUL character,
// which would end it early at the system and name another file. The NUL is
// shown as \0 in the message.
Status refuseNul(std::string_view op, std::string_view path);

// "from to", the way a rename names its two paths in every error, once
// refuseNul and the fault-injection seam have let the rename go ahead.
Outcome<std::string> renamePaths(std::string_view from, std::string_view to);

// "open path: not a regular file", for a pipe, a device or a socket that
// the program was asked to read.
Error notRegular(std::string_view path);

// What every read, write and flush of an open file checks first: an
// interruption ends the work at its next file operation, and the
// fault-injection seam may fail it.
inline Status beforeFileIO(std::string_view op, std::string_view path) {
  if (interrupted()) return fail("Interrupted");
  return faultPoint(op, path);
}

// Windows only: the host path in the form the wide API takes whatever its
// length (the \\?\ form).
std::wstring systemPath(std::string_view winPath);

// The folder for temporary names when the caller gives none.
std::string defaultTempFolder();

// Draws names "<prefix><n>" in `folder` (the default temporary folder when
// empty) until `create` makes one: `create(path, pattern)` yields true when it
// created `path`, false when the name was taken, or an error. `op` and the
// pattern "<folder>\<prefix>*" name every failure.
template <class Create>
Outcome<std::string> createTempName(std::string_view op, std::string_view folder, std::string_view prefix,
                                    Create create,
                                    Error (*taken)(std::string_view op, std::string_view path)) {
  const std::string parent = folder.empty() ? defaultTempFolder() : std::string(folder);
  const std::string pattern = winpath::join(parent, std::string(prefix) + "*");
  TRY(refuseNul(op, pattern));
  TRY(faultPoint(op, pattern));
  if (prefix.find_first_of("\\/") != std::string_view::npos) {
    std::string message(op);
    message.append(" ").append(prefix).append(": pattern contains path separator");
    return fail(std::move(message));
  }
  constexpr int maxAttempts = 10000;
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    const std::uint32_t number = TRY(randomU32());
    std::string path = winpath::join(parent, std::string(prefix) + std::to_string(number));
    std::expected<bool, Error> made = create(path, pattern);
    if (!made) return std::unexpected(std::move(made.error()));
    if (*made) return path;
  }
  return std::unexpected(taken(op, pattern));
}

}  // namespace veltrix
