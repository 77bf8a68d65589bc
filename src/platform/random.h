// Cryptographically secure random values from the system (OpenSSL RAND_bytes).
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace veltrix {

Status randomBytes(std::span<unsigned char> out);
Outcome<std::uint32_t> randomU32();

}  // namespace veltrix
