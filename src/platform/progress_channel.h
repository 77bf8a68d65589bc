// Where another program follows long work as it goes: a file, a FIFO or a
// named pipe that it reads line by line while this one writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace veltrix {

// Move-only; closes itself on destruction. The work being followed never
// depends on it, so it neither passes the fault-injection seam nor stops at
// an interruption: the line that reports the interruption still goes out.
class ProgressChannel {
 public:
  // Opens `path` for writing: a file is appended to (created 0644 when
  // missing), a FIFO or, on Windows, a named pipe (\\.\pipe\name) is
  // connected to its reader, waiting for one to come. Files and FIFOs are
  // found as every other path (see hostPath); a named pipe is the system's
  // own name and goes to the system as it stands.
  static Outcome<ProgressChannel> open(std::string_view path);

  ProgressChannel(ProgressChannel&& other) noexcept;
  ProgressChannel& operator=(ProgressChannel&& other) noexcept;
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;
  ~ProgressChannel();

  // Hands `line` to the system in one write (the rest in further ones only
  // when the system takes part of it). A reader that has gone is an error
  // ("broken pipe"); the program ignores the signal that would otherwise
  // come with it from its start (ignoreBrokenPipes).
  Status write(std::string_view line);

 private:
  static constexpr std::intptr_t closed = -1;
  explicit ProgressChannel(std::intptr_t handle, std::string_view path);
  void close();

  std::intptr_t handle_ = closed;  // a descriptor or a HANDLE, by host
  std::string path_;
};

}  // namespace veltrix
