// Removal of a half-built file or folder on every way out that does not end
// in its commit.
#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "platform/files.h"

namespace veltrix {

// Removes `path` (a file, or a folder with everything in it) on destruction
// unless keep() was called. Errors of the removal are ignored: the error
// that caused the clean-up is the one worth reporting.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!kept_) std::ignore = removeAll(path_);
  }

  // The path has been renamed into place or is otherwise no longer ours.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace veltrix
