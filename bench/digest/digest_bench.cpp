// SHA-256 throughput of the platform's digest: OpenSSL on Linux, the
// system's CNG on Windows. Hashes SIZE_MB (default 512) of pseudo-random
// bytes in 256 KiB chunks, the copy's buffer size, ROUNDS (default 5) times,
// and prints the median in MB/s. Information, not a test: Wine's CNG is not
// Windows'.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/sha256.h"

int main() {
  const char* sizeText = std::getenv("SIZE_MB");
  const char* roundsText = std::getenv("ROUNDS");
  const std::size_t megabytes = sizeText ? std::strtoul(sizeText, nullptr, 10) : 512;
  const int rounds = roundsText ? std::atoi(roundsText) : 5;
  constexpr std::size_t chunk = std::size_t{256} << 10;

  std::string block(chunk, '\0');
  std::mt19937_64 numbers(42);
  for (char& c : block) c = static_cast<char>(numbers());

  std::vector<double> rates;
  std::string sum;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    veltrix::Sha256 hash;
    for (std::size_t done = 0; done < (megabytes << 20); done += chunk) hash.update(block);
    sum = hash.finishHex();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(megabytes) * 1.048576 / took.count());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%.0f MB/s (median of %d rounds over %zu MiB; sum %.8s)\n", rates[rates.size() / 2], rounds,
              megabytes, sum.c_str());
}
