/*
 * Hashes a text held whole in memory through a temporary Sha256.
 */
#include "platform/sha256.h"

namespace veltrix {

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

}  // namespace veltrix
