/*
 * Passes raw bytes between callers and descriptors 0, 1 and 2, restarting calls that a signal
 * interrupts; a write to a closed pipe returns quietly only once ignoreBrokenPipes has run.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_streams.h"

namespace veltrix {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part: after 4096 of 10000 bytes, the loop offers the other 5904.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

Outcome<std::size_t> StandardInput::read(std::span<char> into) {
  for (;;) {
    ssize_t n = ::read(0, into.data(), into.size());
    // 0 means end of input, but an empty `into` also gives 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(systemError("read", "standard input", errno));
  }
}

void writeStandardOutput(std::string_view text) { writeAll(1, text); }

void writeStandardError(std::string_view text) { writeAll(2, text); }

void drainStandardInput() {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    // errno is fresh only after a negative result, so the sign is tested first.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace veltrix
