// The process's standard streams.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/io.h"

namespace veltrix {

// A reader that went away (a closed standard output or error, a phone that
// left) makes the write fail instead of ending the process with a signal.
// Called first thing, in both modes.
void ignoreBrokenPipes();

// Standard input as a byte stream, read only as far as the caller asks.
class StandardInput final : public ByteSource {
 public:
  Outcome<std::size_t> read(std::span<char> into) override;
};

// Write all of `text` to standard output or standard error; errors are ignored.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// Reads standard input to its end (or to a read error), discarding it.
void drainStandardInput();

}  // namespace veltrix
