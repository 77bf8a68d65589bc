// SHA-256 through the system's CNG, the implementation Windows itself
// trusts. As with the other host's library, a failing call on a valid hash
// object means the system's cryptography is broken; the program cannot
// checksum anything then, so it ends instead of yielding a wrong sum.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <new>

#include "platform/sha256.h"
#include "platform/text.h"

namespace veltrix {
namespace {

void require(NTSTATUS status) {
  if (status < 0) std::abort();
}

// One provider for the process: opening it is costly, and a handle serves
// many hash objects at once.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    require(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return handle;
  }();
  return algorithm;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() { start(); }
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  void start() { require(BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0)); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    require(
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0));
    bytes.remove_prefix(chunk);
  }
}

std::string Sha256::finishHex() {
  unsigned char sum[32];
  require(BCryptFinishHash(state_->hash, sum, sizeof sum, 0));
  // A finished hash object takes no more data; starting afresh keeps a
  // further update from failing.
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->start();
  return text::hexText(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
}

}  // namespace veltrix
