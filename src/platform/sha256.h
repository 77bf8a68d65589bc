// Streaming SHA-256 (OpenSSL on POSIX hosts, CNG on Windows) with the
// checksum text form: 64 lower-case hexadecimal digits, high nibble first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace veltrix {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The checksum text of everything given so far; the hash is then spent.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view bytes);

}  // namespace veltrix
