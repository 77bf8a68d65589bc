// Process entry: phone mode for exactly "phone <folder> <address>", request
// mode for every other command line. Only this file writes the standard
// streams (apart from the review URL that phone mode prints).
#include <cstdlib>
#include <new>
#include <string_view>

#include "driver/run.h"
#include "formats/json.h"
#include "phone/server.h"
#include "platform/entry.h"
#include "platform/interruptions.h"
#include "platform/pages.h"
#include "platform/standard_streams.h"
#include "records/records.h"

namespace {

using namespace veltrix;

[[noreturn]] void report(const Error& error) {
  writeStandardError(error.message + "\n");
  std::_Exit(1);
}

int requestMode() {
  catchInterruptions();
  Request request;
  // The decoder reads only as far as the first complete value, so a peer
  // that keeps the pipe open is not waited on.
  StandardInput input;
  if (auto decoded = json::decodeStream(input, request); !decoded) report(decoded.error());
  Outcome<Result> result = run(std::move(request));
  if (!result) report(result.error());
  // A result that cannot be encoded is a failure of the request, not output.
  Outcome<std::string> line = json::writeLine(*result);
  if (!line) report(line.error());
  writeStandardOutput(*line);
  return 0;
}

}  // namespace

int veltrix::programMain(std::span<const std::string> arguments) {
  // Memory running out is the one failure that arrives as an exception; by
  // the time it is caught here the unwinding has removed any half-built
  // folder and freed what the request held.
  ignoreBrokenPipes();
  try {
    if (arguments.size() == 4 && arguments[1] == "phone") {
      if (auto served = phone(arguments[2], arguments[3]); !served) report(served.error());
      return 0;
    }
    return requestMode();
  } catch (const std::bad_alloc&) {
    report(Error{std::string(outOfMemory)});
  }
}
