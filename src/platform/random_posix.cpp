// Random bytes from OpenSSL's generator, which seeds itself from the system.
#include "platform/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace veltrix {

Status randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int count.
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      return fail(std::string("random: ") + reason);
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace veltrix
