// Byte streams: the pull source and push sink that the XML and JSON readers
// and writers, files and memory buffers all speak.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to into.size() bytes; 0 means the end of the stream.
  virtual Outcome<std::size_t> read(std::span<char> into) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes` or fails.
  virtual Status write(std::string_view bytes) = 0;
};

// Reads from a buffer that the caller keeps alive.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  Outcome<std::size_t> read(std::span<char> into) override;

 private:
  std::string_view text_;
};

// Appends to a string that the caller keeps alive.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

// Collects what is written and hands it on to `out` in pieces of about
// `size` bytes (a piece written that is that large or larger goes on as it
// is), and on flush(): for sinks where each write is a round trip, such as
// a file on a network share, that small writes would multiply. What is
// written after the last flush() is lost. The memory is taken at the first
// write.
class CollectingSink final : public ByteSink {
 public:
  CollectingSink(ByteSink& out, std::size_t size) : out_(out), size_(size) {}
  Status write(std::string_view bytes) override;
  Status flush();

 private:
  ByteSink& out_;
  std::size_t size_;
  std::string collected_;
};

}  // namespace veltrix
