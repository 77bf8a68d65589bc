// Process entry: phone mode for exactly "phone <folder> <address>", request
// mode for every other command line. Only this file writes the standard
// streams (apart from the review URL that phone mode prints).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "driver/records.h"
#include "driver/run.h"
#include "phone/server.h"
#include "platform/json.h"

namespace {

using namespace veltrix;

// Standard input as a byte stream. The decoder reads only as far as the
// first complete value, so a peer that keeps the pipe open is not waited on.
class StandardInput final : public ByteSource {
 public:
  Outcome<std::size_t> read(std::span<char> into) override {
    for (;;) {
      ssize_t n = ::read(0, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(systemError("read", "standard input", errno));
    }
  }
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void report(const Error& error) {
  std::string line = error.message + "\n";
  writeAll(2, line);
  std::_Exit(1);
}

int requestMode() {
  Request request;
  StandardInput input;
  if (auto decoded = json::decodeStream(input, request); !decoded) report(decoded.error());
  Outcome<Result> result = run(std::move(request));
  if (!result) report(result.error());
  // A result that cannot be encoded is a failure of the request, not output.
  Outcome<std::string> line = json::writeLine(*result);
  if (!line) report(line.error());
  writeAll(1, *line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "phone") {
    if (auto served = veltrix::phone(argv[2], argv[3]); !served) report(served.error());
    return 0;
  }
  return requestMode();
}
