// Cryptographically secure random values (OpenSSL RAND_bytes on POSIX hosts,
// the system's CNG generator on Windows).
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace veltrix {

Status randomBytes(std::span<unsigned char> out);
Outcome<std::uint32_t> randomU32();

}  // namespace veltrix
