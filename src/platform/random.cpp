/*
 * Draws four random bytes and copies them unchanged into a 32-bit integer.
 */
#include "platform/random.h"

#include <cstring>

namespace veltrix {

Outcome<std::uint32_t> randomU32() {
  unsigned char bytes[4];
  TRY(randomBytes(bytes));
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace veltrix
