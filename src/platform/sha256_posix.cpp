// SHA-256 through OpenSSL's EVP interface, which uses the processor's SHA
// instructions where there are any.
//
// With a valid context the EVP calls for SHA-256 fail only when OpenSSL
// itself is broken (no default provider); the program cannot checksum
// anything then, so such a failure ends it instead of yielding a wrong sum.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <new>

#include "platform/text.h"

namespace veltrix {
namespace {

void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  State() : context(EVP_MD_CTX_new()) {
    if (!context) throw std::bad_alloc();
    require(EVP_DigestInit_ex(context, EVP_sha256(), nullptr));
  }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

std::string Sha256::finishHex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(state_->context, sum, &length));
  // Starting afresh keeps a further update from working on a spent state.
  require(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
  return text::hexText(std::string_view(reinterpret_cast<const char*>(sum), length));
}

}  // namespace veltrix
