// Random bytes from the system's preferred generator (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/random.h"
#include "platform/detail/win32_text.h"

namespace veltrix {

Status randomBytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    // The count is a 32-bit ULONG, so large spans go in pieces: 2.5 GiB takes three calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failing NTSTATUS values are negative; the cast prints them unsigned. Pieces filled earlier
    // stay in `out`.
    if (status < 0) return fail("random: status " + std::to_string(static_cast<unsigned long>(status)));
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace veltrix
